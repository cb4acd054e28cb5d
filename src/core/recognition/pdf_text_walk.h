#pragma once
// The text and graphics state walk of the text reader: a page's operators
// (and those of the form XObjects it draws) turned into glyphs with their
// boxes in page space.
#include <QStringDecoder>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "recognition/pdf_text_fonts.h"
#include "recognition/pdf_text_runs.h"

namespace xh::pdftext {

// Forms drawn inside forms are followed this deep; deeper ones are not read.
inline constexpr int kMaxFormDepth = 8;

// What the reading of one file shares across its pages and forms: the
// bounds, the glyphs so far, the operators run so far and the fonts read.
struct FileReading {
    FileReading(const PdfTextBounds& b, std::vector<PdfGlyph>& o) : bounds(b), out(o) {}

    const PdfTextBounds& bounds;
    std::vector<PdfGlyph>& out;
    std::size_t operators = 0;
    std::map<QPDFObjGen, std::unique_ptr<Font>> fonts;
    std::vector<std::unique_ptr<Font>> directFonts;  // font dictionaries that are no objects of their own
    QStringDecoder gbk{"GBK"};
};

// Reads the page's content and every form XObject it draws (each form once,
// up to kMaxFormDepth deep, the page's content and its forms' together
// within bounds.contentBytes) into reading.out, tagged with `index`.
void readPageGlyphs(QPDFPageObjectHelper& page, int index, FileReading& reading);

}  // namespace xh::pdftext
