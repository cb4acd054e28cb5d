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
    std::string text;
    for (const auto& line : dividerLines(layout, w, h)) text += dividerLine(line.x0, line.y0, line.x1, line.y1);
    return text;
}

}  // namespace xh::compose
