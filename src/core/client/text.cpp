#include "client/text.h"

#include <cstdint>

namespace xh {
namespace {

bool isSpace(char32_t c) {
    switch (c) {
        case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes the sequence starting at `pos`; malformed input yields one byte.
struct Decoded {
    char32_t code;
    std::size_t length;
};

Decoded decodeAt(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (length == 0 || lead > 0xF4 || pos + length > s.size()) return {0xFFFD, 1};
    char32_t code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are malformed.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return {0xFFFD, 1};
    }
    return {code, length};
}

// Start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    for (std::size_t back = 0; back < 3 && start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80; ++back) {
        --start;
    }
    // Only a well-formed sequence that ends exactly here counts as one code point.
    Decoded d = decodeAt(s, start);
    if (start + d.length != end) return end - 1;
    return start;
}

}  // namespace

std::string trimUnicodeSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded d = decodeAt(text, begin);
        if (!isSpace(d.code)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previousStart(text, end);
        Decoded d = decodeAt(text, start);
        if (!isSpace(d.code) || start + d.length != end) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += decodeAt(text, pos).length) ++count;
    return count;
}

}  // namespace xh
