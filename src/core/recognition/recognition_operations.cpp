// The bound operation that reads an invoice's QR code.
#include "app/app.h"
#include "recognition/recognition.h"

namespace xh {

void registerRecognitionOperations(OperationTable& table) {
    // Never a failed call: every failure, a malformed id included, comes
    // back inside the record for the page to show beside the invoice.
    table.add("ParseInvoiceMeta", [](App& app, const Json& args) {
        std::optional<std::string> path;
        if (!args.empty() && args[0].is_string()) path = app.filePathCache().get(args[0].get<std::string>());
        if (!path) return OperationResult::success(toJson(QRMeta::failure("文件缓存已过期，请重新导入")));
        return OperationResult::success(toJson(recognizeInvoiceFile(*path)));
    });
}

}  // namespace xh
