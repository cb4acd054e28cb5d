#include "recognition/pdf_content_scanner.h"

#include <charconv>
#include <cmath>

namespace xh::pdftext {
namespace {

enum CharClass : unsigned char { kRegular = 0, kSpace = 1, kDelimiter = 2 };

constexpr std::array<unsigned char, 256> kClasses = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {'\0', '\t', '\n', '\v', '\f', '\r', ' '}) t[c] = kSpace;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) t[c] = kDelimiter;
    return t;
}();

inline unsigned char classOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }
inline bool isSpace(char c) { return classOf(c) == kSpace; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// PDF numbers: an optional sign, digits with at most one point, no exponent.
// Anything else made of regular characters is an operator ("5e3" too).
bool isNumber(std::string_view w) {
    std::size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    while (i < w.size() && isDigit(w[i])) ++i, ++digits;
    if (i < w.size() && w[i] == '.') {
        ++i;
        while (i < w.size() && isDigit(w[i])) ++i, ++digits;
    }
    return i == w.size() && digits > 0;
}

enum class Token { End, Word, Number, String, HexString, Name, Other, Bad, ArrayOpen, ArrayClose, DictOpen, DictClose };

// The token at `at` (whitespace and comments before it skipped); `start`
// and `at` then bound it.
Token readToken(std::string_view s, std::size_t& at, std::size_t& start) {
    const std::size_t n = s.size();
    for (;;) {
        while (at < n && isSpace(s[at])) ++at;
        if (at < n && s[at] == '%') {
            while (at < n && s[at] != '\r' && s[at] != '\n') ++at;
            if (at == n) {
                start = n;
                return Token::Bad;  // a comment the content ends in
            }
            continue;
        }
        break;
    }
    start = at;
    if (at >= n) return Token::End;
    const char c = s[at++];
    switch (c) {
    case '(': {
        int depth = 1;
        while (at < n) {
            const char d = s[at++];
            if (d == '\\') {
                ++at;  // whatever follows is not a parenthesis of the string
            } else if (d == '(') {
                ++depth;
            } else if (d == ')' && --depth == 0) {
                return at - start > ContentScanner::kMaxTokenBytes ? Token::Bad : Token::String;
            }
        }
        at = n;
        return Token::Bad;  // unterminated
    }
    case '<':
        if (at < n && s[at] == '<') {
            ++at;
            return Token::DictOpen;
        }
        while (at < n) {
            const char d = s[at++];
            if (d == '>') return at - start > ContentScanner::kMaxTokenBytes ? Token::Bad : Token::HexString;
            if (!isSpace(d) && hexValue(d) < 0) return Token::Bad;
        }
        return Token::Bad;
    case '>':
        if (at < n && s[at] == '>') {
            ++at;
            return Token::DictClose;
        }
        return Token::Bad;
    case ')': return Token::Bad;
    case '[': return Token::ArrayOpen;
    case ']': return Token::ArrayClose;
    case '{':
    case '}': return Token::Other;
    case '/':
        while (at < n && classOf(s[at]) == kRegular) ++at;
        return at - start > ContentScanner::kMaxTokenBytes ? Token::Bad : Token::Name;
    default: break;
    }
    while (at < n && classOf(s[at]) == kRegular) ++at;
    if (at - start > ContentScanner::kMaxTokenBytes) return Token::Bad;
    const std::string_view w = s.substr(start, at - start);
    if (isNumber(w)) return Token::Number;
    if (w == "true" || w == "false" || w == "null") return Token::Other;
    return Token::Word;
}

void decodeLiteral(std::string_view body, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r') {
            // An end of line inside a string is a newline, whichever it was.
            out += '\n';
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            continue;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= body.size()) break;
        const char e = body[i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '\r':  // a backslash at the end of a line continues the string
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            break;
        case '\n': break;
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k) {
                    value = value * 8 + (body[++i] - '0');
                }
                out += static_cast<char>(value & 0xFF);
            } else {
                out += e;  // \( \) \\ and unknown escapes: the character itself
            }
        }
    }
}

void decodeHex(std::string_view body, std::string& out) {
    out.clear();
    int high = -1;
    for (char c : body) {
        const int v = hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) out += static_cast<char>(high << 4);  // an odd last digit is followed by 0
}

