#include "recognition/pdf_text_runs.h"

#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "base/fileio.h"
#include "recognition/pdf_text_walk.h"

// qpdf opens the file and gives each page, its resources and its decoded
// streams; the content itself is read by our own scanner
// (pdf_content_scanner), which steps over the drawing that fills most of an
// invoice's content cheaply, and walked for text by pdf_text_walk.

namespace xh {

std::vector<PdfGlyph> readPdfGlyphs(std::string_view bytes, int pages, const PdfTextBounds& bounds) {
    std::vector<PdfGlyph> out;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("invoice.pdf", bytes.data(), bytes.size());
        pdftext::FileReading reading(bounds, out);
        int index = 0;
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            if (index >= pages) break;
            pdftext::readPageGlyphs(page, index, reading);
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
