#include "support/damaged_pdf.h"

#include <cstdint>

namespace xh::test {

std::string nestedObjectStreamsPdf(int depth, const std::string& xrefType) {
    std::string objects = "<</Type/Catalog/Pages 2 0 R>> <</Type/Pages/Kids[3 0 R]/Count 1>> "
                          "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>> ";
    std::string header = "1 0 2 30 3 68 ";
    int last = depth + 4;
    std::string out = "%PDF-1.5\n";
    std::size_t lastOffset = out.size();
    out += std::to_string(last) + " 0 obj\n<</Type/ObjStm/N 3/First " + std::to_string(header.size()) + "/Length " +
           std::to_string(header.size() + objects.size()) + ">>stream\n" + header + objects + "\nendstream\nendobj\n";
    std::string rows;
    auto row = [&](int type, std::uint32_t field2, int field3) {
        rows += static_cast<char>(type);
        for (int i = 3; i >= 0; --i) rows += static_cast<char>((field2 >> (8 * i)) & 0xFF);
        rows += static_cast<char>(field3 >> 8);
        rows += static_cast<char>(field3 & 0xFF);
    };
    row(0, 0, 65535);
    for (int i = 0; i < 3; ++i) row(2, 4, i);
    for (int n = 4; n < last; ++n) row(2, n + 1, 0);
    row(1, static_cast<std::uint32_t>(lastOffset), 0);
    std::size_t xrefOffset = out.size();
    row(1, static_cast<std::uint32_t>(xrefOffset), 0);
    out += std::to_string(last + 1) + " 0 obj\n<</Type" + xrefType + "/Size " + std::to_string(last + 2) +
           "/W[1 4 2]/Root 1 0 R/Length " + std::to_string(rows.size()) + ">>stream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return out;
}

}  // namespace xh::test
