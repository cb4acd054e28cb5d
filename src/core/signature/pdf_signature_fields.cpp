#include "signature/pdf_signature_fields.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <set>

namespace xh::sig {
namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxNodes = 20'000;
constexpr std::size_t kMaxSignatures = 32;

class FieldWalk {
public:
    explicit FieldWalk(std::vector<PdfSignatureField>& out) : out_(out) {}

    // A field and its kids; `sig` and `value` (written in `holder`) as inherited from the parents.
    void field(QPDFObjectHandle node, int depth, bool sig, QPDFObjectHandle value, QPDFObjGen holder) {
        if (!node.isDictionary() || depth > kMaxDepth || ++nodes_ > kMaxNodes) return;
        if (node.isIndirect() && !visited_.insert(node.getObjGen()).second) return;
        QPDFObjectHandle type = node.getKey("/FT");
        if (type.isName()) sig = type.getName() == "/Sig";
        if (node.hasKey("/V")) {
            value = node.getKey("/V");
            if (node.isIndirect()) holder = node.getObjGen();
        }
        if (sig) add(value, holder, node);
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) return;
        for (int i = 0; i < kids.getArrayNItems() && nodes_ <= kMaxNodes; ++i) {
            field(kids.getArrayItem(i), depth + 1, sig, value, holder);
        }
    }

    // A widget met on a page: its field type and value may sit on its parents.
    void widget(QPDFObjectHandle annotation) {
        QPDFObjectHandle node = annotation;
        bool sig = false, typed = false;
        QPDFObjectHandle value;
        QPDFObjGen holder;
        for (int depth = 0; depth < kMaxDepth && node.isDictionary(); ++depth) {
            if (++nodes_ > kMaxNodes) return;
            QPDFObjectHandle type = node.getKey("/FT");
            if (!typed && type.isName()) {
                sig = type.getName() == "/Sig";
                typed = true;
            }
            if (!value.isInitialized() && node.hasKey("/V")) {
                value = node.getKey("/V");
                if (node.isIndirect()) holder = node.getObjGen();
            }
            if (typed && value.isInitialized()) break;
            node = node.getKey("/Parent");
        }
        if (sig && value.isInitialized()) add(value, holder, annotation);
    }

private:
    void add(QPDFObjectHandle value, QPDFObjGen holder, QPDFObjectHandle field) {
        if (!value.isInitialized() || !value.isDictionary() || out_.size() >= kMaxSignatures) return;
        if (value.isIndirect()) holder = value.getObjGen();
        // A direct dictionary is known by the object holding it.
        const QPDFObjGen key = value.isIndirect() ? value.getObjGen() : QPDFObjGen(-1 - holder.getObj(), 0);
        if (!values_.insert(key).second) return;
        QPDFObjectHandle name = field.getKey("/T");
        out_.push_back({value, holder, name.isString() ? name.getUTF8Value() : ""});
    }

    std::vector<PdfSignatureField>& out_;
    std::set<QPDFObjGen> visited_;
    std::set<QPDFObjGen> values_;
    std::size_t nodes_ = 0;
};

}  // namespace

std::vector<PdfSignatureField> findSignatureFields(QPDF& pdf) {
    std::vector<PdfSignatureField> out;
    FieldWalk walk(out);
    try {
        QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
        if (fields.isArray()) {
            for (int i = 0; i < fields.getArrayNItems(); ++i) {
                walk.field(fields.getArrayItem(i), 0, false, QPDFObjectHandle(), QPDFObjGen());
            }
        }
    } catch (const std::exception&) {
        // A broken form still leaves the widgets on the pages.
    }
    try {
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            if (!annots.isArray()) continue;
            for (int i = 0; i < annots.getArrayNItems(); ++i) {
                QPDFObjectHandle annotation = annots.getArrayItem(i);
                QPDFObjectHandle subtype = annotation.getKey("/Subtype");
                if (subtype.isName() && subtype.getName() == "/Widget") walk.widget(annotation);
            }
        }
    } catch (const std::exception&) {
        // A broken page tree: the form's fields are what there is.
    }
    return out;
}

}  // namespace xh::sig
