#pragma once
// Reading the invoice of an OFD document from everything it holds: the QR
// code among its images (PNG, JPEG, JBIG2 and the other formats it
// declares), the text its pages print (parties, amounts, number, date; see
// ofd_printed_fields.h), and the structured data it keeps beside its pages
// (OFD.xml's custom data, an attached e-invoice XML, custom tags pointing at
// the page's texts). Which of them the record shows, and where they differ,
// follows what the file's signatures vouch for (ofd_sources.h).
#include <string>

#include "base/result.h"
#include "base/signature_report.h"
#include "recognition/qr_text.h"

namespace xh {

namespace ofd {
class OfdDocument;
}

// A record without a code (`source` "data", or "text" when only the page
// names the invoice; `qrError` why no code was read) has an empty
// qrRawText; it counts only with an invoice number, a date and an amount.
// A record from a QR code keeps the code's other fields and takes from the
// page and the data what the code lacks (the amounts by kind, the parties, a
// ticket's journey), and only when they name no other invoice. Number, date
// and amounts follow reconcileReadings; record.Mismatches lists where the
// sources differ.
//
// The file's signatures are checked once here (verifyOfdSignatures), and the
// report is kept in the record's Signatures, failure or not: whoever reads
// an OFD through these need not check its signatures again.
Result<QRMeta> extractQRFromOFD(const std::string& path);
// The same as a record, every failure inside it (what recognizeInvoiceFile
// gives for an OFD); a file that does not open has no Signatures.
QRMeta recognizeOfdFile(const std::string& path);
// The same for a document already opened (the worker that rendered it reads
// its invoice from the same opening).
QRMeta readOfdRecord(ofd::OfdDocument& document);

// The reading itself, with the signatures' report given (nothing: no entry
// counts as signed); Signatures is left unset.
Result<QRMeta> extractQRFromOFD(ofd::OfdDocument& document, const SignatureReport* signatures);

}  // namespace xh
