#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace xh {

// Removes leading and trailing white space as Unicode defines it (ASCII
// spaces and control spaces, NBSP, the ideographic space U+3000 and the
// other White_Space characters), so a wish typed with full-width spaces is
// measured by its real content.
std::string trimUnicodeSpace(std::string_view text);

// Number of Unicode code points in UTF-8 text; each byte of a malformed
// sequence counts as one.
std::size_t codePointCount(std::string_view text);

}  // namespace xh
