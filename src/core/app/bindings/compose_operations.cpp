// The bound operations that deliver composed invoices and page-made files.
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "app/bindings/history_operations.h"
#include "app/bindings/output_places.h"
#include "app/bindings/layout_args.h"
#include "app/bindings/printing.h"
#include "base/base64.h"
#include "platform/platform.h"
#include "compose/sheet_geometry.h"
#include "compose/summary_lines.h"
#include "compose/viewer_output.h"

namespace xh {
namespace {

// The summary's rows: one per file in print order (a file printed twice is
// listed once), with the record fields the request's "invoices" (the same
// list the print ledger gets) hold for it; a file without an entry is an
// empty row, so the count still matches the invoices handed in.
std::vector<compose::SummaryRow> summaryRows(const std::vector<std::string>& fileIds, const Json* invoices) {
    std::map<std::string, const Json*> byId;
    if (invoices && invoices->is_array()) {
        for (const auto& entry : *invoices) {
            if (!entry.is_object()) continue;
            auto id = entry.find("fileId");
            if (id != entry.end() && id->is_string()) byId.emplace(id->get<std::string>(), &entry);
        }
    }
    std::vector<compose::SummaryRow> rows;
    std::set<std::string> listed;
    for (const auto& id : fileIds) {
        if (!listed.insert(id).second) continue;
        auto entry = byId.find(id);
        rows.push_back(entry == byId.end() ? compose::SummaryRow{} : compose::summaryRowFromJson(*entry->second));
    }
    return rows;
}

// The page's request object; a key it leaves out (or sends as null) takes
// the zero value.
GeneratePdfRequest requestArg(const Json& args, std::size_t index) {
    const Json& object = objectArg(args, index);
    auto field = [&](const char* key) -> const Json* {
        auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    };
    InvalidKey invalid = [](const std::string& key) { return ArgumentError("打印请求的 \"" + key + "\" 无效"); };

    GeneratePdfRequest request;
    if (const Json* ids = field("fileIds")) {
        if (!ids->is_array()) throw invalid("fileIds");
        for (const auto& id : *ids) {
            if (!id.is_string()) throw invalid("fileIds");
            request.FileIDs.push_back(id.get<std::string>());
        }
    }
    readLayoutSettings(object, request.options, invalid);
    if (const Json* groups = field("fileGroups")) {
        if (!groups->is_array()) throw invalid("fileGroups");
        for (const auto& group : *groups) request.FileGroups.push_back(groupArg(&group, "fileGroups", invalid));
    }
    if (const Json* divider = field("showDivider")) {
        if (!divider->is_boolean()) throw invalid("showDivider");
        request.options.ShowDivider = divider->get<bool>();
    }
    if (const Json* scale = field("contentScale")) {
        if (!scale->is_number()) throw invalid("contentScale");
        request.options.ContentScale = scale->get<double>();
    }
    if (const Json* summary = field("summarySheet")) {
        if (!summary->is_boolean()) throw invalid("summarySheet");
        request.SummarySheet = summary->get<bool>();
    }
    if (const Json* byCategory = field("summaryByCategory")) {
        if (!byCategory->is_boolean()) throw invalid("summaryByCategory");
        request.SummaryByCategory = byCategory->get<bool>();
    }
    if (request.SummarySheet) {
        // Listed as printed: grouped when laid out by kind.
        std::vector<std::string> printed;
        for (std::size_t i : printOrder(request).order) printed.push_back(request.FileIDs[i]);
        request.SummaryRows = summaryRows(printed, field("invoices"));
    }
    return request;
}

// The summary the preview shows lives in the file cache under an id of its
// own, so that the page reads its bytes from the app scheme like an
// invoice's; each new one replaces the one before.
constexpr const char* kSummaryPreviewPrefix = "summary-preview-";
std::atomic<unsigned long long> summaryPreviews{0};
std::mutex summaryPreviewMutex;
unsigned long long lastSummaryPreview = 0;  // the newest one kept

OperationResult renderSummaryPreview(App& app, const Json& args) {
    auto request = requestArg(args, 0);
    request.SummarySheet = true;
    std::vector<std::string> printed;
    for (std::size_t i : printOrder(request).order) printed.push_back(request.FileIDs[i]);
    auto rows = summaryRows(printed, [&]() -> const Json* {
        const Json& object = objectArg(args, 0);
        auto it = object.find("invoices");
        return it == object.end() ? nullptr : &*it;
    }());
    auto pdf = compose::renderSummaryPdf(rows, platform::localTime(std::time(nullptr)), request.SummaryByCategory);
    if (!pdf) return OperationResult::failure(pdf.error());
    auto idOf = [](unsigned long long n) { return kSummaryPreviewPrefix + std::to_string(n); };
    unsigned long long number = ++summaryPreviews;
    {
        // Calls may finish out of order: only the newest summary stays.
        std::lock_guard lock(summaryPreviewMutex);
        if (number > lastSummaryPreview) {
            app.files().set(idOf(number), "报销汇总表.pdf", "application/pdf", std::move(*pdf));
            if (lastSummaryPreview != 0) app.files().erase({idOf(lastSummaryPreview)});
            lastSummaryPreview = number;
        }
    }
    std::string id = idOf(number);
    return OperationResult::success(Json{{"fileId", id}, {"sheets", compose::summarySheetCount(compose::summaryLines(rows, request.SummaryByCategory).size())}});
}

FileLookup cacheLookup(App& app) {
    return [&app](const std::string& id) { return app.files().get(id); };
}

}  // namespace

void registerComposeOperations(OperationTable& table) {
    // Both record the recognised invoices they delivered in the print
    // ledger, after the output succeeded (the PDF saved, the printer took
    // the job) and never instead of it.
    table.add("GeneratePdfFile", [](App& app, const Json& args) {
        auto request = requestArg(args, 0);
        auto invoices = requestedInvoices(objectArg(args, 0));
        auto saved = generatePdfFile(request, cacheLookup(app), systemOutputPlaces(app));
        if (!saved) return OperationResult::failure(saved.error());
        recordOutput(app, request.FileIDs, invoices, LedgerAction::Download, *saved);
        return OperationResult::success(*saved);
    });
    table.add("PrintPdfFile", [](App& app, const Json& args) {
        auto request = requestArg(args, 0);
        auto invoices = requestedInvoices(objectArg(args, 0));
        return printThroughHost(app, request, cacheLookup(app), invoices, systemOutputPlaces(app));
    });
    // Opens the composed PDF in the user's PDF application. Nothing is
    // printed here, so nothing goes into the print ledger.
    table.add("OpenPdfInViewer", [](App& app, const Json& args) {
        auto opened = openInPdfViewer(requestArg(args, 0), cacheLookup(app), systemOutputPlaces(app), systemPdfViewer());
        if (!opened) return OperationResult::failure(opened.error());
        return OperationResult::success();
    });
    table.add("SaveGeneratedFile", [](App& app, const Json& args) {
        std::string name = stringArg(args, 0);
        auto bytes = base64Decode(stringArg(args, 1));
        if (!bytes) throw ArgumentError("第 2 个参数应为 Base64 文本");
        // The third argument, the kind of file ("xlsx"), does not change anything.
        auto saved = saveGeneratedFile(name, *bytes, systemOutputPlaces(app));
        if (!saved) return OperationResult::failure(saved.error());
        return OperationResult::success(*saved);
    });
    table.add("GetSheetLayout", [](App&, const Json& args) { return OperationResult::success(sheetLayout(args)); });
    // The summary sheets of this request as the outputs would lead with them,
    // for the preview: {"fileId": <its bytes in the file cache>, "sheets": n}.
    table.add("RenderSummarySheets", renderSummaryPreview);
    // Kept for the page's complete set of calls; printing goes through PrintPdfFile.
    table.add("PrintPreviewWindow", [](App&, const Json&) { return OperationResult::success(); });
}

}  // namespace xh
