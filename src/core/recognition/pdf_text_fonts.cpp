#include "recognition/pdf_text_fonts.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <qpdf/Pipeline.hh>

#include "recognition/pdf_content_scanner.h"

namespace xh::pdftext {
namespace {

// Collects decoded bytes up to a bound; past it the rest is dropped, so a
// content stream that inflates without end costs no more than the bound.
class BoundedSink : public Pipeline {
public:
    BoundedSink(std::string& into, std::size_t limit) : Pipeline("text-content", nullptr), into_(into), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        if (into_.size() >= limit_) throw std::length_error("content beyond its bound");
        into_.append(reinterpret_cast<const char*>(data), std::min(len, limit_ - into_.size()));
    }
    void finish() override {}

private:
    std::string& into_;
    std::size_t limit_;
};

QString fromUtf16Be(std::string_view bytes) {
    QString out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out += QChar(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1])));
    }
    return out;
}

std::uint32_t codeOf(std::string_view bytes) {
    std::uint32_t code = 0;
    for (unsigned char c : bytes) code = (code << 8) | c;
    return code;
}

constexpr std::size_t kMaxMapEntries = 100'000;
constexpr std::size_t kMaxMapRanges = 5'000;

ToUnicode parseToUnicode(const std::string& data) {
    ToUnicode map;
    TokenReader tokens(data);
    using Kind = TokenReader::Kind;
    enum class Section { None, Space, Char, Range } section = Section::None;
    struct Token {
        bool string;
        std::string value;  // a string's or a name's decoded bytes, or the token as written
    };
    std::vector<Token> operands;
    std::vector<std::string> array;
    bool inArray = false;
    std::size_t entries = 0;
    // One entry of the section: its operands, and for a range whose
    // destination is an array, that array's strings.
    const auto entry = [&](bool withArray) {
        const std::string& lo = operands[0].value;
        const std::string& hi = operands[1].value;
        const int bytes = static_cast<int>(lo.size());
        if (!operands[0].string || bytes < 1 || bytes > 4) return;
        if (section == Section::Space && hi.size() == lo.size()) {
            if (map.spaces.size() < 64) map.spaces.push_back({bytes, codeOf(lo), codeOf(hi)});
        } else if (section == Section::Char && operands[1].string) {
            map.chars[ToUnicode::key(bytes, codeOf(lo))] = fromUtf16Be(hi);
        } else if (section == Section::Range && hi.size() == lo.size() && codeOf(lo) <= codeOf(hi) &&
                   map.ranges.size() < kMaxMapRanges) {
            ToUnicode::Range range{bytes, codeOf(lo), codeOf(hi), {}, {}};
            if (withArray) {
                for (const auto& each : array) range.each.push_back(fromUtf16Be(each));
            } else if (operands[2].string) {
                range.first = fromUtf16Be(operands[2].value);
            }
            map.ranges.push_back(std::move(range));
        }
    };
    for (std::size_t guard = 0; guard < 4 * kMaxMapEntries; ++guard) {
        const Kind kind = tokens.next();
        if (kind == Kind::End) break;
        if (kind == Kind::ArrayOpen) {
            inArray = true;
            array.clear();
            continue;
        }
        if (kind == Kind::ArrayClose) {
            inArray = false;
            // A range's destination may be an array: one text for each code.
            if (section == Section::Range && operands.size() == 2) {
                if (++entries > kMaxMapEntries) break;
                entry(true);
                operands.clear();
            }
            continue;
        }
        if (inArray) {
            if (kind == Kind::String && array.size() < 256) array.push_back(tokens.text());
            continue;
        }
        if (kind == Kind::Word) {
            const std::string_view word = tokens.raw();
            if (word == "begincodespacerange") section = Section::Space;
            else if (word == "beginbfchar") section = Section::Char;
            else if (word == "beginbfrange") section = Section::Range;
            else if (word.substr(0, 3) == "end") section = Section::None;
            operands.clear();
            continue;
        }
        if (section == Section::None) continue;
        const bool decoded = kind == Kind::String || kind == Kind::Name;
        operands.push_back({kind == Kind::String, decoded ? tokens.text() : std::string(tokens.raw())});
        if (operands.size() < (section == Section::Range ? 3u : 2u)) continue;
        if (++entries > kMaxMapEntries) break;
        entry(false);
        operands.clear();
    }
    return map;
}

}  // namespace

