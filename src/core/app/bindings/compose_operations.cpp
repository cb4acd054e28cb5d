// The bound operations that deliver composed invoices and page-made files.
#include "app/app.h"
#include "app/bindings/bindings.h"
#include "app/bindings/history_operations.h"
#include "app/bindings/output_places.h"
#include "base/base64.h"

namespace xh {
namespace {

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
    return request;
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
    table.add("SaveGeneratedFile", [](App& app, const Json& args) {
        std::string name = stringArg(args, 0);
        auto bytes = base64Decode(stringArg(args, 1));
        if (!bytes) throw ArgumentError("第 2 个参数应为 Base64 文本");
        // The third argument, the kind of file ("xlsx"), does not change anything.
        auto saved = saveGeneratedFile(name, *bytes, systemOutputPlaces(app));
        if (!saved) return OperationResult::failure(saved.error());
        return OperationResult::success(*saved);
    });
    // Kept for the page's complete set of calls; printing goes through PrintPdfFile.
    table.add("PrintPreviewWindow", [](App&, const Json&) { return OperationResult::success(); });
}

}  // namespace xh
