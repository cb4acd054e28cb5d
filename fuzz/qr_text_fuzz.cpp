// The text of a QR code comes from any picture the user drops in; whatever
// it says, parsing must give a record or a message, and the record must
// turn into JSON the page can read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recognition/qr_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto meta = xh::parseInvoiceQRText(text);
    if (meta) {
        (void)xh::toJson(*meta).dump(-1, ' ', false, xh::Json::error_handler_t::replace);
        (void)xh::invoiceTypeName(meta->InvoiceType);
        (void)xh::isSpecialInvoiceType(meta->InvoiceType);
    }
    (void)xh::normalizeQRDate(text);
    return 0;
}