std::string boundedStreamData(QPDFObjectHandle stream, std::size_t limit) {
    std::string out;
    if (!stream.isStream()) return out;
    BoundedSink sink(out, limit);
    try {
        stream.pipeStreamData(&sink, 0, qpdf_dl_generalized);
    } catch (const std::exception&) {
        // What was decoded before the fault or the bound is kept.
    }
    return out;
}

std::string boundedPageContents(QPDFPageObjectHelper& page, std::size_t limit) {
    std::string content;
    BoundedSink sink(content, limit);
    try {
        page.pipeContents(&sink);
    } catch (const std::exception&) {
        // A damaged or oversized stream: read what came through.
    }
    return content;
}

double numberOf(QPDFObjectHandle h, double fallback) {
    if (h.isInteger() || h.isReal()) {
        double v = h.getNumericValue();
        return std::isfinite(v) ? v : fallback;
    }
    return fallback;
}

int ToUnicode::codeLength(std::string_view s, std::size_t at) const {
    for (int n = 1; n <= 4 && at + n <= s.size(); ++n) {
        std::uint32_t code = codeOf(s.substr(at, n));
        for (const Space& space : spaces) {
            if (space.bytes == n && code >= space.lo && code <= space.hi) return n;
        }
    }
    return 0;
}

std::optional<QString> ToUnicode::text(int bytes, std::uint32_t code) const {
    if (auto it = chars.find(key(bytes, code)); it != chars.end()) return it->second;
    for (const Range& r : ranges) {
        if (r.bytes != bytes || code < r.lo || code > r.hi) continue;
        std::uint32_t offset = code - r.lo;
        if (!r.each.empty()) {
            if (offset < r.each.size()) return r.each[offset];
            return std::nullopt;
        }
        QString t = r.first;
        if (!t.isEmpty()) t.back() = QChar(static_cast<char16_t>(t.back().unicode() + offset));
        return t;
    }
    return std::nullopt;
}

void Font::split(std::string_view s, std::vector<Code>& out) const {
    out.clear();
    std::size_t at = 0;
    while (at < s.size()) {
        int n = 1;
        const unsigned char lead = static_cast<unsigned char>(s[at]);
        switch (encoding) {
        case Encoding::Simple: n = 1; break;
        case Encoding::Identity:
        case Encoding::Ucs2: n = 2; break;
        case Encoding::Utf16: n = (lead >= 0xD8 && lead <= 0xDB) ? 4 : 2; break;
        case Encoding::Gbk: n = lead >= 0x81 ? 2 : 1; break;
        case Encoding::OtherCMap: n = toUnicode ? toUnicode->codeLength(s, at) : 0; if (n == 0) n = 2; break;
        }
        n = static_cast<int>(std::min<std::size_t>(n, s.size() - at));
        out.push_back({codeOf(s.substr(at, n)), n});
        at += n;
    }
}

QString Font::text(const Code& c, QStringDecoder& gbk) const {
    if (toUnicode) {
        if (auto t = toUnicode->text(c.bytes, c.code)) return *t;
    }
    switch (encoding) {
    case Encoding::Simple: return c.code >= 32 ? QString(QChar(static_cast<char16_t>(c.code))) : QString();
    case Encoding::Ucs2: return QString(QChar(static_cast<char16_t>(c.code)));
    case Encoding::Utf16: {
        if (c.bytes == 4) {
            char32_t high = c.code >> 16, low = c.code & 0xFFFF;
            char32_t cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
            return QString::fromUcs4(&cp, 1);
        }
        return QString(QChar(static_cast<char16_t>(c.code)));
    }
    case Encoding::Gbk: {
        char bytes[2] = {static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xFF)};
        if (c.bytes == 1) return QString(QChar(static_cast<char16_t>(c.code)));
        QString t = gbk.decode(QByteArrayView(bytes, 2));
        return t;
    }
    default: return QString(QChar(0xFFFD));
    }
}

double Font::width(const Code& c) const {
    if (encoding == Encoding::Simple) {
        const int i = static_cast<int>(c.code) - firstChar;
        if (i >= 0 && i < static_cast<int>(widths.size())) return widths[i];
        if (missingWidth > 0) return missingWidth;
        // A standard font without widths: near enough for telling gaps.
        return c.code == ' ' ? 278 : (c.code >= '0' && c.code <= '9') ? 556 : 500;
    }
    if (encoding == Encoding::Identity) {
        auto it = std::upper_bound(cidWidths.begin(), cidWidths.end(), c.code,
                                   [](std::uint32_t code, const WidthRange& r) { return code < r.lo; });
        if (it != cidWidths.begin() && c.code <= std::prev(it)->hi) return std::prev(it)->width;
        return defaultWidth;
    }
    // The predefined CMaps' CIDs are not known here: their ASCII is half width.
    return c.bytes == 1 || c.code < 0x80 ? defaultWidth / 2 : defaultWidth;
}

