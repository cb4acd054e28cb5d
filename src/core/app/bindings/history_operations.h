#pragma once
// What the composing operations hand the print ledger: the recognised
// invoices a request names, recorded once the PDF is saved or printed.
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "history/print_ledger.h"

namespace xh {

class App;

// The request's "invoices" (absent or null: none): one object per recognised
// queued file, {"fileId", "invoiceType", "invoiceCode", "invoiceNumber",
// "invoiceDate", "invoiceAmount", "invoiceCheckCode", "name"}, keyed by file
// id. Throws ArgumentError on a malformed list.
std::map<std::string, LedgerInvoice> requestedInvoices(const Json& request);

// Records, in one batch, the invoice of each composed file that the request
// described, once per file. Runs after the output succeeded: a ledger that
// cannot be written is logged and never fails the print or download.
void recordOutput(App& app, const std::vector<std::string>& fileIds,
                  const std::map<std::string, LedgerInvoice>& invoices, LedgerAction action,
                  const std::string& outputPath);

}  // namespace xh
