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
#include "update/update_environment.h"

namespace xh {

// Where the task's events go (the application hands them to the page).
using UpdateEvents = std::function<void(const std::string& name, const Json& payload)>;

// Runs the whole task on the calling thread. The working directory
// "xh_update_<random>" is removed on every way out.
void performAppUpdate(const UpdateEvents& events, const std::string& url, const std::string& expectedSha256,
                      const UpdateEnvironment& env);

// Logs "更新失败: <message>" and emits the failed event.
void emitUpdateFailed(const UpdateEvents& events, const std::string& message);

// Makes "xh_update_<random decimal>" in `tempDir`, readable by this user only.
Result<std::string> createUpdateWorkDir(const std::string& tempDir);

}  // namespace xh
