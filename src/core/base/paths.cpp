#include "base/paths.h"

namespace xh {

std::string configDir(const DirEnvironment& env) {
    if (!env.userConfigDir || env.userConfigDir->empty()) return kConfigDirName;
    return fromPath(toPath(*env.userConfigDir) / kConfigDirName);
}

std::string downloadDir(const DirEnvironment& env) {
    std::string base;
    if (env.homeDir && !env.homeDir->empty()) {
        base = *env.homeDir;
    } else if (env.workingDir && !env.workingDir->empty()) {
        base = *env.workingDir;
    } else {
        base = ".";
    }
    return fromPath(toPath(base) / "Downloads" / toPath(kDownloadDirName));
}

}  // namespace xh
