#include "recognition/ofd_printed_fields.h"

#include <algorithm>

#include "ofd/ofd_document.h"
#include "ofd/ofd_page_text.h"
#include "recognition/invoice_fields.h"
#include "recognition/invoice_text.h"
#include "recognition/invoice_text_layout.h"
#include "recognition/pdf_pages.h"

namespace xh {
namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

// The text in reading order, line by line, a space where characters stand
// apart: what the labelled reader expects of a page's text.
std::string readingOrder(const std::vector<PdfGlyph>& glyphs, int pages) {
    QString text;
    for (int page = 0; page < pages; ++page) {
        std::vector<PdfGlyph> own;
        for (const PdfGlyph& g : glyphs) {
            if (g.page == page) own.push_back(g);
        }
        for (const fieldtext::Line& line : fieldtext::linesOf(fieldtext::foldedChars(own))) {
            for (std::size_t i = 0; i < line.chars.size(); ++i) {
                if (i > 0 && fieldtext::apart(line, line.chars[i - 1], line.chars[i], 0.5)) text += u' ';
                text += line.chars[i].c;
            }
            text += u'\n';
        }
    }
    return text.toStdString();
}

}  // namespace

std::vector<PdfGlyph> printedGlyphs(ofd::OfdDocument& document, int pages, std::vector<std::string>* entries) {
    std::vector<PdfGlyph> glyphs;
    const int count = std::min(pages, static_cast<int>(document.pages().size()));
    for (int page = 0; page < count; ++page) {
        ofd::PageText text = ofd::readPageText(document, document.pages()[static_cast<std::size_t>(page)]);
        for (const ofd::PageChar& c : text.chars) {
            glyphs.push_back({c.text, c.x * kPointsPerMm, (text.height - c.y) * kPointsPerMm, c.width * kPointsPerMm,
                              c.size * kPointsPerMm, page});
        }
        if (entries) entries->insert(entries->end(), text.entries.begin(), text.entries.end());
    }
    return glyphs;
}

PrintedInvoice readPrintedInvoice(ofd::OfdDocument& document) {
    PrintedInvoice out;
    const std::vector<PdfGlyph> glyphs = printedGlyphs(document, kInvoiceTextPages, &out.entries);
    if (glyphs.empty()) return out;
    QRMeta& record = out.record;
    // The figures as printed first: the labelled reader trusts the amount in
    // words over the figures, and a page whose figures were changed keeps
    // its words.
    readInvoiceFields(glyphs, record);
    if (auto labelled = parseInvoiceText(readingOrder(glyphs, kInvoiceTextPages))) mergeMissing(record, *labelled);
    record.InvoiceAmount = record.TotalAmount.value_or(record.AmountExclTax.value_or(record.InvoiceAmount));
    record.Source = "text";
    return out;
}

}  // namespace xh
