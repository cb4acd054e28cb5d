#pragma once
// Recognition with what the file's digital signatures prove, for the worker:
// the record of recognizeInvoiceFile / readOfdInvoice with `Signatures` set
// (PDF and OFD; an image has no signature and keeps it unset) and, for a PDF
// read from its QR code, the fields where the code and the text layer differ.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "recognition/qr_text.h"
#include "recognition/recognition.h"

namespace xh {

// A PDF is read whole into memory for its signatures; the loader never hands
// on a larger file (the same bound as intake's kMaxInvoiceFileBytes).
inline constexpr std::uint64_t kMaxSignedFileBytes = 512ull * 1024 * 1024;

// recognizeInvoiceFile with the file's signatures and, for a PDF, the
// QR-versus-text mismatches. Never throws.
QRMeta recognizeSignedInvoiceFile(const std::string& path);

// readOfdInvoice with the package's signatures on its record (unless the
// reader already checked them).
Result<OfdInvoice> readSignedOfdInvoice(const std::string& path);

// Number, date and the amount the QR code states, compared with what the text
// layer states: an old-style code's amount is 金额 (compared as
// "amountExclTax"), a 数电 one's 价税合计 ("totalAmount"). A field the text
// does not state is no mismatch. Values as read ("2025-06-16", "100.50").
std::vector<FieldMismatch> qrTextMismatches(const QRMeta& fromQr, const QRMeta& fromText);

}  // namespace xh
