#pragma once
// The background update: download into a fresh working directory, verify
// the SHA-256 digest, install, and end the process once the new version
// runs. Progress and failure reach the page as events:
//   "app:update:progress" {percentage, message}
//   "app:update:failed"   {message}, once, after which the task ends.
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "update/download.h"
#include "update/update_environment.h"

namespace xh {

// Where the task's events go (the application hands them to the page).
using UpdateEvents = std::function<void(const std::string& name, const Json& payload)>;

// A package the vendor service offered in its answer to the update check,
// as the backend received it. Only such an offer is ever installed: the
// page can ask for the update to start, never name what it installs.
struct UpdateOffer {
    std::string version;
    std::string downloadUrl;
    std::string sha256;
    DownloadPolicy policy;  // decided by where the offer came from
};

// Runs the whole task on the calling thread. The working directory
// "xh_update_<random>" is removed on every way out.
void performAppUpdate(const UpdateEvents& events, const UpdateOffer& offer, const UpdateEnvironment& env);

// Logs "更新失败: <message>" and emits the failed event.
void emitUpdateFailed(const UpdateEvents& events, const std::string& message);

// Makes "xh_update_<random decimal>" in `tempDir`, readable by this user only.
Result<std::string> createUpdateWorkDir(const std::string& tempDir);

}  // namespace xh
