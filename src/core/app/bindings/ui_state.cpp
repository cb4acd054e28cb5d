#include "app/bindings/ui_state.h"

#include <string_view>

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
constexpr const char* kSummaryByCategoryKey = "summaryByCategory";
constexpr const char* kKindLayoutsKey = "kindLayouts";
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

// The stored record, or an empty one when there is none or it is unreadable.
Json loadRecord(const std::string& configDir) {
    auto path = uiStatePath(configDir);
    if (!path) return Json::object();
    auto content = readWholeFile(*path);
    if (!content) return Json::object();
    Json parsed = Json::parse(*content, nullptr, false);
    return parsed.is_discarded() || !parsed.is_object() ? Json::object() : parsed;
}

// The stored value under the key, or null.
Json loadValue(const std::string& configDir, const char* key) {
    Json record = loadRecord(configDir);
    const Json* value = findKey(record, key);
    return value ? *value : Json();
}

// A flag of the record: only a real boolean counts, anything else is false.
bool loadFlag(const std::string& configDir, const char* key) {
    Json value = loadValue(configDir, key);
    return value.is_boolean() && value.get<bool>();
}

// Writes the record with one choice changed and the program's other choices
// kept as stored, under their exact names; anything else in the file is not
// the program's and is dropped. A null value takes the choice out.
Status saveValue(const std::string& configDir, const char* key, Json value) {
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    const Json stored = loadRecord(configDir);
    Json record = Json::object();
    for (const char* known : {kKey, kSummaryKey, kSummaryByCategoryKey, kKindLayoutsKey, kTemplateKey}) {
        if (std::string_view(known) == key) {
            if (!value.is_null()) record[known] = std::move(value);
        } else if (const Json* kept = findKey(stored, known)) {
            record[known] = *kept;
        }
    }
    return writeWholeFile(*path, record.dump(2));
}

Json kindLayoutsJson(const KindLayouts& layouts) {
    Json object = Json::object();
    for (std::size_t g = 0; g < kKindGroupCount; ++g) {
        auto group = static_cast<KindGroup>(g);
        object[kindGroupName(group)] = layoutModeName(layouts.of(group));
    }
    return object;
}
}  // namespace

Result<std::string> uiStatePath(const std::string& configDir) {
    if (auto made = makeDirectories(configDir); !made) return wrapError("创建配置目录失败", made.error());
    return fromPath(toPath(configDir) / "ui_state.json");
}

bool loadUIState(const std::string& configDir) { return loadFlag(configDir, kKey); }

Status saveUIState(const std::string& configDir, bool queueDragGuideDone) {
    return saveValue(configDir, kKey, queueDragGuideDone);
}

bool loadSummarySheetChoice(const std::string& configDir) { return loadFlag(configDir, kSummaryKey); }

Status saveSummarySheetChoice(const std::string& configDir, bool on) { return saveValue(configDir, kSummaryKey, on); }

bool loadSummaryByCategoryChoice(const std::string& configDir) { return loadFlag(configDir, kSummaryByCategoryKey); }

Status saveSummaryByCategoryChoice(const std::string& configDir, bool on) {
    return saveValue(configDir, kSummaryByCategoryKey, on);
}

KindLayouts loadKindLayouts(const std::string& configDir) {
    KindLayouts layouts;
    Json stored = loadValue(configDir, kKindLayoutsKey);
    if (!stored.is_object()) return layouts;
    for (const auto& [name, mode] : stored.items()) {
        auto group = parseKindGroup(name);
        if (group && mode.is_string() && isLayoutModeName(mode.get<std::string>())) {
            layouts.set(*group, parseLayoutMode(mode.get<std::string>()));
        }
    }
    return layouts;
}

Status saveKindLayouts(const std::string& configDir, const KindLayouts& layouts) {
    return saveValue(configDir, kKindLayoutsKey, kindLayoutsJson(layouts));
}

