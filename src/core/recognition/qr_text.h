#pragma once
// What an invoice QR code says: the record handed to the page, the field
// layout of the QR text and the table of invoice type codes.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "recognition/page_geometry.h"

namespace xh {

// Invoice metadata read from a QR code. A record carrying an error has every
// other field empty and amount 0; a successful one has an empty error, while
// its other fields may still be empty (field contents are not validated).
struct QRMeta {
    std::string InvoiceType;       // type code, QR field 1
    std::string InvoiceCode;       // QR field 2
    std::string InvoiceNumber;     // QR field 3
    std::string InvoiceDate;       // QR field 5, YYYY-MM-DD where it was eight characters without "-"
    double InvoiceAmount = 0;      // QR field 4; 0 when absent, malformed or not finite
    std::string InvoiceCheckCode;  // QR field 6; empty with only six fields
    std::string QrRawText;         // the whole text, trimmed at both ends
    // Where the fields were read: "qr" (the QR code), "text" (the labels of
    // the PDF's text layer, no QR code read), "data" (an OFD's structured
    // invoice data); empty on failure.
    std::string Source;
    // Why no QR code was read, on a record whose fields came from elsewhere
    // (source "text"); empty otherwise. Left out of the JSON when empty.
    std::string QrError;
    std::string Error;             // failure message; left out of the JSON when empty
    // Not from the QR code: the file's pages as the worker that read it found
    // them, also when the QR code failed. Filled by the worker process only.
    std::optional<PageGeometry> Pages;

    static QRMeta failure(std::string message);
};

// {"invoiceType", "invoiceCode", "invoiceNumber", "invoiceDate",
//  "invoiceAmount", "invoiceCheckCode", "qrRawText"[, "source"][, "qrError"][, "error"]};
//  never the pages.
Json toJson(const QRMeta& meta);

// Splits "kind,type,code,number,amount,date,check,..." into a QRMeta.
// Fails on an empty text or on fewer than six fields; nothing else is checked.
Result<QRMeta> parseInvoiceQRText(std::string_view text);

// "20250616" -> "2025-06-16"; anything not exactly eight characters, or
// holding a "-", comes back trimmed but otherwise unchanged.
std::string normalizeQRDate(std::string_view date);

// The display name of a type code: the table's name, the code itself when
// the table has none, empty for an empty code. Matches the code as given.
std::string invoiceTypeName(std::string_view code);

// True exactly for the special invoice class (专票): 01, 03, 08 and 31,
// compared after trimming. Code 14 is a normal invoice despite its name.
bool isSpecialInvoiceType(std::string_view code);

}  // namespace xh
