#include "app/bindings/printing.h"

#include <memory>

#include "app/app.h"
#include "app/bindings/history_operations.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"

namespace xh {
namespace {

constexpr const char* kPrinterKey = "printer";
constexpr const char* kJobTitle = "岫禾发票打印";

std::string lastPrinterPath(const std::string& configDir) {
    return fromPath(toPath(configDir) / "last_printer.json");
}

}  // namespace

std::string loadLastPrinter(const std::string& configDir) {
    auto content = readWholeFile(lastPrinterPath(configDir));
    if (!content) return {};
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    auto it = parsed.find(kPrinterKey);
    return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Status saveLastPrinter(const std::string& configDir, const std::string& printer) {
    if (auto made = makeDirectories(configDir); !made) return wrapError("创建配置目录失败", made.error());
    return writeWholeFile(lastPrinterPath(configDir), Json{{kPrinterKey, printer}}.dump(2));
}

OperationResult printThroughHost(App& app, const GeneratePdfRequest& request, const FileLookup& lookup,
                                 const std::map<std::string, LedgerInvoice>& invoices, const OutputPlaces& places) {
    auto path = composePrintFile(request, lookup, places);
    if (!path) return OperationResult::failure(path.error());
    auto ctx = app.ctx();
    if (!ctx) return OperationResult::failure("应用上下文未初始化");

    PrintJob job;
    job.pdfPath = *path;
    job.title = kJobTitle;
    job.preferredPrinter = loadLastPrinter(app.configDir());
    // A weak reference: a host that keeps the job must not keep itself alive through it.
    job.progress = [weak = std::weak_ptr<HostContext>(ctx)](int done, int total) {
        if (auto host = weak.lock()) host->emitEvent(kPrintProgressEvent, Json{{"done", done}, {"total", total}});
    };
    auto answer = ctx->printPdf(job);
    if (!answer) return OperationResult::failure(answer.error());
    if (!answer->printer.empty() && answer->printer != job.preferredPrinter) {
        if (auto saved = saveLastPrinter(app.configDir(), answer->printer); !saved) log::error(saved.error());
    }
    if (!answer->printed) return OperationResult::failure(kPrintCancelled);
    recordOutput(app, request.FileIDs, invoices, LedgerAction::Print, *path);
    return OperationResult::success();
}

}  // namespace xh
