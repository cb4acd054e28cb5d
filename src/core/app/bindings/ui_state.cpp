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

// Matches the key exactly, or else without regard to ASCII case.
const Json* findKey(const Json& object) {
    auto exact = object.find(kKey);
    if (exact != object.end()) return &*exact;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (equalsIgnoringAsciiCase(it.key(), kKey)) return &it.value();
    }
    return nullptr;
}
}  // namespace

Result<std::string> uiStatePath(const std::string& configDir) {
    if (auto made = makeDirectories(configDir); !made) return wrapError("创建配置目录失败", made.error());
    return fromPath(toPath(configDir) / "ui_state.json");
}

bool loadUIState(const std::string& configDir) {
    auto path = uiStatePath(configDir);
    if (!path) return false;
    auto content = readWholeFile(*path);
    if (!content) return false;
    Json parsed = Json::parse(*content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    const Json* value = findKey(parsed);
    if (value == nullptr || value->is_null()) return false;
    if (!value->is_boolean()) return false;
    return value->get<bool>();
}

Status saveUIState(const std::string& configDir, bool queueDragGuideDone) {
    auto path = uiStatePath(configDir);
    if (!path) return Error{path.error()};
    Json record = Json::object();
    record[kKey] = queueDragGuideDone;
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
}

}  // namespace xh
