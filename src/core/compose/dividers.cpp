// Light dashed cutting guides between the cells of a sheet.
#include "compose/dividers.h"

#include "compose/pdf_support.h"

namespace xh::compose {
namespace {

std::string dividerLine(double x0, double y0, double x1, double y1) {
    return "q 0.816 0.835 0.867 RG [4 4] 0 d " + general(0.75) + " w " + fixed(x0, 2) + " " + fixed(y0, 2) + " m " +
           fixed(x1, 2) + " " + fixed(y1, 2) + " l S Q\n";
}

}  // namespace

std::string dividerText(SheetLayout layout, double w, double h) {
    if (layout == SheetLayout::Single || w <= 0 || h <= 0) return {};
    std::string text = dividerLine(0, h / 2, w, h / 2);
    if (layout == SheetLayout::Quad) text += dividerLine(w / 2, 0, w / 2, h);
    return text;
}

}  // namespace xh::compose
