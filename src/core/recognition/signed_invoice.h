#pragma once
// Recognition with what the file's digital signatures prove, for the worker:
// the record of recognizeInvoiceFile with `Signatures` set (a PDF's checked
// here, from the bytes recognition reads; an OFD's by its own reader; an
// image has none and keeps it unset), and the comparison of a QR code with
// the text layer that recognition runs.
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

// Number, date and the amount the QR code states, compared with what the text
// layer states: an old-style code's amount is 金额 (compared as
// "amountExclTax"), a 数电 one's 价税合计 ("totalAmount"). A field the text
// does not state is no mismatch. Values as read ("2025-06-16", "100.50").
std::vector<FieldMismatch> qrTextMismatches(const QRMeta& fromQr, const QRMeta& fromText);

}  // namespace xh
