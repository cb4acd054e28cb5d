// The sheets carry only page content, so stamps, seals, drawn boxes and
// other printable annotations are drawn into the content before layout.
#include "compose/annotations.h"

#include <qpdf/Constants.h>

namespace xh::compose {
namespace {

// Entries count only where they stand directly in the dictionary; a value
// given by reference is ignored unless the rule says it is resolved.
QPDFObjectHandle direct(QPDFObjectHandle dict, const char* key) {
    auto value = dict.getKey(key);
    if (value.isIndirect()) return QPDFObjectHandle::newNull();
    return value;
}

// Integers and reals count; anything else is 0.
double numberOr0(QPDFObjectHandle value) {
    if (value.isIndirect()) return 0;
    double number = 0;
    return value.getValueAsNumber(number) ? number : 0;
}

// Exactly four entries, read in the order given (not normalised).
std::optional<Rect> fourNumbers(QPDFObjectHandle array) {
    if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
    return Rect{numberOr0(array.getArrayItem(0)), numberOr0(array.getArrayItem(1)), numberOr0(array.getArrayItem(2)),
                numberOr0(array.getArrayItem(3))};
}

QPDFObjectHandle numberArray(std::initializer_list<double> values) {
    std::vector<QPDFObjectHandle> items;
    for (double v : values) items.push_back(QPDFObjectHandle::newReal(compact(v)));
    return QPDFObjectHandle::newArray(items);
}

// What the annotations of one page add to it.
class PageDrawing {
public:
    PageDrawing(QPDFPageObjectHelper& page, QPDFObjectHandle defaultResources, bool staleFieldAppearances)
        : page_(page), defaultResources_(defaultResources), staleFieldAppearances_(staleFieldAppearances),
          rotation_(pageRotation(page)) {}

    // Appends the drawing of one annotation and says whether it drew.
    bool draw(QPDFObjectHandle annotation);

    const std::string& operators() const { return operators_; }

private:
    bool printable(QPDFObjectHandle annotation, bool widget) const;
    bool drawAppearance(QPDFObjectHandle annotation, bool widget, const Rect& rect);
    void drawSquare(QPDFObjectHandle annotation, const Rect& rect);
    std::string addForm(QPDFObjectHandle form);

