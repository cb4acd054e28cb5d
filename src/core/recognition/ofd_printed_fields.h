#pragma once
// The invoice an OFD prints, read from its pages' text the way a PDF's text
// layer is read: the characters with their positions (ofd_page_text) go to
// the same positional field reader (invoice_fields: amounts, parties, first
// item, issuer, remark) and, in reading order, to the same labelled reader
// (invoice_text: number, code, date, check code, type, a ticket's trip).
#include <string>
#include <vector>

#include "recognition/pdf_text_runs.h"
#include "recognition/qr_text.h"

namespace xh {

namespace ofd {
class OfdDocument;
}

struct PrintedInvoice {
    // Source "text"; InvoiceAmount the 价税合计 where printed, else 金额.
    // Empty when the pages print no invoice text.
    QRMeta record;
    // The package entries the text came from (pages' and templates' files).
    std::vector<std::string> entries;
};

// The first two pages, as the PDF reader reads the first two.
PrintedInvoice readPrintedInvoice(ofd::OfdDocument& document);

// The pages' characters as the field reader takes them: points, origin at
// the page's lower left, `page` 0 for the first.
std::vector<PdfGlyph> printedGlyphs(ofd::OfdDocument& document, int pages, std::vector<std::string>* entries = nullptr);

}  // namespace xh
