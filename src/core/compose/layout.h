#pragma once
// How invoice pages go onto sheets, parsed once where a request enters the
// program (the page's request, the command line, the worker protocol).
#include <string_view>

namespace xh {

enum class LayoutMode {
    Single,  // one invoice per A4 portrait sheet
    Dual,    // two per A4 portrait sheet, one above the other
    Quad,    // four per A4 landscape sheet, 2 × 2
};

// "dual" and "quad" by exact name; every other text (also "", "single" and
// "Dual") is Single, as the page has always been answered.
LayoutMode parseLayoutMode(std::string_view text);
// "single", "dual" or "quad".
const char* layoutModeName(LayoutMode mode);

}  // namespace xh
