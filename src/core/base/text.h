#pragma once
// Text helpers for UTF-8 strings, one rule each for the whole program:
// Unicode white space, ASCII case, hexadecimal digits and code points.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace xh {

// White space as Unicode defines it: ASCII spaces and control spaces, NEL,
// NBSP, the ideographic space U+3000 and the other White_Space characters.
bool isUnicodeSpace(char32_t c);

// One decoded UTF-8 sequence. A malformed sequence (a stray continuation
// byte, a truncated or overlong form, a surrogate, a value beyond U+10FFFF)
// is U+FFFD of length 1, so every byte of it counts as a character.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint decodeUtf8At(std::string_view text, std::size_t pos);

// Removes leading and trailing Unicode white space, so text typed with
// full-width spaces (or a QR code padded with them) is measured by its real
// content. Malformed bytes are never trimmed.
std::string trimUnicodeSpace(std::string_view text);

// Number of code points; each byte of a malformed sequence counts as one.
std::size_t codePointCount(std::string_view text);
// The offset of each code point, followed by the text's size.
std::vector<std::size_t> codePointStarts(std::string_view text);

// A-Z to a-z; every other byte, UTF-8 included, unchanged.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

enum class HexCase { Lower, Upper };
// Two hexadecimal digits per byte.
void appendHex(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower);
std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

}  // namespace xh
