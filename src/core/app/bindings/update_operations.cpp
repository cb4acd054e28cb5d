// The bound operations of the update: the check with the vendor service and
// the update itself, which runs on a thread of its own.
#include <thread>

#include "app/app.h"
#include "app/bindings/bindings.h"
#include "app/bindings/service_state.h"
#include "base/log.h"
#include "client/api_client.h"
#include "platform/update_support.h"
#include "update/update_task.h"

namespace xh {
namespace {

OperationResult checkAppUpdate(App& app, const Json&) {
    auto client = app.apiClient();
    if (!client) return OperationResult::failure(kClientNotReady);
    auto state = readClientState(app);
    if (!state) return OperationResult::failure(state.error());
    // The real system and architecture: a Linux build must never be
    // offered a Windows executable.
    auto result = client->checkAppUpdate(state->deviceId, platform::platformName(), platform::architectureName());
    if (!result) return OperationResult::failure(result.error());
    return OperationResult::success(result->toJson());
}

OperationResult startAppUpdate(App& app, const Json& args) {
    std::string url = stringArg(args, 0);
    std::string sha256 = stringArg(args, 1);
    auto ctx = app.ctx();
    if (!ctx) {
        log::error("StartAppUpdate: 应用上下文未初始化");
        return OperationResult::success();
    }
    log::info("开始更新应用: " + url);
    UpdateEvents toPage = [ctx](const std::string& name, const Json& payload) { ctx->emitEvent(name, payload); };
    std::thread([toPage, url, sha256] {
        // Nothing may escape a background thread: it would end the program.
        try {
            performAppUpdate(toPage, url, sha256, UpdateEnvironment::current());
        } catch (const std::exception& e) {
            emitUpdateFailed(toPage, std::string("更新出现异常: ") + e.what());
        }
    }).detach();
    return OperationResult::success();
}

}  // namespace

void registerUpdateOperations(OperationTable& table) {
    table.add("CheckAppUpdate", checkAppUpdate);
    table.add("StartAppUpdate", startAppUpdate);
}

}  // namespace xh