    QPDFPageObjectHelper& page_;
    QPDFObjectHandle defaultResources_;  // the interactive form's /DR
    bool staleFieldAppearances_;         // the form asks viewers to redraw its fields
    int rotation_;
    std::string operators_;
    QPDFObjectHandle xobjects_;  // the page's own /XObject dictionary, made on the first form
    int nextName_ = 1;
};

// The normal appearance: the stream itself, or the state /AS names among
// several.
QPDFObjectHandle normalAppearance(QPDFObjectHandle annotation) {
    auto ap = annotation.getKey("/AP");
    if (!ap.isDictionary()) return QPDFObjectHandle::newNull();
    auto normal = ap.getKey("/N");
    if (normal.isStream() || !normal.isDictionary()) return normal;
    auto state = annotation.getKey("/AS");
    if (!state.isName()) return QPDFObjectHandle::newNull();
    return normal.getKey(state.getName());
}

// Signature fields carry the seal a signed invoice shows; the field type may
// stand on the widget itself or on a field above it.
bool isSignatureWidget(QPDFObjectHandle widget) {
    auto node = widget;
    for (int depth = 0; depth < 32 && node.isDictionary(); ++depth) {
        auto type = node.getKey("/FT");
        if (type.isName()) return type.getName() == "/Sig";
        node = node.getKey("/Parent");
    }
    return false;
}

// Resources a field's appearance takes from the form's defaults where it
// names none of its own, as viewers look them up.
void addDefaultResources(QPDFObjectHandle appearance, QPDFObjectHandle defaults) {
    if (!defaults.isDictionary()) return;
    auto dict = appearance.getDict();
    auto own = dict.getKey("/Resources");
    auto merged = own.isDictionary() ? own.shallowCopy() : QPDFObjectHandle::newDictionary();
    for (auto& [category, entries] : defaults.getDictAsMap()) {
        if (!entries.isDictionary()) continue;
        auto mine = merged.getKey(category);
        if (!mine.isDictionary()) {
            merged.replaceKey(category, entries);
            continue;
        }
        auto combined = mine.shallowCopy();
        for (auto& [name, value] : entries.getDictAsMap()) {
            if (!combined.hasKey(name)) combined.replaceKey(name, value);
        }
        merged.replaceKey(category, combined);
    }
    dict.replaceKey("/Resources", merged);
}

// Turns content about the point (x, y) counter-clockwise by `rotation`.
Matrix turnedAbout(int rotation, double x, double y) {
    Matrix turn;
    if (rotation == 90) turn = {0, 1, -1, 0, 0, 0};
    if (rotation == 180) turn = {-1, 0, 0, -1, 0, 0};
    if (rotation == 270) turn = {0, -1, 1, 0, 0, 0};
    return then(then(translation(-x, -y), turn), translation(x, y));
}

bool PageDrawing::printable(QPDFObjectHandle annotation, bool widget) const {
    auto flags = direct(annotation, "/F");
    if (!flags.isInteger()) return !widget;  // a widget prints only when it says so
    long long f = flags.getIntValue();
    return (f & an_print) != 0 && (f & (an_hidden | an_no_view)) == 0;
}

std::string PageDrawing::addForm(QPDFObjectHandle form) {
    if (!xobjects_.isInitialized()) {
        // A private copy of the page's resources: other pages may share the
        // originals, and they must not list forms they never draw.
        auto resources = page_.getAttribute("/Resources", false);
        auto own = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
        auto xobjects = own.getKey("/XObject");
        xobjects_ = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        own.replaceKey("/XObject", xobjects_);
        page_.getObjectHandle().replaceKey("/Resources", own);
    }
    std::string name;
    do {
        name = "/XhAnnot" + std::to_string(nextName_++);
    } while (xobjects_.hasKey(name));
    xobjects_.replaceKey(name, form);
    return name;
}

// Fits the appearance to the rectangle as viewers do: its box turned by its
// own matrix, the bounds of that mapped onto the rectangle.
bool PageDrawing::drawAppearance(QPDFObjectHandle annotation, bool widget, const Rect& given) {
    auto form = normalAppearance(annotation);
    if (!form.isStream()) return false;
    auto dict = form.getDict();
    auto bbox = fourNumbers(direct(dict, "/BBox"));
    if (!bbox) return false;
    *bbox = normalized(*bbox);
    Matrix own;
    auto matrix = dict.getKey("/Matrix");
    if (matrix.isArray() && matrix.getArrayNItems() == 6) {
        double m[6];
        for (int i = 0; i < 6; ++i) m[i] = numberOr0(matrix.getArrayItem(i));
        own = {m[0], m[1], m[2], m[3], m[4], m[5]};
    }
    Rect turned = transformed(*bbox, own);
    if (turned.width() == 0 || turned.height() == 0) return false;
    // Damaged or oversized drawings are left out rather than handed to the printer.
    if (!decodeStream(form)) return false;

    Rect rect = normalized(given);
    double sx = rect.width() / turned.width();
    double sy = rect.height() / turned.height();
    Matrix fit{sx, 0, 0, sy, rect.x0 - sx * turned.x0, rect.y0 - sy * turned.y0};
    auto f = direct(annotation, "/F");
    if (rotation_ != 0 && f.isInteger() && (f.getIntValue() & an_no_rotate) != 0) {
        // Kept upright on the turned page, hanging from the rectangle's
        // upper-left corner.
        fit = then(fit, turnedAbout(rotation_, rect.x0, rect.y1));
    }

    if (widget) addDefaultResources(form, defaultResources_);
    // The numbers read above are the ones every reader of the form sees.
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", numberArray({bbox->x0, bbox->y0, bbox->x1, bbox->y1}));
    dict.replaceKey("/Matrix", numberArray({own.a, own.b, own.c, own.d, own.e, own.f}));
    operators_ += "q " + matrixText(fit) + " cm " + addForm(form) + " Do Q\n";
    return true;
}

double squareWidth(QPDFObjectHandle annotation) {
    double width = 1;
    if (annotation.hasKey("/BS")) {
        auto bs = annotation.getKey("/BS");
        if (bs.isDictionary() && bs.hasKey("/W")) width = numberOr0(bs.getKey("/W"));
    } else {
        auto border = direct(annotation, "/Border");
        if (border.isArray() && border.getArrayNItems() >= 3) width = numberOr0(border.getArrayItem(2));
    }
    return width > 0 ? width : 1;
}

void PageDrawing::drawSquare(QPDFObjectHandle annotation, const Rect& rect) {
    double rgb[3] = {0, 0, 0};
    auto color = direct(annotation, "/C");
    if (color.isArray() && color.getArrayNItems() >= 3) {
        for (int i = 0; i < 3; ++i) rgb[i] = numberOr0(color.getArrayItem(i));
    }
    operators_ += "q " + fixed(rgb[0], 3) + " " + fixed(rgb[1], 3) + " " + fixed(rgb[2], 3) + " RG " +
                  fixed(squareWidth(annotation), 2) + " w\n";
    operators_ += fixed(rect.x0, 2) + " " + fixed(rect.y0, 2) + " " + fixed(rect.width(), 2) + " " +
                  fixed(rect.height(), 2) + " re S\n";
    operators_ += "Q\n";
}

bool PageDrawing::draw(QPDFObjectHandle annotation) {
    std::size_t before = operators_.size();
    try {
        auto subtypeEntry = direct(annotation, "/Subtype");
        std::string subtype = subtypeEntry.isName() ? subtypeEntry.getName() : "";
        if (subtype == "/Link" || subtype == "/Popup") return false;
        // Form fields print as a viewer prints them, flags permitting: a
        // signature's seal always, other fields only while their
        // appearances are current (the form may ask viewers to redraw them).
        bool widget = subtype == "/Widget";
        if (widget && staleFieldAppearances_ && !isSignatureWidget(annotation)) return false;
        if (!printable(annotation, widget)) return false;

        auto rect = fourNumbers(direct(annotation, "/Rect"));
        if (!rect) return false;

        if (drawAppearance(annotation, widget, *rect)) return true;
        if (subtype == "/Square") {
            drawSquare(annotation, *rect);
            return true;
        }
        return false;
    } catch (...) {
        // A damaged annotation is simply not drawn.
        operators_.resize(before);
        return false;
    }
}

}  // namespace

void flattenPdfAnnotations(QPDF& pdf) {
    QPDFObjectHandle defaultResources;
    bool staleFieldAppearances = false;
    auto form = pdf.getRoot().getKey("/AcroForm");
    if (form.isDictionary()) {
        defaultResources = form.getKey("/DR");
        auto need = form.getKey("/NeedAppearances");
        staleFieldAppearances = need.isBool() && need.getBoolValue();
    }
    for (auto& page : pagesOf(pdf)) {
        auto dict = page.getObjectHandle();
        auto annots = dict.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() == 0) continue;

        PageDrawing drawing(page, defaultResources, staleFieldAppearances);
        std::vector<QPDFObjectHandle> kept;
        for (auto& entry : annots.getArrayAsVector()) {
            if (!entry.isIndirect() || !entry.isDictionary()) continue;  // dropped
            if (!drawing.draw(entry)) kept.push_back(entry);
        }
        if (!drawing.operators().empty() && !wrapPageContent(pdf, dict, drawing.operators())) {
            continue;  // content that cannot be decoded stays as it was, annotations and all
        }
        if (kept.empty()) {
            dict.removeKey("/Annots");
        } else {
            dict.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
        }
    }
}

}  // namespace xh::compose
