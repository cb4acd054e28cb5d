// The Windows spooler takes no PDF: the host draws each sheet on the printer.
#include "platform/printing.h"

namespace xh::platform {

bool printsPdfDirectly() { return false; }

Result<int> sendPdfToPrinter(const std::string&, const std::string&, const PdfPrintOptions&) {
    return Error{"此系统的打印服务不接收PDF"};
}

}  // namespace xh::platform
