// The bound operations that bring invoice files into the backend.
#include "app/app.h"
#include "app/fileio.h"
#include "intake/invoice_files.h"
#include "isolation/worker_pool.h"

namespace xh {

void cacheLoadedFiles(App& app, std::vector<InvoiceFileData>& records) {
    for (auto& record : records) {
        if (record.id.empty()) record.id = newFileId();
        if (record.bytes.empty() && !record.content.empty()) {
            auto decoded = base64Decode(record.content);
            if (!decoded) continue;  // still returned to the page, just not cached
            record.bytes = std::move(*decoded);
        }
        app.files().set(record.id, record.name, record.mimeType, std::move(record.bytes));
        record.bytes.clear();
    }
}

Result<std::vector<InvoiceFileData>> loadAndCacheInvoiceFiles(App& app, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::vector<InvoiceFileData>{};
    auto workers = app.workers();
    auto records = loadInvoiceFileRecords(paths, [&workers](const std::string& path) { return workers->renderOfd(path); });
    if (!records) return records;
    cacheLoadedFiles(app, *records);
    for (const auto& record : *records) {
        if (!record.id.empty() && !record.filePath.empty()) app.filePathCache().set(record.id, record.filePath);
    }
    return records;
}

namespace {

OperationResult recordsResult(Result<std::vector<InvoiceFileData>> records) {
    if (!records) return OperationResult::failure(records.error());
    Json list = Json::array();
    for (auto& record : *records) list.push_back(toJson(std::move(record)));
    return OperationResult::success(std::move(list));
}

}  // namespace

void registerIntakeOperations(OperationTable& table) {
    table.add("LoadInvoiceFiles", [](App& app, const Json& args) {
        return recordsResult(loadAndCacheInvoiceFiles(app, stringListArg(args, 0)));
    });
    table.add("OpenInvoiceFiles", [](App& app, const Json&) {
        auto ctx = app.ctx();
        if (!ctx) return OperationResult::failure("应用上下文未初始化");
        auto chosen = ctx->openFilesDialog("选择发票文件", "发票文件 (*.pdf, *.png, *.jpg, *.jpeg, *.ofd)",
                                           {"*.pdf", "*.png", "*.jpg", "*.jpeg", "*.ofd"});
        if (!chosen) return OperationResult::failure("打开文件对话框失败: " + chosen.error());
        return recordsResult(loadAndCacheInvoiceFiles(app, *chosen));
    });
    table.add("ClearFileCache", [](App& app, const Json&) {
        app.files().clear();
        return OperationResult::success();
    });
}

}  // namespace xh
