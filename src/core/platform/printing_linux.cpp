// CUPS takes the composed PDF as it is: its filters rasterise or pass it on
// for the printer, so the sheets stay vector up to the driver.
#include <cups/cups.h>

#include <string>

#include "platform/printing.h"

namespace xh::platform {

bool printsPdfDirectly() { return true; }

Result<int> sendPdfToPrinter(const std::string& printer, const std::string& pdfPath, const PdfPrintOptions& options) {
    cups_option_t* list = nullptr;
    int count = 0;
    // True size: the sheets are A4 already and must not be fitted to the
    // printable area, which would shrink every invoice by a few percent.
    count = cupsAddOption("media", "iso_a4_210x297mm", count, &list);
    count = cupsAddOption("print-scaling", "none", count, &list);
    count = cupsAddOption("fit-to-page", "false", count, &list);
    count = cupsAddIntegerOption("copies", options.copies < 1 ? 1 : options.copies, count, &list);
    const char* sides = options.sides == Sides::LongEdge    ? "two-sided-long-edge"
                        : options.sides == Sides::ShortEdge ? "two-sided-short-edge"
                                                            : "one-sided";
    count = cupsAddOption("sides", sides, count, &list);

    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (http == nullptr) {
        cupsFreeOptions(count, list);
        return Error{std::string("无法连接打印服务: ") + cupsLastErrorString()};
    }
    int job = cupsCreateJob(http, printer.c_str(), options.title.c_str(), count, list);
    Error failure;
    if (job > 0) {
        if (cupsStartDocument(http, printer.c_str(), job, options.title.c_str(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
            failure = Error{cupsLastErrorString()};
        } else {
            cups_file_t* file = cupsFileOpen(pdfPath.c_str(), "r");
            if (file == nullptr) {
                failure = Error{"无法读取打印文件"};
            } else {
                char buffer[65536];
                ssize_t n = 0;
                while ((n = cupsFileRead(file, buffer, sizeof buffer)) > 0) {
                    if (cupsWriteRequestData(http, buffer, static_cast<size_t>(n)) != HTTP_STATUS_CONTINUE) {
                        failure = Error{cupsLastErrorString()};
                        break;
                    }
                }
                cupsFileClose(file);
            }
            ipp_status_t finished = cupsFinishDocument(http, printer.c_str());
            if (failure.message.empty() && finished > IPP_STATUS_OK_CONFLICTING) failure = Error{cupsLastErrorString()};
        }
        if (!failure.message.empty()) cupsCancelJob2(http, printer.c_str(), job, 0);
    } else {
        failure = Error{cupsLastErrorString()};
    }
    httpClose(http);
    cupsFreeOptions(count, list);
    if (!failure.message.empty()) return failure;
    return job;
}

}  // namespace xh::platform
