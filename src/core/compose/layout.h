#pragma once
// How invoice pages go onto sheets, parsed once where a request enters the
// program (the page's request, the command line, the worker protocol).
#include <string_view>

namespace xh {

enum class LayoutMode {
    Single,  // one invoice per A4 portrait sheet
    Dual,    // two per A4 portrait sheet, one above the other
    Quad,    // four per A4 landscape sheet, 2 × 2
    Six,     // six small tickets per A4 portrait sheet, 2 columns × 3 rows
    Eight,   // eight small tickets per A4 portrait sheet, 2 columns × 4 rows
};

// "dual", "quad", "six" and "eight" by exact name; every other text (also "",
// "single" and "Dual") is Single, as the page has always been answered.
LayoutMode parseLayoutMode(std::string_view text);
// Whether `text` names a layout exactly (what the command line accepts).
bool isLayoutModeName(std::string_view text);
// "single", "dual", "quad", "six" or "eight".
const char* layoutModeName(LayoutMode mode);

}  // namespace xh
