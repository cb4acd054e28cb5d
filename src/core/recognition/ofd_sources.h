#pragma once
// One OFD invoice read from several places at once: the QR code among its
// images ("qr"), the text its pages print ("text") and the data it carries
// beside them ("data": OFD.xml's custom data, attached invoice files, custom
// tags). They can say different things: OFD.xml lies outside what a
// signature covers and can be edited without a trace; a page edited after
// signing still prints the edit. This decides which one the record shows and
// lists where they differ.
#include <string>
#include <vector>

#include "base/invoice_record.h"
#include "base/signature_report.h"

namespace xh {

struct SourceReading {
    std::string source;  // "qr", "text" or "data"
    InvoiceRecord record;
    // Every package entry it was read from is covered, intact, by a
    // signature whose value verifies.
    bool intact = false;
};

// The package entries (lower case) covered, intact, by a signature whose
// value verifies: a valid signature's, and also those of a signature that
// verifies but found another of its entries changed (their own digests
// still match what the signer signed). Nothing for a missing report.
std::vector<std::string> intactEntries(const SignatureReport* report);
// Whether every one of `entries` (at least one) is among `intact`.
bool allIntact(const std::vector<std::string>& entries, const std::vector<std::string>& intact);

// The record of the readings together (empty readings may be among them):
// number, date, 价税合计, 金额 and 税额 each from the first reading that
// states it, in this order:
//   1. signed page text: what the paper shows and the issuer signed;
//   2. a signed QR code image, 3. signed attached data;
//   4. the QR code: what the tax office's own code says;
//   5. the page text: what gets printed, so over the data for every field;
//   6. the data, OFD.xml's custom data last of all (never signed).
// A reading that names another invoice number adds only that number to the
// mismatches. The other fields come from the QR code's record (else the
// data's, else the text's that names the invoice), completed by the rest in
// the same order; `Source` is that record's. Each of those five fields that two sources state differently
// gets a FieldMismatch listing every source's value ("qr", "text", "data"
// in that order, the first value of each).
InvoiceRecord reconcileReadings(std::vector<SourceReading> readings);

}  // namespace xh
