#include "base/composed_marker.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/text.h"

namespace xh {
namespace {

// How much of the file's end is searched, and how far before the
// cross-reference table the startxref names.
constexpr std::size_t kTailBytes = 4096;
constexpr std::size_t kBeforeXrefBytes = 1024;

bool containsKey(std::string_view window) { return window.find(kComposedMarkerKey) != std::string_view::npos; }

// The offset after the last "startxref" in the tail, or npos.
std::size_t lastXrefOffset(std::string_view pdf, std::string_view tail) {
    auto at = tail.rfind("startxref");
    if (at == std::string_view::npos) return std::string_view::npos;
    std::size_t i = at + 9;
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\r' || tail[i] == '\n')) ++i;
    std::size_t value = 0;
    std::size_t digits = 0;
    for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && digits < 15; ++i, ++digits)
        value = value * 10 + static_cast<std::size_t>(tail[i] - '0');
    if (digits == 0 || value > pdf.size()) return std::string_view::npos;
    return value;
}

}  // namespace

std::string composedInfoEntries() {
    // A PDF text string outside Latin-1 is UTF-16BE after a byte order mark.
    static const char* hex = "0123456789ABCDEF";
    std::string text = "<FEFF";
    std::string_view producer = kComposedProducer;
    for (std::size_t pos = 0; pos < producer.size();) {
        CodePoint decoded = decodeUtf8At(producer, pos);
        pos += decoded.length;
        char32_t cp = decoded.value;
        auto unit = [&](std::uint32_t u) {
            for (int shift = 12; shift >= 0; shift -= 4) text += hex[(u >> shift) & 0xF];
        };
        if (cp >= 0x10000) {
            std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<std::uint32_t>(cp));
        }
    }
    text += ">";
    return std::string("/Producer ") + text + " " + kComposedMarkerKey + " true";
}

bool carriesComposedMarker(std::string_view pdf) {
    std::string_view tail = pdf.substr(pdf.size() - std::min(pdf.size(), kTailBytes));
    if (containsKey(tail)) return true;
    std::size_t xref = lastXrefOffset(pdf, tail);
    if (xref == std::string_view::npos) return false;
    std::size_t from = xref - std::min(xref, kBeforeXrefBytes);
    return containsKey(pdf.substr(from, xref - from));
}

}  // namespace xh
