#pragma once
// The characters of a PDF's text layer with where they stand on the page,
// read from the content streams with qpdf. Qt PDF gives the text but no
// usable positions, and an invoice's fields are only told apart by where
// they are printed (the buyer's name left or above, the seller's right or
// below; 金额 and 税额 in their columns of the 合计 row).
#include <QString>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class QPDF;

namespace xh {

// One glyph as drawn: what it stands for and its box in the page's reading
// frame (points; the page as a person turns it to read it, origin at its
// lower left).
struct PdfGlyph {
    QString text;      // the Unicode text of the glyph; U+FFFD when the font does not say
    double x = 0;      // origin on the baseline
    double y = 0;
    double width = 0;  // advance along the baseline
    double size = 0;   // the font's size on the page
    int page = 0;      // 0 for the first page
    int turn = 0;      // where its baseline runs, in quarter turns anticlockwise: 0 left to right, 1 upwards
};

// What one reading may cost, whatever the file holds: a page's decoded
// content (its forms' content included), the operators run, the glyphs kept
// and the bytes of a font's ToUnicode map. Past a bound the reading stops and keeps what it has.
struct PdfTextBounds {
    std::size_t contentBytes = std::size_t{4} << 20;
    std::size_t operators = 300'000;
    std::size_t glyphs = 20'000;
    std::size_t cmapBytes = std::size_t{1} << 20;
};

// The glyphs of the first `pages` pages in drawing order, each page's in its
// reading frame: turned as its /Rotate (inherited too) says, and turned
// again when most of its glyphs run another way than left to right (an
// invoice drawn sideways on an A4 sheet). Fonts are read
// from their ToUnicode maps, the predefined UCS-2 and UTF-16 CMaps
// (UniGB-UCS2-H and its kin) and the GBK ones (GBK-EUC-H, GBpc-EUC-H);
// simple fonts without a map as Latin-1. Text in form XObjects is read
// where the page draws them, under their /Matrix (each form once a page).
// Nothing for a file qpdf cannot open; never throws.
std::vector<PdfGlyph> readPdfGlyphs(std::string_view pdfBytes, int pages, const PdfTextBounds& bounds = {});
std::vector<PdfGlyph> readPdfGlyphsFromFile(const std::string& path, int pages, const PdfTextBounds& bounds = {});
// The same from a document already opened, so that a file's reading opens it once.
std::vector<PdfGlyph> readPdfGlyphs(QPDF& pdf, int pages, const PdfTextBounds& bounds = {});

}  // namespace xh
