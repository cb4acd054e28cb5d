#include "app/version.h"

#include <cstdio>

#include "platform/platform.h"

namespace xh {

std::string formatClockVersion(const std::tm& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%02d.%02d%02d", (t.tm_year + 1900) % 100, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min);
    return buffer;
}

const std::string& currentAppVersion() {
    static const std::string version = [] {
        std::string built = XH_APP_VERSION;
        if (!built.empty()) return built;
        return formatClockVersion(platform::localTime(std::time(nullptr)));
    }();
    return version;
}

}  // namespace xh
