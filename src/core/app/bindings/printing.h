#pragma once
// "一键打印": the composed sheets go to a printer the user picks in the
// system's print dialog, and the ledger hears of them once the printer
// took the job.
#include <map>
#include <string>

#include "app/operations.h"
#include "base/result.h"
#include "compose/pdf_outputs.h"
#include "history/print_ledger.h"

namespace xh {

// The answer when the user closed the print dialog without printing; the
// page shows it quietly, it is not a fault.
inline constexpr const char* kPrintCancelled = "已取消打印";

// The event that tells the page how far the printing is: {"done", "total"} sheets.
inline constexpr const char* kPrintProgressEvent = "print:progress";

// Composes the request into the print file (as composePrintFile, with its
// messages), then has the host show its print dialog and send the file to
// the chosen printer. Only a job the printer took is recorded in the print
// ledger; the printer chosen is remembered for the next dialog.
OperationResult printThroughHost(App& app, const GeneratePdfRequest& request, const FileLookup& lookup,
                                 const std::map<std::string, LedgerInvoice>& invoices, const OutputPlaces& places);

// The printer chosen last ("last_printer.json" in the configuration
// directory); empty when there was none or it cannot be read.
std::string loadLastPrinter(const std::string& configDir);
Status saveLastPrinter(const std::string& configDir, const std::string& printer);

}  // namespace xh
