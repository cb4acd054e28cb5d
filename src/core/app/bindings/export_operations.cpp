// "导出文件": the listed invoices' own files copied into a folder the user
// picks, each named by the user's template.
#include "app/app.h"
#include "app/bindings/bindings.h"
#include "compose/export_files.h"

namespace xh {
namespace {

// More files than any queue holds; a longer list is a malformed call.
constexpr std::size_t kMaxExportFiles = 100000;

// The page's entries: {fileId, name, and the recognition fields it has} in
// list order. The original file comes from the path map, so an OFD goes out
// as the OFD the user dropped, not as its rendered PDF.
std::vector<compose::ExportSource> exportSources(App& app, const Json& entries) {
    if (!entries.is_array() || entries.size() > kMaxExportFiles) throw ArgumentError("第 1 个参数应为文件列表");
    std::vector<compose::ExportSource> sources;
    for (const auto& entry : entries) {
        if (!entry.is_object() || !entry.value("fileId", Json()).is_string()) throw ArgumentError("第 1 个参数应为文件列表");
        compose::ExportSource source;
        std::string id = entry["fileId"].get<std::string>();
        Json name = entry.value("name", Json());
        source.name = name.is_string() ? name.get<std::string>() : id;
        source.path = app.filePathCache().get(id).value_or("");
        source.fields = compose::exportFieldsOf(sources.size() + 1, entry);
        // A file unpacked from an archive has a name of ours on disk; its own
        // name is the entry's, the last part of "<archive> › <folder>/<entry>".
        if (source.fields.original.empty() && app.archiveScratch().holds(source.path)) {
            std::string entryName = source.name;
            if (auto mark = entryName.rfind("\u203A "); mark != std::string::npos) entryName.erase(0, mark + 4);
            if (auto slash = entryName.find_last_of("/\\"); slash != std::string::npos) entryName.erase(0, slash + 1);
            source.fields.original = entryName.substr(0, entryName.rfind('.'));
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

}  // namespace

void registerExportOperations(OperationTable& table) {
    // Answers {"cancelled": true} when the user closes the folder dialog, else
    // {"folder", "exported": [paths], "failed": [{"name", "error"}]}.
    table.add("ExportRenamedFiles", [](App& app, const Json& args) {
        const Json& entries = args.is_array() && !args.empty() ? args[0] : Json();
        auto sources = exportSources(app, entries);
        std::string nameTemplate = args.is_array() && args.size() > 1 && args[1].is_string()
                                       ? args[1].get<std::string>()
                                       : compose::kDefaultExportTemplate;
        if (sources.empty()) return OperationResult::failure("没有可导出的文件");
        auto ctx = app.ctx();
        if (!ctx) return OperationResult::failure("应用上下文未初始化");
        auto folder = ctx->chooseFolderDialog("选择导出文件夹");
        if (!folder) return OperationResult::failure(wrapError("无法打开选择文件夹对话框", folder.error()).message);
        if (folder->empty()) return OperationResult::success(Json{{"cancelled", true}});

        auto report = compose::exportFiles(*folder, nameTemplate, sources);
        Json failed = Json::array();
        for (const auto& f : report.failed) failed.push_back(Json{{"name", f.name}, {"error", f.error}});
        return OperationResult::success(
            Json{{"folder", *folder}, {"exported", report.written}, {"failed", std::move(failed)}});
    });
}

}  // namespace xh
