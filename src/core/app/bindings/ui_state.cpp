#include "app/bindings/ui_state.h"

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "compose/export_names.h"

namespace xh {
namespace {
constexpr const char* kKey = "queueDragGuideDone";
constexpr const char* kSummaryKey = "summarySheet";
constexpr const char* kTemplateKey = "exportTemplate";
// Longer than any name a file system keeps; a longer text is not a template.
constexpr std::size_t kMaxTemplateBytes = 1000;

// Matches the key exactly, or else without regard to ASCII case.
const Json* findKey(const Json& object, const char* key = kKey) {
    auto exact = object.find(key);
    if (exact != object.end()) return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalsIgnoringAsciiCase(it.key(), key)) return &it.value();
    }
    return nullptr;
}

// A flag of the record: only a real boolean counts, anything else is false.
bool loadFlag(const std::string& configDir, const char* key) {
    auto path = uiStatePath(configDir);
    if (!path) return false;
    auto content = readWholeFile(*path);
    if (!content) return false;
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    const Json* value = findKey(parsed, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}
// The stored value under the key, or null.
Json loadValue(const std::string& configDir, const char* key) {
    auto path = uiStatePath(configDir);
    if (!path) return Json();
    auto content = readWholeFile(*path);
    if (!content) return Json();
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json();
    const Json* value = findKey(parsed, key);
    return value ? *value : Json();
}

// Each save writes the whole record; a chosen file-name template goes along.
void keepTemplate(Json& record, const std::string& configDir) {
    Json stored = loadValue(configDir, kTemplateKey);
    if (stored.is_string() && !stored.get<std::string>().empty()) record[kTemplateKey] = stored;
}
}  // namespace

Result<std::string> uiStatePath(const std::string& configDir) {
    if (auto made = makeDirectories(configDir); !made) return wrapError("创建配置目录失败", made.error());
    return fromPath(toPath(configDir) / "ui_state.json");
}

bool loadUIState(const std::string& configDir) { return loadFlag(configDir, kKey); }

Status saveUIState(const std::string& configDir, bool queueDragGuideDone) {
    bool summary = loadFlag(configDir, kSummaryKey);
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    Json record = Json::object();
    record[kKey] = queueDragGuideDone;
    if (summary) record[kSummaryKey] = true;
    keepTemplate(record, configDir);
    return writeWholeFile(*path, record.dump(2));
}

bool loadSummarySheetChoice(const std::string& configDir) { return loadFlag(configDir, kSummaryKey); }

Status saveSummarySheetChoice(const std::string& configDir, bool on) {
    bool guideDone = loadFlag(configDir, kKey);
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    Json record = Json::object();
    if (guideDone) record[kKey] = true;
    record[kSummaryKey] = on;
    keepTemplate(record, configDir);
    return writeWholeFile(*path, record.dump(2));
}

std::string loadExportTemplate(const std::string& configDir) {
    Json stored = loadValue(configDir, kTemplateKey);
    if (!stored.is_string() || stored.get<std::string>().empty() || stored.get<std::string>().size() > kMaxTemplateBytes)
        return compose::kDefaultExportTemplate;
    return stored.get<std::string>();
}

Status saveExportTemplate(const std::string& configDir, const std::string& tmpl) {
    bool guideDone = loadFlag(configDir, kKey);
    bool summary = loadFlag(configDir, kSummaryKey);
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    Json record = Json::object();
    if (guideDone) record[kKey] = true;
    if (summary) record[kSummaryKey] = true;
    // The default is not stored, so a later default of the program applies.
    if (!tmpl.empty() && tmpl != compose::kDefaultExportTemplate) record[kTemplateKey] = tmpl;
    return writeWholeFile(*path, record.dump(2));
}

void registerUiStateOperations(OperationTable& table) {
    table.add("IsQueueDragGuideDone",
              [](App& app, const Json&) { return OperationResult::success(loadUIState(app.configDir())); });
    table.add("MarkQueueDragGuideDone", [](App& app, const Json&) {
        auto saved = saveUIState(app.configDir(), true);
        if (!saved) {
            log::error(saved.error());
            return OperationResult::failure(saved.error());
        }
        return OperationResult::success();
    });
    table.add("IsSummarySheetOn",
              [](App& app, const Json&) { return OperationResult::success(loadSummarySheetChoice(app.configDir())); });
    table.add("SetSummarySheetOn", [](App& app, const Json& args) {
        if (!args.is_array() || args.empty() || !args[0].is_boolean()) throw ArgumentError("第 1 个参数应为 true 或 false");
        auto saved = saveSummarySheetChoice(app.configDir(), args[0].get<bool>());
        if (!saved) {
            log::error(saved.error());
            return OperationResult::failure(saved.error());
        }
        return OperationResult::success();
    });
    table.add("GetExportNameTemplate",
              [](App& app, const Json&) { return OperationResult::success(loadExportTemplate(app.configDir())); });
    table.add("SetExportNameTemplate", [](App& app, const Json& args) {
        std::string tmpl = trimUnicodeSpace(stringArg(args, 0));
        if (tmpl.size() > kMaxTemplateBytes) throw ArgumentError("文件命名规则过长");
        auto saved = saveExportTemplate(app.configDir(), tmpl);
        if (!saved) {
            log::error(saved.error());
            return OperationResult::failure(saved.error());
        }
        return OperationResult::success(loadExportTemplate(app.configDir()));
    });
}

}  // namespace xh
