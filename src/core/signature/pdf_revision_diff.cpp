#include "signature/pdf_revision_diff.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace xh::sig {
namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxObjectsCompared = 200'000;
constexpr std::size_t kMaxDecodedBytes = 64 * 1024 * 1024;

// Thrown when the comparison would cost more than a signed invoice may.
struct OverBudget {};

// Collects a decoded stream, refusing to grow past what is left of the budget.
class LimitedSink : public Pipeline {
public:
    LimitedSink(std::string& out, std::size_t limit) : Pipeline("signature compare", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > limit_ - out_.size()) {
            exceeded_ = true;
            throw std::length_error("decoded data beyond its limit");
        }
        out_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool exceeded() const { return exceeded_; }

private:
    std::string& out_;
    std::size_t limit_;
    bool exceeded_ = false;
};

// Keys that say nothing about what a page shows: links up the trees,
// structure and editing bookkeeping, XMP metadata.
bool ignoredKey(const std::string& key) {
    static const std::set<std::string> ignored = {"/Parent",       "/P",         "/StructParent", "/StructParents",
                                                  "/LastModified", "/PieceInfo", "/Metadata",     "/M"};
    return ignored.count(key) != 0;
}

class Comparer {
public:
    Comparer(QPDF& before, QPDF& after) : beforeXref_(before.getXRefTable()), afterXref_(after.getXRefTable()) {}

    bool equal(QPDFObjectHandle a, QPDFObjectHandle b, int depth = 0) {
        if (++compared_ > kMaxObjectsCompared || depth > kMaxDepth) throw OverBudget{};
        // The same object read from the same place has the same text, but
        // what it refers to may have been written again: it is still walked,
        // only a stream's data is not compared again.
        bool sameText = false;
        if (a.isIndirect() && b.isIndirect()) {
            const QPDFObjGen ga = a.getObjGen(), gb = b.getObjGen();
            // A pair met again is either equal or being compared further up.
            if (!pairs_.insert({ga, gb}).second) return true;
            sameText = ga == gb && storedAlike(ga);
        }
        if (a.getTypeCode() != b.getTypeCode()) return false;
        if (a.isArray()) {
            const int n = a.getArrayNItems();
            if (n != b.getArrayNItems()) return false;
            for (int i = 0; i < n; ++i) {
                if (!equal(a.getArrayItem(i), b.getArrayItem(i), depth + 1)) return false;
            }
            return true;
        }
        if (a.isStream()) return equalStreams(a, b, depth, sameText);
        if (a.isDictionary()) return equalDictionaries(a, b, depth, {});
        if (a.isString()) return a.getStringValue() == b.getStringValue();
        return a.unparse() == b.unparse();
    }

    bool equalDictionaries(QPDFObjectHandle a, QPDFObjectHandle b, int depth, const std::set<std::string>& skip) {
        auto keysOf = [&](QPDFObjectHandle d) {
            std::set<std::string> keys;
            for (const std::string& key : d.getKeys()) {
                if (!ignoredKey(key) && skip.count(key) == 0 && !d.getKey(key).isNull()) keys.insert(key);
            }
            return keys;
        };
        const std::set<std::string> keys = keysOf(a);
        if (keys != keysOf(b)) return false;
        for (const std::string& key : keys) {
            if (!equal(a.getKey(key), b.getKey(key), depth + 1)) return false;
        }
        return true;
    }

    // Whether an annotation belongs to a signature field (itself or a parent /FT /Sig).
    static bool isSignatureWidget(QPDFObjectHandle annotation) {
        QPDFObjectHandle node = annotation;
        for (int i = 0; i < 32 && node.isDictionary(); ++i) {
            QPDFObjectHandle type = node.getKey("/FT");
            if (type.isName()) return type.getName() == "/Sig";
            node = node.getKey("/Parent");
        }
        return false;
    }

    bool storedAlike(QPDFObjGen og, int depth = 0) const {
        auto before = beforeXref_.find(og), after = afterXref_.find(og);
        if (before == beforeXref_.end() || after == afterXref_.end()) return false;
        const QPDFXRefEntry &x = before->second, &y = after->second;
        if (x.getType() != y.getType()) return false;
        if (x.getType() == 1) return x.getOffset() == y.getOffset();
        if (x.getType() == 2) {
            return depth == 0 && x.getObjStreamNumber() == y.getObjStreamNumber() &&
                   x.getObjStreamIndex() == y.getObjStreamIndex() &&
                   storedAlike(QPDFObjGen(x.getObjStreamNumber(), 0), depth + 1);
        }
        return false;
    }

private:
    bool equalStreams(QPDFObjectHandle a, QPDFObjectHandle b, int depth, bool sameText) {
        if (!equalDictionaries(a.getDict(), b.getDict(), depth, {"/Length", "/Filter", "/DecodeParms"})) return false;
        // An indirect /Length (or filter) written again would read the same bytes differently.
        auto resolvedAlike = [&](const char* key) {
            return a.getDict().getKey(key).unparseResolved() == b.getDict().getKey(key).unparseResolved();
        };
        if (sameText && resolvedAlike("/Length") && resolvedAlike("/Filter") && resolvedAlike("/DecodeParms")) {
            return true;
        }
        // The same bytes under the same filters are the same stream; else a
        // re-save may have compressed them anew, so the decoded data decides.
        if (a.getDict().getKey("/Filter").unparse() == b.getDict().getKey("/Filter").unparse() &&
            a.getDict().getKey("/DecodeParms").unparse() == b.getDict().getKey("/DecodeParms").unparse()) {
            auto rawA = a.getRawStreamData(), rawB = b.getRawStreamData();
            spend(rawA->getSize() + rawB->getSize());
            if (rawA->getSize() == rawB->getSize() &&
                std::equal(rawA->getBuffer(), rawA->getBuffer() + rawA->getSize(), rawB->getBuffer())) {
                return true;
            }
        }
        return decoded(a) == decoded(b);
    }