void decodeName(std::string_view name, std::string& out) {
    out.assign(1, '/');
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] == '#' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 && hexValue(name[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(name[i + 1]) << 4 | hexValue(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
}

void fill(Operand& into, Token token, std::string_view bytes) {
    into.raw = bytes;
    switch (token) {
    case Token::Number: into.kind = Operand::Kind::Number; break;
    case Token::String:
        into.kind = Operand::Kind::String;
        decodeLiteral(bytes.substr(1, bytes.size() - 2), into.text);
        break;
    case Token::HexString:
        into.kind = Operand::Kind::String;
        decodeHex(bytes.substr(1, bytes.size() - 2), into.text);
        break;
    case Token::Name:
        into.kind = Operand::Kind::Name;
        decodeName(bytes, into.text);
        break;
    default: into.kind = Operand::Kind::Other; break;
    }
}

// After a candidate EI, the next tokens must look like content: a binary
// image whose data happens to hold "EI" is followed by bytes that do not.
// `at` ends where the look stopped.
bool plausibleAfterEI(std::string_view s, std::size_t& at) {
    for (int i = 0; i < 10; ++i) {
        std::size_t start = 0;
        const Token t = readToken(s, at, start);
        if (t == Token::End) return true;
        if (t == Token::Bad) return false;
        if (t != Token::Word) continue;
        bool alpha = false, other = false;
        for (char c : s.substr(start, at - start)) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*') {
                alpha = true;
            } else if (static_cast<signed char>(c) < 32) {
                return false;  // a control or 8-bit byte: still image data
            } else {
                other = true;
            }
        }
        if (alpha && other) return false;
    }
    return true;
}

}  // namespace

double Operand::number() const {
    if (kind != Kind::Number) return 0;
    std::string_view v = raw;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return 0;
    return value;
}

const ContentOp* ContentScanner::next() {
    op_.count = 0;
    op_.hasArray = false;
    for (;;) {
        std::size_t start = 0;
        const Token t = readToken(s_, at_, start);
        switch (t) {
        case Token::End: return nullptr;
        case Token::Bad: op_.count = 0; continue;
        case Token::DictOpen: ++dictDepth_; continue;
        case Token::DictClose:
            if (dictDepth_ > 0) --dictDepth_;
            continue;
        default: break;
        }
        if (dictDepth_ > 0) continue;
        if (t == Token::ArrayOpen) {
            if (arrayDepth_++ == 0) op_.arrayCount = 0;
            continue;
        }
        if (t == Token::ArrayClose) {
            if (arrayDepth_ > 0 && --arrayDepth_ == 0) op_.hasArray = true;
            continue;
        }
        if (arrayDepth_ > 0) {
            if (op_.arrayCount < ContentOp::kMaxArrayItems) {
                if (op_.arrayCount == op_.array.size()) op_.array.emplace_back();
                fill(op_.array[op_.arrayCount++], t, s_.substr(start, at_ - start));
            }
            continue;
        }
        if (t != Token::Word) {
            if (op_.count < ContentOp::kMaxOperands) fill(op_.operands[op_.count++], t, s_.substr(start, at_ - start));
            continue;
        }
        op_.op = s_.substr(start, at_ - start);
        if (op_.op == "ID") skipInlineImage();
        return &op_;
    }
}

TokenReader::Kind TokenReader::next() {
    std::size_t start = 0;
    const Token t = readToken(s_, at_, start);
    raw_ = s_.substr(start, at_ - start);
    switch (t) {
    case Token::End: return Kind::End;
    case Token::Word: return Kind::Word;
    case Token::Number: return Kind::Number;
    case Token::String: decodeLiteral(raw_.substr(1, raw_.size() - 2), text_); return Kind::String;
    case Token::HexString: decodeHex(raw_.substr(1, raw_.size() - 2), text_); return Kind::String;
    case Token::Name: decodeName(raw_, text_); return Kind::Name;
    case Token::Other: return Kind::Other;
    case Token::Bad: return Kind::Bad;
    case Token::ArrayOpen: return Kind::ArrayOpen;
    case Token::ArrayClose: return Kind::ArrayClose;
    case Token::DictOpen: return Kind::DictOpen;
    case Token::DictClose: return Kind::DictClose;
    }
    return Kind::Bad;
}

// Steps over an inline image's data to its EI: the first EI standing as a
// word of its own that content follows; failing that, the last EI seen; and
// without any, the rest of the stream.
void ContentScanner::skipInlineImage() {
    std::size_t from = at_, last = std::string_view::npos;
    while (from < s_.size()) {
        const std::size_t found = s_.find("EI", from);
        if (found == std::string_view::npos) break;
        std::size_t after = found + 2;
        if (after < s_.size() && classOf(s_[after]) == kRegular) {
            from = found + 1;
            continue;
        }
        last = found;
        if (plausibleAfterEI(s_, after)) {
            at_ = found;  // EI itself is read as the next operator
            return;
        }
        from = after;  // past what the look read
    }
    at_ = last != std::string_view::npos ? last : s_.size();
}

}  // namespace xh::pdftext
