#include "recognition/pdf_text_runs.h"

#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "base/fileio.h"

namespace xh {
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

std::string streamData(QPDFObjectHandle stream, std::size_t limit) {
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

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this, then m (PDF's row-vector order).
    Matrix then(const Matrix& m) const {
        return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
    bool finite() const {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
               std::isfinite(f);
    }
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

// A ToUnicode map: the code space and the codes' texts, ranges kept as
// ranges so that a map naming every code costs its text, not its expansion.
struct ToUnicode {
    struct Space {
        int bytes;
        std::uint32_t lo, hi;
    };
    struct Range {
        int bytes;
        std::uint32_t lo, hi;
        QString first;               // the text of lo; the last unit counts up
        std::vector<QString> each;   // or one text per code
    };
    std::vector<Space> spaces;
    std::unordered_map<std::uint64_t, QString> chars;
    std::vector<Range> ranges;

    static std::uint64_t key(int bytes, std::uint32_t code) { return (std::uint64_t(bytes) << 32) | code; }

    // The code length the code space gives the bytes at `at`, or 0.
    int codeLength(std::string_view s, std::size_t at) const {
        for (int n = 1; n <= 4 && at + n <= s.size(); ++n) {
            std::uint32_t code = codeOf(s.substr(at, n));
            for (const Space& space : spaces) {
                if (space.bytes == n && code >= space.lo && code <= space.hi) return n;
            }
        }
        return 0;
    }

    std::optional<QString> text(int bytes, std::uint32_t code) const {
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
};

constexpr std::size_t kMaxMapEntries = 100'000;
constexpr std::size_t kMaxMapRanges = 5'000;

ToUnicode parseToUnicode(const std::string& data) {
    ToUnicode map;
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())), data.size());
    auto input = std::make_shared<BufferInputSource>("tounicode", &buffer);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    enum class Section { None, Space, Char, Range } section = Section::None;
    std::vector<QPDFTokenizer::Token> operands;
    std::vector<std::string> array;
    bool inArray = false;
    std::size_t entries = 0;
    for (std::size_t guard = 0; guard < 4 * kMaxMapEntries; ++guard) {
        auto token = tokenizer.readToken(input, "tounicode", true);
        auto type = token.getType();
        if (type == QPDFTokenizer::tt_eof) break;
        if (type == QPDFTokenizer::tt_array_open) {
            inArray = true;
            array.clear();
            continue;
        }
        if (type == QPDFTokenizer::tt_array_close) {
            inArray = false;
            continue;
        }
        if (inArray) {
            if (type == QPDFTokenizer::tt_string && array.size() < 256) array.push_back(token.getValue());
            continue;
        }
        if (type == QPDFTokenizer::tt_word) {
            const std::string& word = token.getValue();
            if (word == "begincodespacerange") section = Section::Space;
            else if (word == "beginbfchar") section = Section::Char;
            else if (word == "beginbfrange") section = Section::Range;
            else if (word.rfind("end", 0) == 0) section = Section::None;
            operands.clear();
            continue;
        }
        if (section == Section::None) continue;
        operands.push_back(token);
        const std::size_t need = section == Section::Range ? 3 : 2;
        // A range's destination may be an array, which ends as the third operand.
        bool rangeWithArray = section == Section::Range && operands.size() == 2 && !array.empty();
        if (operands.size() < need && !rangeWithArray) continue;
        if (++entries > kMaxMapEntries) break;
        const std::string lo = operands[0].getValue();
        const std::string hi = operands[1].getValue();
        const int bytes = static_cast<int>(lo.size());
        if (operands[0].getType() == QPDFTokenizer::tt_string && bytes >= 1 && bytes <= 4) {
            if (section == Section::Space && hi.size() == lo.size()) {
                if (map.spaces.size() < 64) map.spaces.push_back({bytes, codeOf(lo), codeOf(hi)});
            } else if (section == Section::Char && operands[1].getType() == QPDFTokenizer::tt_string) {
                map.chars[ToUnicode::key(bytes, codeOf(lo))] = fromUtf16Be(hi);
            } else if (section == Section::Range && hi.size() == lo.size() && codeOf(lo) <= codeOf(hi) &&
                       map.ranges.size() < kMaxMapRanges) {
                ToUnicode::Range range{bytes, codeOf(lo), codeOf(hi), {}, {}};
                if (rangeWithArray) {
                    for (const auto& each : array) range.each.push_back(fromUtf16Be(each));
                } else if (operands[2].getType() == QPDFTokenizer::tt_string) {
                    range.first = fromUtf16Be(operands[2].getValue());
                }
                map.ranges.push_back(std::move(range));
            }
        }
        array.clear();
        operands.clear();
    }
    return map;
}

// How a font's codes become text.
enum class Encoding { Simple, Identity, Ucs2, Utf16, Gbk, OtherCMap };

struct Font {
    Encoding encoding = Encoding::Simple;
    bool vertical = false;
    std::optional<ToUnicode> toUnicode;
    // Simple fonts: widths from FirstChar; CID fonts: per CID.
    int firstChar = 0;
    std::vector<double> widths;
    double missingWidth = 0;
    double defaultWidth = 1000;
    // CID ranges and their widths, sorted by first CID once the font is read.
    struct WidthRange {
        std::uint32_t lo, hi;
        double width;
    };
    std::vector<WidthRange> cidWidths;

    struct Code {
        std::uint32_t code;
        int bytes;
    };

    std::vector<Code> split(std::string_view s) const {
        std::vector<Code> out;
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
        return out;
    }

    QString text(const Code& c, QStringDecoder& gbk) const {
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

    // Advance in thousandths of the font size.
    double width(const Code& c) const {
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
};

double number(QPDFObjectHandle h, double fallback = 0) {
    if (h.isInteger() || h.isReal()) {
        double v = h.getNumericValue();
        return std::isfinite(v) ? v : fallback;
    }
    return fallback;
}

Font loadFont(QPDFObjectHandle dict, const PdfTextBounds& bounds) {
    Font font;
    if (!dict.isDictionary()) return font;
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    QPDFObjectHandle toUnicode = dict.getKey("/ToUnicode");
    if (toUnicode.isStream()) {
        font.toUnicode = parseToUnicode(streamData(toUnicode, bounds.cmapBytes));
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
            font.defaultWidth = number(cid.getKey("/DW"), 1000);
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
                            font.cidWidths.push_back({cid, cid, number(next.getArrayItem(j), font.defaultWidth)});
                        }
                        i += 2;
                    } else if (i + 2 < n && next.isInteger() && next.getIntValue() >= start) {
                        const auto end = static_cast<std::uint32_t>(std::min<std::int64_t>(next.getIntValue(), 0xFFFFFF));
                        font.cidWidths.push_back({start, end, number(w.getArrayItem(i + 2), font.defaultWidth)});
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
    font.firstChar = static_cast<int>(number(dict.getKey("/FirstChar"), 0));
    QPDFObjectHandle widths = dict.getKey("/Widths");
    if (widths.isArray()) {
        const int n = std::min(widths.getArrayNItems(), 256);
        for (int i = 0; i < n; ++i) font.widths.push_back(number(widths.getArrayItem(i)));
    }
    QPDFObjectHandle descriptor = dict.getKey("/FontDescriptor");
    if (descriptor.isDictionary()) font.missingWidth = number(descriptor.getKey("/MissingWidth"));
    return font;
}

struct GraphicsState {
    Matrix ctm;
    double charSpacing = 0, wordSpacing = 0, scale = 1, leading = 0, rise = 0, fontSize = 0;
    const Font* font = nullptr;
};

// An operand as the operators need it: a number, or a string's or a name's
// bytes; the tokenizer's own tokens carry three strings each.
struct Operand {
    QPDFTokenizer::token_type_e type = QPDFTokenizer::tt_bad;
    double number = 0;
    std::string text;

    static Operand of(const QPDFTokenizer::Token& token) {
        Operand o;
        o.type = token.getType();
        if (o.type == QPDFTokenizer::tt_integer || o.type == QPDFTokenizer::tt_real) {
            const double v = std::strtod(token.getRawValue().c_str(), nullptr);
            o.number = std::isfinite(v) ? v : 0;
        } else if (o.type == QPDFTokenizer::tt_string || o.type == QPDFTokenizer::tt_name) {
            o.text = token.getValue();
        }
        return o;
    }
};

class PageReader {
public:
    PageReader(QPDFObjectHandle resources, const PdfTextBounds& bounds, int page, std::vector<PdfGlyph>& out,
               std::map<QPDFObjGen, std::unique_ptr<Font>>& fonts, std::size_t& operators)
        : resources_(resources), bounds_(bounds), page_(page), out_(out), fonts_(fonts), operators_(operators) {}

    void run(const std::string& content) {
        // Read in place: the buffer only lends the bytes.
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(content.data())), content.size());
        auto input = std::make_shared<BufferInputSource>("content", &buffer);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        std::vector<Operand> operands;
        std::vector<Operand> array;
        int arrayDepth = 0, dictDepth = 0;
        while (operators_ < bounds_.operators && out_.size() < bounds_.glyphs) {
            auto token = tokenizer.readToken(input, "content", true, 1 << 16);
            const auto type = token.getType();
            if (type == QPDFTokenizer::tt_eof) return;
            if (type == QPDFTokenizer::tt_bad) {
                operands.clear();
                continue;
            }
            if (type == QPDFTokenizer::tt_dict_open) { ++dictDepth; continue; }
            if (type == QPDFTokenizer::tt_dict_close) { dictDepth = std::max(0, dictDepth - 1); continue; }
            if (dictDepth > 0) continue;
            if (type == QPDFTokenizer::tt_array_open) {
                if (arrayDepth++ == 0) array.clear();
                continue;
            }
            if (type == QPDFTokenizer::tt_array_close) {
                if (arrayDepth > 0 && --arrayDepth == 0) {
                    arrayOperand_ = std::move(array);
                    array.clear();
                    hasArray_ = true;
                }
                continue;
            }
            if (arrayDepth > 0) {
                if (array.size() < 4096) array.push_back(Operand::of(token));
                continue;
            }
            if (type != QPDFTokenizer::tt_word) {
                if (operands.size() < 16) operands.push_back(Operand::of(token));
                continue;
            }
            ++operators_;
            const std::string& op = token.getValue();
            if (op == "ID") {
                // An inline image's data is no text: step over it whole.
                tokenizer.expectInlineImage(input);
                (void)tokenizer.readToken(input, "content", true);
            } else {
                apply(op, operands);
            }
            operands.clear();
            hasArray_ = false;
        }
    }

private:
    static double num(const std::vector<Operand>& ops, std::size_t i) { return i < ops.size() ? ops[i].number : 0; }

    Matrix matrixOf(const std::vector<Operand>& ops) const {
        return {num(ops, 0), num(ops, 1), num(ops, 2), num(ops, 3), num(ops, 4), num(ops, 5)};
    }

    void moveLine(double tx, double ty) {
        lineMatrix_ = Matrix{1, 0, 0, 1, tx, ty}.then(lineMatrix_);
        textMatrix_ = lineMatrix_;
    }

    void apply(const std::string& op, const std::vector<Operand>& ops) {
        if (op == "q") {
            if (stack_.size() < 64) stack_.push_back(state_);
        } else if (op == "Q") {
            if (!stack_.empty()) {
                state_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm" && ops.size() >= 6) {
            Matrix m = matrixOf(ops).then(state_.ctm);
            if (m.finite()) state_.ctm = m;
        } else if (op == "BT") {
            textMatrix_ = lineMatrix_ = Matrix{};
        } else if (op == "Tf" && ops.size() >= 2) {
            state_.font = fontNamed(ops[0].type == QPDFTokenizer::tt_name ? ops[0].text : std::string());
            state_.fontSize = num(ops, 1);
        } else if (op == "Tm" && ops.size() >= 6) {
            Matrix m = matrixOf(ops);
            if (m.finite()) textMatrix_ = lineMatrix_ = m;
        } else if (op == "Td" && ops.size() >= 2) {
            moveLine(num(ops, 0), num(ops, 1));
        } else if (op == "TD" && ops.size() >= 2) {
            state_.leading = -num(ops, 1);
            moveLine(num(ops, 0), num(ops, 1));
        } else if (op == "T*") {
            moveLine(0, -state_.leading);
        } else if (op == "Tc" && !ops.empty()) {
            state_.charSpacing = num(ops, 0);
        } else if (op == "Tw" && !ops.empty()) {
            state_.wordSpacing = num(ops, 0);
        } else if (op == "Tz" && !ops.empty()) {
            state_.scale = num(ops, 0) / 100;
        } else if (op == "TL" && !ops.empty()) {
            state_.leading = num(ops, 0);
        } else if (op == "Ts" && !ops.empty()) {
            state_.rise = num(ops, 0);
        } else if (op == "Tj" && !ops.empty()) {
            show(ops.back());
        } else if (op == "'" && !ops.empty()) {
            moveLine(0, -state_.leading);
            show(ops.back());
        } else if (op == "\"" && ops.size() >= 3) {
            state_.wordSpacing = num(ops, 0);
            state_.charSpacing = num(ops, 1);
            moveLine(0, -state_.leading);
            show(ops[2]);
        } else if (op == "TJ" && hasArray_) {
            for (const auto& item : arrayOperand_) {
                if (item.type == QPDFTokenizer::tt_string) {
                    show(item);
                } else {
                    advance(-item.number / 1000 * state_.fontSize * state_.scale);
                }
            }
        }
    }

    const Font* fontNamed(const std::string& name) {
        if (name.empty() || !resources_.isDictionary()) return nullptr;
        QPDFObjectHandle fonts = resources_.getKey("/Font");
        if (!fonts.isDictionary()) return nullptr;
        QPDFObjectHandle dict = fonts.getKey(name);
        if (!dict.isDictionary()) return nullptr;
        QPDFObjGen id = dict.getObjGen();
        if (id.getObj() != 0) {
            auto& slot = fonts_[id];
            if (!slot) slot = std::make_unique<Font>(loadFont(dict, bounds_));
            return slot.get();
        }
        direct_.push_back(std::make_unique<Font>(loadFont(dict, bounds_)));
        return direct_.back().get();
    }

    void advance(double tx) {
        if (state_.font && state_.font->vertical) {
            textMatrix_ = Matrix{1, 0, 0, 1, 0, -tx}.then(textMatrix_);
        } else {
            textMatrix_ = Matrix{1, 0, 0, 1, tx, 0}.then(textMatrix_);
        }
    }

    void show(const Operand& token) {
        if (token.type != QPDFTokenizer::tt_string || !state_.font) return;
        const Font& font = *state_.font;
        const double size = state_.fontSize;
        for (const Font::Code& code : font.split(token.text)) {
            if (out_.size() >= bounds_.glyphs) return;
            Matrix m = textMatrix_.then(state_.ctm);
            double w = font.vertical ? 1000 : font.width(code);
            double tx = (w / 1000 * size + state_.charSpacing +
                         (code.bytes == 1 && code.code == 32 ? state_.wordSpacing : 0)) *
                        (font.vertical ? 1 : state_.scale);
            PdfGlyph glyph;
            glyph.text = font.text(code, gbk_);
            glyph.x = state_.rise * m.c + m.e;
            glyph.y = state_.rise * m.d + m.f;
            glyph.size = std::fabs(size) * std::hypot(m.c, m.d);
            glyph.width = std::fabs(tx) * (font.vertical ? std::hypot(m.c, m.d) : std::hypot(m.a, m.b));
            glyph.page = page_;
            if (std::isfinite(glyph.x) && std::isfinite(glyph.y) && std::isfinite(glyph.size) &&
                std::isfinite(glyph.width) && !glyph.text.isEmpty()) {
                out_.push_back(std::move(glyph));
            }
            advance(tx);
        }
    }

    QPDFObjectHandle resources_;
    const PdfTextBounds& bounds_;
    int page_;
    std::vector<PdfGlyph>& out_;
    std::map<QPDFObjGen, std::unique_ptr<Font>>& fonts_;
    std::vector<std::unique_ptr<Font>> direct_;
    std::size_t& operators_;
    GraphicsState state_;
    std::vector<GraphicsState> stack_;
    Matrix textMatrix_, lineMatrix_;
    std::vector<Operand> arrayOperand_;
    bool hasArray_ = false;
    QStringDecoder gbk_{"GBK"};
};

}  // namespace

std::vector<PdfGlyph> readPdfGlyphs(std::string_view bytes, int pages, const PdfTextBounds& bounds) {
    std::vector<PdfGlyph> out;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("invoice.pdf", bytes.data(), bytes.size());
        std::map<QPDFObjGen, std::unique_ptr<Font>> fonts;
        std::size_t operators = 0;
        int index = 0;
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            if (index >= pages) break;
            std::string content;
            BoundedSink sink(content, bounds.contentBytes);
            try {
                page.pipeContents(&sink);
            } catch (const std::exception&) {
                // A damaged or oversized stream: read what came through.
            }
            PageReader reader(page.getAttribute("/Resources", false), bounds, index, out, fonts, operators);
            reader.run(content);
            ++index;
        }
    } catch (const std::exception&) {
        // A file qpdf cannot read has no text to give; what was read stays.
    }
    return out;
}

std::vector<PdfGlyph> readPdfGlyphsFromFile(const std::string& path, int pages, const PdfTextBounds& bounds) {
    auto bytes = readWholeFile(path);
    if (!bytes) return {};
    return readPdfGlyphs(*bytes, pages, bounds);
}

}  // namespace xh
