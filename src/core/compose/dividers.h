#pragma once
#include <string>

#include "compose/sheet_geometry.h"

namespace xh::compose {

// The content text of the cutting guides on one w × h sheet: the horizontal
// middle line, and for "quad" then the vertical one; for "six" and "eight"
// the lines between the rows and the vertical one; empty for "single".
std::string dividerText(SheetLayout layout, double w, double h);

}  // namespace xh::compose
