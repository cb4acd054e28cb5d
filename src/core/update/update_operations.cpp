// Bound operations of the vendor service: the update check, the update
// itself and the feature wish.
#include <thread>

#include "app/app.h"
#include "app/log.h"
#include "client/api_client.h"
#include "client/client_state.h"
#include "platform/update_support.h"
#include "update/update_task.h"

namespace xh {
namespace {

constexpr const char* kClientNotReady = "服务客户端未初始化，请稍后重试";

Result<ClientState> readClientState(App& app) {
    auto state = loadOrCreateClientState(app.configDir());
    if (!state) return wrapError("读取客户端状态失败", state.error());
    return state;
}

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
    std::thread([ctx, url, sha256] {
        // Nothing may escape a background thread: it would end the program.
        try {
            performAppUpdate(ctx, url, sha256, UpdateEnvironment::current());
        } catch (const std::exception& e) {
            emitUpdateFailed(*ctx, std::string("更新出现异常: ") + e.what());
        }
    }).detach();
    return OperationResult::success();
}

OperationResult submitWish(App& app, const Json& args) {
    std::string feature = stringArg(args, 0);
    // The phone is optional; a page that leaves it out sends none.
    std::string phone = args.size() > 1 && !args[1].is_null() ? stringArg(args, 1) : std::string();
    auto client = app.apiClient();
    if (!client) return OperationResult::failure(kClientNotReady);
    auto state = readClientState(app);
    if (!state) return OperationResult::failure(state.error());
    if (auto sent = client->submitWish(state->deviceId, feature, phone); !sent) {
        return OperationResult::failure(sent.error());
    }
    return OperationResult::success();
}

}  // namespace

void registerUpdateOperations(OperationTable& table) {
    table.add("CheckAppUpdate", checkAppUpdate);
    table.add("StartAppUpdate", startAppUpdate);
    table.add("SubmitWish", submitWish);
}

}  // namespace xh