    std::string decoded(QPDFObjectHandle stream) {
        std::string out;
        LimitedSink sink(out, kMaxDecodedBytes - decodedBytes_);
        bool ok = false;
        try {
            ok = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized);
        } catch (const std::exception&) {
            if (sink.exceeded()) throw OverBudget{};
            ok = false;
        }
        if (sink.exceeded()) throw OverBudget{};
        spend(out.size());
        // An undecodable stream compares by its raw bytes, tagged so it never equals a decoded one.
        if (!ok) {
            auto raw = stream.getRawStreamData();
            return "raw:" + std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        }
        return "decoded:" + out;
    }

    void spend(std::size_t bytes) {
        decodedBytes_ += bytes;
        if (decodedBytes_ > kMaxDecodedBytes) throw OverBudget{};
    }

    std::map<QPDFObjGen, QPDFXRefEntry> beforeXref_, afterXref_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> pairs_;
    std::size_t compared_ = 0;
    std::size_t decodedBytes_ = 0;
};

std::vector<QPDFObjectHandle> annotationsOf(QPDFPageObjectHelper& page) {
    std::vector<QPDFObjectHandle> out;
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (annots.isArray()) {
        for (int i = 0; i < annots.getArrayNItems(); ++i) out.push_back(annots.getArrayItem(i));
    }
    return out;
}

// The annotations of the later page without the signature widgets that the
// signed page did not have: signing again adds one.
std::vector<QPDFObjectHandle> withoutNewSignatureWidgets(const std::vector<QPDFObjectHandle>& later,
                                                         const std::vector<QPDFObjectHandle>& earlier) {
    std::set<QPDFObjGen> known;
    for (const auto& a : earlier) {
        if (a.isIndirect()) known.insert(a.getObjGen());
    }
    std::vector<QPDFObjectHandle> out;
    for (const auto& a : later) {
        const bool isNew = !a.isIndirect() || known.count(a.getObjGen()) == 0;
        if (isNew && Comparer::isSignatureWidget(a)) continue;
        out.push_back(a);
    }
    return out;
}

RevisionDiff changed(std::string what) { return {RevisionDiff::Kind::Changed, std::move(what)}; }

RevisionDiff comparePage(Comparer& comparer, QPDFPageObjectHelper before, QPDFPageObjectHelper after, int number) {
    const std::string page = "第" + std::to_string(number) + "页";
    if (!comparer.equal(before.getObjectHandle().getKey("/Contents"), after.getObjectHandle().getKey("/Contents"))) {
        return changed(page + "的页面内容");
    }
    struct Attribute {
        const char* key;
        const char* what;
    };
    for (const Attribute& a : {Attribute{"/Resources", "的资源（字体、图片、表单）"}, Attribute{"/MediaBox", "的页面大小"},
                               Attribute{"/CropBox", "的裁剪框"}, Attribute{"/Rotate", "的旋转"},
                               Attribute{"/UserUnit", "的单位"}, Attribute{"/Group", "的透明组"}}) {
        if (!comparer.equal(before.getAttribute(a.key, false), after.getAttribute(a.key, false))) {
            return changed(page + a.what);
        }
    }
    const auto earlier = annotationsOf(before);
    const auto later = withoutNewSignatureWidgets(annotationsOf(after), earlier);
    if (earlier.size() != later.size()) return changed(page + "的批注（新增或删除）");
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (!comparer.equal(earlier[i], later[i])) return changed(page + "的批注");
    }
    return {};
}

}  // namespace

RevisionDiff compareRevisions(QPDF& signedRevision, QPDF& whole) {
    try {
        Comparer comparer(signedRevision, whole);
        auto before = QPDFPageDocumentHelper(signedRevision).getAllPages();
        auto after = QPDFPageDocumentHelper(whole).getAllPages();
        if (before.size() != after.size()) {
            return changed("页数（" + std::to_string(before.size()) + "页变为" + std::to_string(after.size()) + "页）");
        }
        // What optional content shows or hides is decided in the catalog.
        if (!comparer.equal(signedRevision.getRoot().getKey("/OCProperties"), whole.getRoot().getKey("/OCProperties"))) {
            return changed("可选内容的显示设置");
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            RevisionDiff diff = comparePage(comparer, before[i], after[i], static_cast<int>(i) + 1);
            if (diff.kind != RevisionDiff::Kind::Same) return diff;
        }
        return {};
    } catch (const OverBudget&) {
        return {RevisionDiff::Kind::Unknown, "追加的更新过于庞大，无法逐项比较"};
    } catch (const std::exception&) {
        return {RevisionDiff::Kind::Unknown, "追加的更新无法读取"};
    }
}

}  // namespace xh::sig
