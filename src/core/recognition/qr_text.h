#pragma once
// What an invoice QR code says: the record handed to the page, the field
// layout of the QR text and the table of invoice type codes.
#include <string>
#include <string_view>

#include "base/invoice_record.h"
#include "base/result.h"

namespace xh {

// What ParseInvoiceMeta hands the page: the one invoice record.
using QRMeta = InvoiceRecord;

// Splits "kind,type,code,number,amount,date,check,..." into a QRMeta.
// Fails on an empty text or on fewer than six fields; nothing else is checked.
Result<QRMeta> parseInvoiceQRText(std::string_view text);

// "20250616" -> "2025-06-16"; anything not exactly eight characters, or
// holding a "-", comes back trimmed but otherwise unchanged.
std::string normalizeQRDate(std::string_view date);

}  // namespace xh
