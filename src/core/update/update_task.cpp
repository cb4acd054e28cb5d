#include "update/update_task.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "platform/update_support.h"
#include "update/apply.h"
#include "update/download.h"

namespace xh {
namespace {

void emitProgress(const UpdateEvents& events, int percentage, const std::string& message) {
    Json payload = Json::object();
    payload["percentage"] = percentage;
    payload["message"] = message;
    events("app:update:progress", payload);
}

// Removes the working directory and everything in it when the task ends.
struct WorkDirGuard {
    std::string path;
    ~WorkDirGuard() {
        std::error_code ignored;
        std::filesystem::remove_all(toPath(path), ignored);
    }
};

}  // namespace

UpdateEnvironment UpdateEnvironment::current() {
    UpdateEnvironment env;
    env.executablePath = platform::executablePath();
    env.tempDir = platform::tempDir();
    env.startProcess = platform::startDetachedProcess;
    env.exitProcess = [] { platform::exitProcessNow(0); };
    return env;
}

Result<std::string> createUpdateWorkDir(const std::string& tempDir) {
    namespace fs = std::filesystem;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint32_t number = 0;
        try {
            platform::secureRandom(reinterpret_cast<std::uint8_t*>(&number), sizeof number);
        } catch (const std::exception&) {
            // The name only has to be unused; the exclusive creation below checks that.
            number = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + attempt;
        }
        fs::path dir = toPath(tempDir) / ("xh_update_" + std::to_string(number));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) {
            // Nobody else may swap the package between its check and its installation.
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            return fromPath(dir);
        }
        if (ec) return Error{"mkdir " + fromPath(dir) + ": " + ec.message()};
    }
    return Error{"mkdir " + tempDir + ": 无法生成不重复的目录名"};
}

void emitUpdateFailed(const UpdateEvents& events, const std::string& message) {
    log::error("更新失败: " + message);
    Json payload = Json::object();
    payload["message"] = message;
    events("app:update:failed", payload);
}

namespace {

// Download, verification and installation in the working directory. Gives
// the failure text, or nothing once the process has been told to end.
std::optional<std::string> runUpdateSteps(const UpdateEvents& events, const UpdateOffer& offer,
                                          const std::string& workDir, const UpdateEnvironment& env) {
    emitProgress(events, 5, "正在下载更新包");
    auto package = downloadUpdateFile(offer.downloadUrl, workDir, [&events](std::int64_t got, std::int64_t total) {
        if (auto payload = downloadProgressPayload(got, total)) events("app:update:progress", *payload);
    }, offer.policy);
    if (!package) return "下载失败: " + package.error();

    emitProgress(events, 92, "正在校验文件完整性");
    if (auto verified = verifyFileSHA256(*package, offer.sha256); !verified) {
        return "文件校验失败: " + verified.error();
    }

    emitProgress(events, 95, "正在安装更新");
    if (auto installed = applyUpdateWindows(*package, workDir, env); !installed) {
        return "安装失败: " + installed.error();
    }

    emitProgress(events, 100, "更新完成，应用即将重启");
    std::this_thread::sleep_for(env.restartDelay);
    std::error_code ignored;
    std::filesystem::remove_all(toPath(workDir), ignored);
    env.exitProcess();
    return std::nullopt;
}

}  // namespace

void performAppUpdate(const UpdateEvents& events, const UpdateOffer& offer, const UpdateEnvironment& env) {
    log::info("开始更新: " + offer.downloadUrl);
    auto workDir = createUpdateWorkDir(env.tempDir);
    if (!workDir) {
        emitUpdateFailed(events, "创建临时目录失败: " + workDir.error());
        return;
    }
    std::optional<std::string> failure;
    {
        WorkDirGuard guard{*workDir};
        failure = runUpdateSteps(events, offer, *workDir, env);
    }
    // The page hears of a failure only once nothing of the attempt is left.
    if (failure) emitUpdateFailed(events, *failure);
}

}  // namespace xh
