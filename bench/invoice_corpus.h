#pragma once
// The generated invoices the recognition and isolation benchmarks share.
#include <QImage>
#include <cstdio>
#include <string>

#include "support/pdf_builder.h"
#include "support/qr_symbol.h"

namespace xh::bench {

// A valid QR text; invoice i has number 10000000 + i and code 0440319001xx.
inline std::string invoiceText(int i) {
    char text[128];
    std::snprintf(text, sizeof text, "01,%s,0440319001%02d,%08d,%d.%02d,202506%02d,%020d,%04X", i % 3 ? "10" : "31",
                  i % 100, 10000000 + i, 100 + i * 7, i % 100, 1 + i % 28, 1234567 + i, i);
    return text;
}

// An invoice-sized page (210 x 140 mm) with a text layer, the seal image
// first and a QR image of about 100 x 100 pixels second.
inline std::string recognitionInvoice(int i, const QImage& seal) {
    xh::test::PdfBuilder pdf;
    pdf.page(595, 397, "Electronic invoice No. " + std::to_string(10000000 + i) + "  Total 100.00  Buyer / Seller / Items");
    pdf.image(xh::test::jpegImage(seal), xh::test::Placement::Page, 90);
    pdf.image(xh::test::flateRgbImage(xh::test::makeQRImage(invoiceText(i), 3)), xh::test::Placement::Page, 60);
    return pdf.bytes();
}

}  // namespace xh::bench
