// The bound operations that bring invoice files into the backend.
#include <cstdint>

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "intake/invoice_files.h"

namespace xh {

namespace {

// OFD files are rendered by the worker processes, like every other parsing
// of a file that came from outside. A file that cannot be loaded costs the
// queue that file only, never the good files dropped with it.
LoadReport loadAndCache(App& app, const std::vector<std::string>& paths) {
    return loadAndCacheReportingEach(app.files(), app.filePathCache(), app.readRecords(), paths, app.ofdRenderer(),
                                     &app.archiveScratch());
}

// The records in load order, and each file that could not be loaded in its
// place among them as {"name", "error"} (no id: nothing of it is cached).
OperationResult recordsResult(LoadReport report) {
    Json list = Json::array();
    std::size_t failure = 0;
    const auto failuresUpTo = [&](std::size_t position) {
        for (; failure < report.failures.size() && report.failures[failure].position <= position; ++failure) {
            Json entry = Json::object();
            entry["name"] = std::move(report.failures[failure].name);
            entry["error"] = std::move(report.failures[failure].error);
            list.push_back(std::move(entry));
        }
    };
    for (std::size_t i = 0; i < report.records.size(); ++i) {
        failuresUpTo(i);
        list.push_back(toJson(std::move(report.records[i])));
    }
    failuresUpTo(SIZE_MAX);
    return OperationResult::success(std::move(list));
}

}  // namespace

void registerIntakeOperations(OperationTable& table) {
    table.add("LoadInvoiceFiles", [](App& app, const Json& args) {
        return recordsResult(loadAndCache(app, stringListArg(args, 0)));
    });
    table.add("OpenInvoiceFiles", [](App& app, const Json&) {
        auto ctx = app.ctx();
        if (!ctx) return OperationResult::failure("应用上下文未初始化");
        auto chosen = ctx->openFilesDialog("选择发票文件", "发票文件 (*.pdf, *.png, *.jpg, *.jpeg, *.ofd, *.zip)",
                                           {"*.pdf", "*.png", "*.jpg", "*.jpeg", "*.ofd", "*.zip"});
        if (!chosen) return OperationResult::failure("打开文件对话框失败: " + chosen.error());
        return recordsResult(loadAndCache(app, *chosen));
    });
    // The records read at load go with the bytes: a file loaded again is read again.
    table.add("ClearFileCache", [](App& app, const Json&) {
        app.files().clear();
        app.readRecords().clear();
        app.archiveScratch().releaseAll();
        return OperationResult::success();
    });
    // Items removed from the queue one by one: their bytes and records need
    // not wait for the next clear, nor the files unpacked for them. The
    // source paths stay, as after a clear.
    table.add("ReleaseInvoiceFiles", [](App& app, const Json& args) {
        auto ids = stringListArg(args, 0);
        app.files().erase(ids);
        app.readRecords().erase(ids);
        app.archiveScratch().release(ids);
        return OperationResult::success();
    });
}

}  // namespace xh
