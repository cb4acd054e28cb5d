#pragma once
// Handing a finished PDF to the system's print service. Where that service
// takes PDF as it is (CUPS), the sheets stay vector and the printer's own
// filters place them; elsewhere the host draws the pages on the printer.
#include <string>

#include "base/result.h"

namespace xh::platform {

enum class Sides { OneSided, LongEdge, ShortEdge };

struct PdfPrintOptions {
    std::string title;  // the job's name in the queue
    int copies = 1;
    Sides sides = Sides::OneSided;
};

// True where sendPdfToPrinter works; false where the host must draw.
bool printsPdfDirectly();

// Sends the PDF as one job to the named printer: A4, at true size (no
// fitting to the page), each sheet in its own orientation. Gives the job's
// number; an error is the print service's reason for refusing it.
Result<int> sendPdfToPrinter(const std::string& printer, const std::string& pdfPath, const PdfPrintOptions& options);

}  // namespace xh::platform