Font loadFont(QPDFObjectHandle dict, const PdfTextBounds& bounds) {
    Font font;
    if (!dict.isDictionary()) return font;
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    QPDFObjectHandle toUnicode = dict.getKey("/ToUnicode");
    if (toUnicode.isStream()) {
        font.toUnicode = parseToUnicode(boundedStreamData(toUnicode, bounds.cmapBytes));
    }
    if (subtype.isName() && subtype.getName() == "/Type0") {
        QPDFObjectHandle encoding = dict.getKey("/Encoding");
        std::string name = encoding.isName() ? encoding.getName() : std::string();
        font.vertical = name.size() > 2 && name.substr(name.size() - 2) == "-V";
        if (name == "/Identity-H" || name == "/Identity-V") font.encoding = Encoding::Identity;
        else if (name.find("UCS2") != std::string::npos) font.encoding = Encoding::Ucs2;
        else if (name.find("UTF16") != std::string::npos) font.encoding = Encoding::Utf16;
        else if (name.rfind("/GB", 0) == 0) font.encoding = Encoding::Gbk;
        else font.encoding = font.toUnicode && !font.toUnicode->spaces.empty() ? Encoding::OtherCMap : Encoding::Identity;
        QPDFObjectHandle descendants = dict.getKey("/DescendantFonts");
        QPDFObjectHandle cid = descendants.isArray() && descendants.getArrayNItems() > 0 ? descendants.getArrayItem(0)
                                                                                          : QPDFObjectHandle::newNull();
        if (cid.isDictionary()) {
            font.defaultWidth = numberOf(cid.getKey("/DW"), 1000);
            QPDFObjectHandle w = cid.getKey("/W");
            if (w.isArray()) {
                const int n = std::min(w.getArrayNItems(), 20'000);
                for (int i = 0; i + 1 < n && font.cidWidths.size() < 65'536;) {
                    QPDFObjectHandle first = w.getArrayItem(i), next = w.getArrayItem(i + 1);
                    if (!first.isInteger() || first.getIntValue() < 0 || first.getIntValue() > 0xFFFFFF) break;
                    const auto start = static_cast<std::uint32_t>(first.getIntValue());
                    if (next.isArray()) {
                        const int m = std::min(next.getArrayNItems(), 65'536);
                        for (int j = 0; j < m && font.cidWidths.size() < 65'536; ++j) {
                            const std::uint32_t cid = start + static_cast<std::uint32_t>(j);
                            font.cidWidths.push_back({cid, cid, numberOf(next.getArrayItem(j), font.defaultWidth)});
                        }
                        i += 2;
                    } else if (i + 2 < n && next.isInteger() && next.getIntValue() >= start) {
                        const auto end = static_cast<std::uint32_t>(std::min<std::int64_t>(next.getIntValue(), 0xFFFFFF));
                        font.cidWidths.push_back({start, end, numberOf(w.getArrayItem(i + 2), font.defaultWidth)});
                        i += 3;
                    } else {
                        break;
                    }
                }
                std::stable_sort(font.cidWidths.begin(), font.cidWidths.end(),
                                 [](const Font::WidthRange& a, const Font::WidthRange& b) { return a.lo < b.lo; });
            }
        }
        return font;
    }
    font.encoding = Encoding::Simple;
    font.firstChar = static_cast<int>(numberOf(dict.getKey("/FirstChar"), 0));
    QPDFObjectHandle widths = dict.getKey("/Widths");
    if (widths.isArray()) {
        const int n = std::min(widths.getArrayNItems(), 256);
        for (int i = 0; i < n; ++i) font.widths.push_back(numberOf(widths.getArrayItem(i)));
    }
    QPDFObjectHandle descriptor = dict.getKey("/FontDescriptor");
    if (descriptor.isDictionary()) font.missingWidth = numberOf(descriptor.getKey("/MissingWidth"));
    return font;
}

}  // namespace xh::pdftext
