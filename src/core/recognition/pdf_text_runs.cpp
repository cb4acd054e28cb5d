#include "recognition/pdf_text_runs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "base/fileio.h"
#include "recognition/pdf_text_fonts.h"
#include "recognition/pdf_text_walk.h"

// qpdf opens the file and gives each page, its resources and its decoded
// streams; the content itself is read by our own scanner
// (pdf_content_scanner), which steps over the drawing that fills most of an
// invoice's content cheaply, and walked for text by pdf_text_walk.

namespace xh {
namespace {

// The page's /Rotate (its own or its page tree's) in quarter turns clockwise.
int rotateOf(QPDFPageObjectHelper& page) {
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (!rotate.isInteger()) return 0;
    const long long degrees = rotate.getIntValue();
    if (degrees % 90 != 0) return 0;
    return static_cast<int>(((degrees / 90) % 4 + 4) % 4);
}

struct PageBox {
    double x0 = 0, y0 = 0, width = 612, height = 792;
};

PageBox mediaBoxOf(QPDFPageObjectHelper& page) {
    PageBox box;
    QPDFObjectHandle media = page.getAttribute("/MediaBox", false);
    if (!media.isArray() || media.getArrayNItems() != 4) return box;
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = pdftext::numberOf(media.getArrayItem(i));
    box.x0 = std::min(v[0], v[2]);
    box.y0 = std::min(v[1], v[3]);
    if (std::fabs(v[2] - v[0]) > 0) box.width = std::fabs(v[2] - v[0]);
    if (std::fabs(v[3] - v[1]) > 0) box.height = std::fabs(v[3] - v[1]);
    return box;
}

// Brings the page's glyphs (from `from` on) into its reading frame: first
// turned as the page is shown (/Rotate), then, when most of them run one
// other way (an invoice drawn sideways), turned so that those read left to
// right. Positions are turned clockwise within the media box, so that they
// stay on the sheet as it is then seen.
void toReadingFrame(QPDFPageObjectHelper& page, std::vector<PdfGlyph>& glyphs, std::size_t from) {
    if (from >= glyphs.size()) return;
    const int rotate = rotateOf(page);
    std::array<std::size_t, 4> runs{};
    for (std::size_t i = from; i < glyphs.size(); ++i) ++runs[static_cast<std::size_t>((glyphs[i].turn - rotate + 4) % 4)];
    int sideways = 0;
    for (int t = 1; t < 4; ++t) {
        if (runs[t] * 2 > glyphs.size() - from) sideways = t;
    }
    const int turns = (rotate + sideways) % 4;
    if (turns == 0) return;
    const PageBox box = mediaBoxOf(page);
    for (std::size_t i = from; i < glyphs.size(); ++i) {
        PdfGlyph& g = glyphs[i];
        const double u = g.x - box.x0, v = g.y - box.y0;
        switch (turns) {
        case 1: g.x = v, g.y = box.width - u; break;
        case 2: g.x = box.width - u, g.y = box.height - v; break;
        default: g.x = box.height - v, g.y = u; break;
        }
        g.turn = (g.turn - turns + 4) % 4;
    }
}

}  // namespace

std::vector<PdfGlyph> readPdfGlyphs(QPDF& pdf, int pages, const PdfTextBounds& bounds) {
    std::vector<PdfGlyph> out;
    try {
        pdftext::FileReading reading(bounds, out);
        int index = 0;
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            if (index >= pages) break;
            const std::size_t from = out.size();
            pdftext::readPageGlyphs(page, index, reading);
            toReadingFrame(page, out, from);
            ++index;
        }
    } catch (const std::exception&) {
        // A file qpdf cannot read has no text to give; what was read stays.
    }
    return out;
}

std::vector<PdfGlyph> readPdfGlyphs(std::string_view bytes, int pages, const PdfTextBounds& bounds) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("invoice.pdf", bytes.data(), bytes.size());
        return readPdfGlyphs(pdf, pages, bounds);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<PdfGlyph> readPdfGlyphsFromFile(const std::string& path, int pages, const PdfTextBounds& bounds) {
    auto bytes = readWholeFile(path);
    if (!bytes) return {};
    return readPdfGlyphs(*bytes, pages, bounds);
}

}  // namespace xh
