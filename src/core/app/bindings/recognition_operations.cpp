// The bound operations that read invoices' QR codes: one file, or a batch.
#include "app/app.h"
#include "app/bindings/bindings.h"
#include "base/side_by_side.h"
#include "isolation/worker_pool.h"

namespace xh {
namespace {

// Files of one batch read at once: as many as the worker pool runs.
constexpr std::size_t kBatchParallel = WorkerLimits{}.maxWorkers;

// The record of one file by its id. Never a failure: every failure, a
// malformed id included, comes back inside the record for the page to show
// beside the invoice.
Json parseOne(App& app, const Json& id) {
    std::optional<std::string> path;
    std::optional<QRMeta> read;
    if (id.is_string()) {
        // An OFD's record came with its rendering, from the same opening of
        // the file: no worker opens it again.
        read = app.readRecords().get(id.get<std::string>());
        if (!read) path = app.filePathCache().get(id.get<std::string>());
    }
    if (!read && !path) return toJson(QRMeta::failure("文件缓存已过期，请重新导入"));
    // The file is parsed in a worker process: a file that crashes or hangs
    // the PDF or image libraries fails this record alone.
    QRMeta meta = read ? std::move(*read) : app.workers()->recognize(*path);
    Json record = toJson(meta);
    // The page lays out its queue and preview from these instead of opening
    // the file itself; absent where the pages could not be read.
    if (meta.Pages) record["pageInfo"] = toJson(*meta.Pages);
    return record;
}

}  // namespace

void registerRecognitionOperations(OperationTable& table) {
    table.add("ParseInvoiceMeta", [](App& app, const Json& args) {
        return OperationResult::success(parseOne(app, args.empty() ? Json() : args[0]));
    });

    // The records of many files, in the order of their ids, read side by
    // side: one call and one answer for a slice of a large batch instead of
    // one each, which the page would otherwise pay for per invoice.
    table.add("ParseInvoiceMetas", [](App& app, const Json& args) {
        if (args.empty() || !args[0].is_array()) return OperationResult::failure("识别请求无效: 需要文件编号列表");
        return OperationResult::success(
            Json(sideBySide(args[0], kBatchParallel, [&app](const Json& id) { return parseOne(app, id); })));
    });
}

}  // namespace xh
