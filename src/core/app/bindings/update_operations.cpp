// The bound operations of the update: the check with the vendor service and
// the update itself, which runs on a thread of its own.
//
// The update installs only what the service offered in the backend's own
// check: CheckAppUpdate keeps the offer (address, version, digest) here, and
// StartAppUpdate takes no arguments at all, so a page that was tricked into
// calling it can at most install the release the service announced.
#include <memory>
#include <mutex>
#include <optional>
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

inline constexpr const char* kArgumentsRefused = "启动更新不接受参数，只会安装检查更新时服务提供的版本";
inline constexpr const char* kNoOffer = "没有可安装的更新，请先检查更新";
inline constexpr const char* kAlreadyRunning = "更新正在进行中";

// The latest offer of this application's own check, and whether an update runs.
class OfferBook {
public:
    void remember(std::optional<UpdateOffer> offer) {
        std::lock_guard lock(mutex_);
        offer_ = std::move(offer);
    }
    // The offer to install, marking the update as running; an error text otherwise.
    Result<UpdateOffer> begin() {
        std::lock_guard lock(mutex_);
        if (!offer_) return Error{kNoOffer};
        if (running_) return Error{kAlreadyRunning};
        running_ = true;
        return *offer_;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        running_ = false;
    }

private:
    std::mutex mutex_;
    std::optional<UpdateOffer> offer_;
    bool running_ = false;
};

OperationResult checkAppUpdate(OfferBook& book, App& app, const Json&) {
    auto client = app.apiClient();
    if (!client) return OperationResult::failure(kClientNotReady);
    auto state = readClientState(app);
    if (!state) return OperationResult::failure(state.error());
    // The real system and architecture: a Linux build must never be
    // offered a Windows executable.
    auto result = client->checkAppUpdate(state->deviceId, platform::platformName(), platform::architectureName());
    if (!result) return OperationResult::failure(result.error());
    std::optional<UpdateOffer> offer;
    if (result->hasUpdate && !result->downloadUrl.empty()) {
        offer = UpdateOffer{result->latestVersion, result->downloadUrl, result->sha256, {}};
        // Plain http only where the service itself is reached that way: a
        // build made for the tests' loopback service (the build refuses any
        // other http service address).
        offer->policy.allowLoopbackHttp = isLoopbackHttpUrl(client->config().serverURL);
    }
    // A later answer replaces the earlier one, also when it offers nothing.
    book.remember(std::move(offer));
    return OperationResult::success(result->toJson());
}

OperationResult startAppUpdate(const std::shared_ptr<OfferBook>& book, App& app, const Json& args) {
    if (args.is_array() ? !args.empty() : !args.is_null()) return OperationResult::failure(kArgumentsRefused);
    auto ctx = app.ctx();
    if (!ctx) {
        log::error("StartAppUpdate: 应用上下文未初始化");
        return OperationResult::failure("应用尚未就绪，请稍后重试");
    }
    auto offer = book->begin();
    if (!offer) return OperationResult::failure(offer.error());
    log::info("开始更新应用: " + offer->version);
    UpdateEvents toPage = [ctx, book](const std::string& name, const Json& payload) {
        // The page may try again as soon as it hears of the failure.
        if (name == "app:update:failed") book->finish();
        ctx->emitEvent(name, payload);
    };
    UpdateEnvironment env = UpdateEnvironment::current();
    env.startProcess = [ctx, start = env.startProcess](const std::string& program, const std::string& folder) {
        ctx->yieldToNewVersion();
        return start(program, folder);
    };
    std::thread([toPage, offer = *offer, env = std::move(env)] {
        // Nothing may escape a background thread: it would end the program.
        try {
            performAppUpdate(toPage, offer, env);
        } catch (const std::exception& e) {
            emitUpdateFailed(toPage, std::string("更新出现异常: ") + e.what());
        }
    }).detach();
    return OperationResult::success();
}

}  // namespace

void registerUpdateOperations(OperationTable& table) {
    // One book per table, and so per application object.
    auto book = std::make_shared<OfferBook>();
    table.add("CheckAppUpdate", [book](App& app, const Json& args) { return checkAppUpdate(*book, app, args); });
    table.add("StartAppUpdate", [book](App& app, const Json& args) { return startAppUpdate(book, app, args); });
}

}  // namespace xh
