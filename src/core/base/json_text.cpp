#include "base/json_text.h"

#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace xh {
namespace {

// Checks the UTF-8 sequence that starts with a non-ASCII byte at s[i]. Returns
// the bytes it spans and whether it is valid; an invalid one spans its longest
// valid-looking prefix (at least one byte), which becomes one U+FFFD, the way
// the JSON library's own replacement works.
struct Utf8Step {
    std::size_t length;
    bool valid;
};

Utf8Step checkUtf8(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
        if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondLow = 0x90;
        if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) return {k, false};
        const std::uint8_t b = byte(i + k);
        const std::uint8_t low = k == 1 ? secondLow : 0x80;
        const std::uint8_t high = k == 1 ? secondHigh : 0xBF;
        if (b < low || b > high) return {k, false};
    }
    return {length, true};
}

// True when none of the eight bytes needs attention: no control character,
// quote, backslash or non-ASCII byte. Lets long base64 runs go eight at a time.
bool plainWord(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const auto hasZeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t belowSpace = (w - 0x20 * ones) & ~w & highs;
    return ((w & highs) | belowSpace | hasZeroByte(w ^ ('"' * ones)) | hasZeroByte(w ^ ('\\' * ones))) == 0;
}

void appendString(std::string& out, const std::string& s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flush = [&] { out.append(s, runStart, i - runStart); };
    while (i < s.size()) {
        if (i + 8 <= s.size() && plainWord(s.data() + i)) {
            i += 8;
            continue;
        }
        const auto c = static_cast<std::uint8_t>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;  // the common case: plain ASCII copied in runs
            continue;
        }
        if (c >= 0x80) {
            const Utf8Step step = checkUtf8(s, i);
            if (!step.valid) {
                flush();
                out.append("\xEF\xBF\xBD");
                runStart = i + step.length;
            }
            i += step.length;
            continue;
        }
        flush();
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            out.append("\\u00");
            appendHex(out, c);
        }
        runStart = ++i;
    }
    flush();
    out.push_back('"');
}

}  // namespace

void appendJsonText(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            appendString(out, key);
            out.push_back(':');
            appendJsonText(out, item);
        }
        out.push_back('}');
        return;
    }
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out.push_back(',');
            first = false;
            appendJsonText(out, item);
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    default:
        // Numbers, booleans, null and binary: short, so the library's own text.
        out.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
        return;
    }
}

std::string jsonText(const Json& value) {
    std::string out;
    appendJsonText(out, value);
    return out;
}

}  // namespace xh
