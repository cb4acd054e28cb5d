#pragma once
// Reading the invoice of an OFD document: the QR code among the document's
// images (PNG, JPEG, JBIG2 and the other formats it declares), and where no
// image carries an invoice QR code, the structured data the document keeps
// beside its pages (OFD.xml's custom data, an attached e-invoice XML, custom
// tags pointing at the page's texts).
#include <string>

#include "base/result.h"
#include "recognition/qr_text.h"

namespace xh {

namespace ofd {
class OfdDocument;
}

// A record from the structured data (`source` "data", `qrError` why no code
// was read) has an empty qrRawText; it counts only with an invoice number, a
// date and an amount. A record from a QR code keeps the code's fields and
// takes from the structured data only what the code lacks (the amounts by
// kind, a ticket's journey), and only when the data names no other invoice.
Result<QRMeta> extractQRFromOFD(const std::string& path);
// The same for a document already opened (the worker that rendered it reads
// its invoice from the same opening).
Result<QRMeta> extractQRFromOFD(ofd::OfdDocument& document);

}  // namespace xh
