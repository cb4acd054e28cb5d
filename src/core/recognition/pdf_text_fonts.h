#pragma once
// The fonts of the text reader: how a font's string bytes split into codes,
// what text each code stands for and how far it advances.
#include <QString>
#include <QStringDecoder>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "recognition/pdf_text_runs.h"

namespace xh::pdftext {

// A stream's decoded bytes, at most `limit` of them: past the bound the rest
// is dropped, so a stream that inflates without end costs no more than the
// bound; what a damaged stream gave before its fault is kept.
std::string boundedStreamData(QPDFObjectHandle stream, std::size_t limit);
// A page's content streams, one after the other, bounded alike.
std::string boundedPageContents(QPDFPageObjectHelper& page, std::size_t limit);

// A number object's value, or `fallback` for anything else.
double numberOf(QPDFObjectHandle h, double fallback = 0);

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
    int codeLength(std::string_view s, std::size_t at) const;
    std::optional<QString> text(int bytes, std::uint32_t code) const;
};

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

    // The codes of a string's bytes, into `out` (its storage reused).
    void split(std::string_view s, std::vector<Code>& out) const;
    QString text(const Code& c, QStringDecoder& gbk) const;
    // Advance in thousandths of the font size.
    double width(const Code& c) const;
};

// A font dictionary as the reader needs it; a ToUnicode map is read up to
// bounds.cmapBytes.
Font loadFont(QPDFObjectHandle dict, const PdfTextBounds& bounds);

}  // namespace xh::pdftext
