// The bound operations that deliver composed invoices and page-made files.
#include <cmath>
#include <map>
#include <set>

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "app/bindings/history_operations.h"
#include "app/bindings/output_places.h"
#include "base/base64.h"
#include "compose/sheet_geometry.h"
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
    auto invalid = [](const std::string& key) { return ArgumentError("打印请求的 \"" + key + "\" 无效"); };

    GeneratePdfRequest request;
    if (const Json* ids = field("fileIds")) {
        if (!ids->is_array()) throw invalid("fileIds");
        for (const auto& id : *ids) {
            if (!id.is_string()) throw invalid("fileIds");
            request.FileIDs.push_back(id.get<std::string>());
        }
    }
    if (const Json* mode = field("layoutMode")) {
        if (!mode->is_string()) throw invalid("layoutMode");
        request.options.Layout = parseLayoutMode(mode->get<std::string>());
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
    if (request.SummarySheet) request.SummaryRows = summaryRows(request.FileIDs, field("invoices"));
    return request;
}

// More pages than any queue holds; a longer list is a malformed call, not a preview.
constexpr std::size_t kMaxLayoutPages = 100000;

Json rectJson(const compose::Rect& r) {
    return Json{{"x", r.x0}, {"y", r.y0}, {"width", r.width()}, {"height", r.height()}};
}

// The sheets the composer would make for pages of these shapes, in points
// with the origin at the sheet's lower left: what the preview draws.
Json sheetLayout(const Json& args) {
    const Json& object = objectArg(args, 0);
    auto invalid = [](const std::string& key) { return ArgumentError("排版请求的 \"" + key + "\" 无效"); };
    auto number = [](const Json& value, double fallback) { return value.is_number() ? value.get<double>() : fallback; };

    LayoutMode layout = LayoutMode::Single;
    if (auto it = object.find("layoutMode"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) throw invalid("layoutMode");
        layout = parseLayoutMode(it->get<std::string>());
    }
    bool dividers = false;
    if (auto it = object.find("showDivider"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) throw invalid("showDivider");
        dividers = it->get<bool>();
    }
    double contentScale = 0;
    if (auto it = object.find("contentScale"); it != object.end() && !it->is_null()) {
        if (!it->is_number()) throw invalid("contentScale");
        contentScale = it->get<double>();
    }
    std::vector<compose::PageShape> shapes;
    if (auto it = object.find("pages"); it != object.end() && !it->is_null()) {
        if (!it->is_array() || it->size() > kMaxLayoutPages) throw invalid("pages");
        shapes.reserve(it->size());
        for (const auto& page : *it) {
            if (!page.is_object()) throw invalid("pages");
            // A size that is missing, not a number or not finite is unknown: that
            // page takes its cell, which stays blank.
            compose::PageShape shape;
            shape.width = number(page.value("width", Json()), 0);
            shape.height = number(page.value("height", Json()), 0);
            if (!std::isfinite(shape.width) || !std::isfinite(shape.height)) shape.width = shape.height = 0;
            const Json rotate = page.value("rotation", Json());
            shape.rotate = rotate.is_number_integer() ? rotate.get<long long>() : 0;
            shapes.push_back(shape);
        }
    }

    // The summary's sheets come first; the page says how many rows it will hold.
    std::size_t summarySheets = 0;
    if (auto it = object.find("summaryRows"); it != object.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<long long>() < 0 ||
            it->get<long long>() > static_cast<long long>(kMaxLayoutPages))
            throw invalid("summaryRows");
        summarySheets = compose::summarySheetCount(static_cast<std::size_t>(it->get<long long>()));
    }

    auto size = compose::sheetSize(layout);
    Json placements = Json::array();
    for (const auto& p : compose::planPlacements(layout, contentScale, shapes)) {
        Json entry{{"sheet", p.sheet}, {"cell", p.cell}};
        if (p.placed) {
            entry["box"] = rectJson(p.box);
            entry["turn"] = p.turned ? 90 : 0;
            entry["scale"] = p.scale;
            entry["content"] = rectJson(p.content);
        } else {
            entry["box"] = nullptr;
        }
        placements.push_back(std::move(entry));
    }
    Json lines = Json::array();
    if (dividers) {
        for (const auto& l : compose::dividerLines(layout, size.width, size.height)) {
            lines.push_back(Json::array({l.x0, l.y0, l.x1, l.y1}));
        }
    }
    return Json{{"layoutMode", layoutModeName(layout)},
                {"sheetWidth", size.width},
                {"sheetHeight", size.height},
                {"cellsPerSheet", size.cells},
                {"sheetCount", (shapes.size() + size.cells - 1) / size.cells},
                {"summarySheets", summarySheets},
                {"dividers", std::move(lines)},
                {"placements", std::move(placements)}};
}

FileLookup cacheLookup(App& app) {
    return [&app](const std::string& id) { return app.files().get(id); };
}

}  // namespace

void registerComposeOperations(OperationTable& table) {
    // Both record the recognised invoices they delivered in the print
    // ledger, after the output succeeded and never instead of it.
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
        auto printed = printPdfFile(request, cacheLookup(app), systemOutputPlaces(app));
        if (!printed) return OperationResult::failure(printed.error());
        recordOutput(app, request.FileIDs, invoices, LedgerAction::Print, *printed);
        return OperationResult::success();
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
    // Kept for the page's complete set of calls; printing goes through PrintPdfFile.
    table.add("PrintPreviewWindow", [](App&, const Json&) { return OperationResult::success(); });
}

}  // namespace xh