std::string loadExportTemplate(const std::string& configDir) {
    Json stored = loadValue(configDir, kTemplateKey);
    if (!stored.is_string() || stored.get<std::string>().empty() || stored.get<std::string>().size() > kMaxTemplateBytes)
        return compose::kDefaultExportTemplate;
    return stored.get<std::string>();
}

Status saveExportTemplate(const std::string& configDir, const std::string& tmpl) {
    // The default is not stored, so a later default of the program applies.
    bool chosen = !tmpl.empty() && tmpl != compose::kDefaultExportTemplate;
    return saveValue(configDir, kTemplateKey, chosen ? Json(tmpl) : Json());
}

namespace {
// A save's answer to the page; a failure is also logged, as the page only
// shows it in passing.
OperationResult answerOf(const Status& saved, Json value = nullptr) {
    if (!saved) {
        log::error(saved.error());
        return OperationResult::failure(saved.error());
    }
    return OperationResult::success(std::move(value));
}
}  // namespace

void registerUiStateOperations(OperationTable& table) {
    table.add("IsQueueDragGuideDone",
              [](App& app, const Json&) { return OperationResult::success(loadUIState(app.configDir())); });
    table.add("MarkQueueDragGuideDone", [](App& app, const Json&) {
        return answerOf(saveUIState(app.configDir(), true));
    });
    table.add("IsSummarySheetOn",
              [](App& app, const Json&) { return OperationResult::success(loadSummarySheetChoice(app.configDir())); });
    table.add("SetSummarySheetOn", [](App& app, const Json& args) {
        if (!args.is_array() || args.empty() || !args[0].is_boolean()) throw ArgumentError("第 1 个参数应为 true 或 false");
        return answerOf(saveSummarySheetChoice(app.configDir(), args[0].get<bool>()));
    });
    // 按费用类别汇总: the summary's rows grouped by category with subtotals.
    table.add("IsSummaryByCategoryOn", [](App& app, const Json&) {
        return OperationResult::success(loadSummaryByCategoryChoice(app.configDir()));
    });
    table.add("SetSummaryByCategoryOn", [](App& app, const Json& args) {
        if (!args.is_array() || args.empty() || !args[0].is_boolean()) throw ArgumentError("第 1 个参数应为 true 或 false");
        return answerOf(saveSummaryByCategoryChoice(app.configDir(), args[0].get<bool>()));
    });
    // 按种类分组's layout of each group: {"invoices": "dual", "railway": "quad", ...}.
    table.add("GetKindLayouts", [](App& app, const Json&) {
        return OperationResult::success(kindLayoutsJson(loadKindLayouts(app.configDir())));
    });
    table.add("SetKindLayouts", [](App& app, const Json& args) {
        const Json& choice = objectArg(args, 0);
        // Groups left out keep what was stored; unknown names and layouts are refused.
        KindLayouts layouts = loadKindLayouts(app.configDir());
        for (const auto& [name, mode] : choice.items()) {
            auto group = parseKindGroup(name);
            if (!group || !mode.is_string() || !isLayoutModeName(mode.get<std::string>())) {
                throw ArgumentError("排版设置 \"" + name + "\" 无效");
            }
            layouts.set(*group, parseLayoutMode(mode.get<std::string>()));
        }
        return answerOf(saveKindLayouts(app.configDir(), layouts));
    });
    table.add("GetExportNameTemplate",
              [](App& app, const Json&) { return OperationResult::success(loadExportTemplate(app.configDir())); });
    table.add("SetExportNameTemplate", [](App& app, const Json& args) {
        std::string tmpl = trimUnicodeSpace(stringArg(args, 0));
        if (tmpl.size() > kMaxTemplateBytes) throw ArgumentError("文件命名规则过长");
        auto saved = saveExportTemplate(app.configDir(), tmpl);
        // The template as it now stands: the default again for a cleared one.
        return answerOf(saved, loadExportTemplate(app.configDir()));
    });
}

}  // namespace xh
