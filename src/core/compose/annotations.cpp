// The sheets carry only page content, so stamps, drawn boxes and other
// printable annotations are drawn into the content before layout.
#include "compose/annotations.h"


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

bool drawAppearance(std::string& buffer, QPDFObjectHandle annotation, const Rect& rect) {
    auto ap = annotation.getKey("/AP");
    if (!ap.isDictionary()) return false;
    auto normal = ap.getKey("/N");
    if (!normal.isStream()) return false;
    auto bbox = fourNumbers(direct(normal.getDict(), "/BBox"));
    if (!bbox || bbox->width() == 0 || bbox->height() == 0) return false;
    auto operators = decodeStream(normal);
    if (!operators) return false;
    double sx = rect.width() / bbox->width();
    double sy = rect.height() / bbox->height();
    double tx = rect.x0 - sx * bbox->x0;
    double ty = rect.y0 - sy * bbox->y0;
    buffer += "q " + fixed(sx, 4) + " 0 0 " + fixed(sy, 4) + " " + fixed(tx, 4) + " " + fixed(ty, 4) + " cm\n";
    buffer += *operators;
    buffer += "\nQ\n";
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

void drawSquare(std::string& buffer, QPDFObjectHandle annotation, const Rect& rect) {
    double rgb[3] = {0, 0, 0};
    auto color = direct(annotation, "/C");
    if (color.isArray() && color.getArrayNItems() >= 3) {
        for (int i = 0; i < 3; ++i) rgb[i] = numberOr0(color.getArrayItem(i));
    }
    buffer += "q " + fixed(rgb[0], 3) + " " + fixed(rgb[1], 3) + " " + fixed(rgb[2], 3) + " RG " +
              fixed(squareWidth(annotation), 2) + " w\n";
    buffer += fixed(rect.x0, 2) + " " + fixed(rect.y0, 2) + " " + fixed(rect.width(), 2) + " " +
              fixed(rect.height(), 2) + " re S\n";
    buffer += "Q\n";
}

}  // namespace

bool appendAnnotationContent(QPDF&, std::string& buffer, QPDFObjectHandle annotation) {
    try {
        auto subtypeEntry = direct(annotation, "/Subtype");
        std::string subtype = subtypeEntry.isName() ? subtypeEntry.getName() : "";
        if (subtype == "/Link" || subtype == "/Popup" || subtype == "/Widget") return false;

        auto flags = direct(annotation, "/F");
        if (flags.isInteger() && (flags.getIntValue() & 4) == 0) return false;

        auto rect = fourNumbers(direct(annotation, "/Rect"));
        if (!rect) return false;

        if (drawAppearance(buffer, annotation, *rect)) return true;
        if (subtype == "/Square") {
            drawSquare(buffer, annotation, *rect);
            return true;
        }
        return false;
    } catch (...) {
        // A damaged annotation is simply not drawn.
        return false;
    }
}

void flattenPdfAnnotations(QPDF& pdf) {
    for (auto& page : pagesOf(pdf)) {
        auto dict = page.getObjectHandle();
        auto annots = dict.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() == 0) continue;

        std::string buffer;
        std::vector<QPDFObjectHandle> kept;
        for (auto& entry : annots.getArrayAsVector()) {
            if (!entry.isIndirect() || !entry.isDictionary()) continue;  // dropped
            std::size_t before = buffer.size();
            if (!appendAnnotationContent(pdf, buffer, entry)) {
                buffer.resize(before);
                kept.push_back(entry);
            }
        }
        if (!buffer.empty()) appendPageContent(pdf, dict, buffer);
        if (kept.empty()) {
            dict.removeKey("/Annots");
        } else {
            dict.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
        }
    }
}

}  // namespace xh::compose
