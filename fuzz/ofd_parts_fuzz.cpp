// What inside OFD packages is read by our own code rather than a library:
// JBIG2 images (their segments rewritten for a PDF image stream), electronic
// seals (DER, searched for the seal's picture) and the invoice data files
// (custom data, attached invoice XML and XBRL, custom tags). The ofd target
// reaches them only through a whole package; here they get the bytes
// directly. The first byte picks the reader, the rest is its input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/invoice_record.h"
#include "ofd/jbig2.h"
#include "ofd/ofd_invoice_fields.h"
#include "ofd/ses_seal.h"

namespace {

// What any reader of invoice data gives: digits for number and code, finite
// amounts, and nothing longer than a field may be.
void checkRecord(const xh::InvoiceRecord& r) {
    for (const std::string* digits : {&r.InvoiceNumber, &r.InvoiceCode})
        for (char c : *digits)
            if (c < '0' || c > '9') __builtin_trap();
    for (const auto* amount : {&r.TotalAmount, &r.AmountExclTax, &r.TaxAmount})
        if (*amount && !std::isfinite(**amount)) __builtin_trap();
    if (!std::isfinite(r.InvoiceAmount)) __builtin_trap();
    if (r.InvoiceDate.size() != 0 && r.InvoiceDate.size() != 10) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 3 == 2) {
        checkRecord(xh::ofd::fieldsFromInvoiceXml(bytes));
        checkRecord(xh::ofd::fieldsFromCustomDatas(bytes));
        checkRecord(xh::ofd::fieldsFromCustomTag(bytes, [](std::string_view id) { return std::string(id); }));
    } else if (data[0] % 3 == 1) {
        auto picture = xh::ofd::extractSealPicture(bytes);
        // The picture must lie inside the input (it is copied out of it).
        if (picture && picture->data.size() > bytes.size()) __builtin_trap();
    } else {
        auto image = xh::ofd::jbig2ForPdf(bytes);
        if (image && (image->width <= 0 || image->height <= 0)) __builtin_trap();
    }
    return 0;
}
