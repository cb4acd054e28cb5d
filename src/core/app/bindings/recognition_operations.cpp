// The bound operation that reads an invoice's QR code.
#include "app/app.h"
#include "app/bindings/bindings.h"
#include "isolation/worker_pool.h"

namespace xh {

void registerRecognitionOperations(OperationTable& table) {
    // Never a failed call: every failure, a malformed id included, comes
    // back inside the record for the page to show beside the invoice.
    table.add("ParseInvoiceMeta", [](App& app, const Json& args) {
        std::optional<std::string> path;
        if (!args.empty() && args[0].is_string()) path = app.filePathCache().get(args[0].get<std::string>());
        if (!path) return OperationResult::success(toJson(QRMeta::failure("文件缓存已过期，请重新导入")));
        // The file is parsed in a worker process: a file that crashes or
        // hangs the PDF or image libraries fails this call alone.
        QRMeta meta = app.workers()->recognize(*path);
        Json record = toJson(meta);
        // The page lays out its queue and preview from these instead of
        // opening the file itself; absent where the pages could not be read.
        if (meta.Pages) record["pageInfo"] = toJson(*meta.Pages);
        return OperationResult::success(std::move(record));
    });
}

}  // namespace xh
