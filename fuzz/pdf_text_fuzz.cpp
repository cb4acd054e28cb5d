// The text layer reader on untrusted bytes: as a whole PDF (qpdf opens it,
// the pages' content and the forms they draw are walked for glyphs, the
// fields are read from them), and the same bytes as a content stream and as
// a CMap for the scanner alone, so that its token rules see inputs that no
// PDF around them hides.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "recognition/invoice_fields.h"
#include "recognition/pdf_content_scanner.h"
#include "recognition/pdf_text_runs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    xh::pdftext::ContentScanner scanner(bytes);
    std::size_t operators = 0;
    while (const xh::pdftext::ContentOp* op = scanner.next()) {
        // Read every operand as the walk may.
        for (std::size_t i = 0; i < op->size(); ++i) (void)(*op)[i].number();
        for (std::size_t i = 0; i < op->arrayCount; ++i) (void)op->array[i].number();
        // Each operator takes at least one byte of its own.
        if (++operators > size) std::abort();
    }
    xh::pdftext::TokenReader tokens(bytes);
    std::size_t count = 0;
    while (tokens.next() != xh::pdftext::TokenReader::Kind::End) {
        if (++count > size) std::abort();
    }
    xh::QRMeta meta;
    xh::readInvoiceFields(xh::readPdfGlyphs(bytes, 2), meta);
    return 0;
}
