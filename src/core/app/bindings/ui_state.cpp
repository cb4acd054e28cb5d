#include "app/bindings/ui_state.h"

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "base/fileio.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

namespace xh {
namespace {
constexpr const char* kKey = "queueDragGuideDone";
constexpr const char* kSummaryKey = "summarySheet";
constexpr const char* kKindLayoutsKey = "kindLayouts";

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

// The per-kind layouts as stored, an object, or null when there are none:
// every rewrite of the record keeps them.
Json storedKindLayouts(const std::string& configDir) {
    auto path = uiStatePath(configDir);
    if (!path) return nullptr;
    auto content = readWholeFile(*path);
    if (!content) return nullptr;
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
    const Json* value = findKey(parsed, kKindLayoutsKey);
    return value != nullptr && value->is_object() ? *value : Json(nullptr);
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
    bool summary = loadFlag(configDir, kSummaryKey);
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    Json record = Json::object();
    record[kKey] = queueDragGuideDone;
    if (summary) record[kSummaryKey] = true;
    if (Json kinds = storedKindLayouts(configDir); !kinds.is_null()) record[kKindLayoutsKey] = std::move(kinds);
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
    if (Json kinds = storedKindLayouts(configDir); !kinds.is_null()) record[kKindLayoutsKey] = std::move(kinds);
    return writeWholeFile(*path, record.dump(2));
}

KindLayouts loadKindLayouts(const std::string& configDir) {
    KindLayouts layouts;
    Json stored = storedKindLayouts(configDir);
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
    bool guideDone = loadFlag(configDir, kKey);
    bool summary = loadFlag(configDir, kSummaryKey);
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    Json record = Json::object();
    if (guideDone) record[kKey] = true;
    if (summary) record[kSummaryKey] = true;
    record[kKindLayoutsKey] = kindLayoutsJson(layouts);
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
        auto saved = saveKindLayouts(app.configDir(), layouts);
        if (!saved) {
            log::error(saved.error());
            return OperationResult::failure(saved.error());
        }
        return OperationResult::success();
    });
}

}  // namespace xh
