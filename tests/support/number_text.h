#pragma once
// A number as the test PDFs' content streams and page boxes write it: the
// shortest form, "0.5" or "842".
#include <sstream>
#include <string>

namespace xh::test {

inline std::string numberText(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

}  // namespace xh::test
