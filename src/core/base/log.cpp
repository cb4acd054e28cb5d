#include "base/log.h"

#include <cstdio>
#include <mutex>

namespace xh::log {
namespace {
std::mutex sinkMutex;
Sink currentSink;

void write(Level level, const std::string& message) {
    std::lock_guard lock(sinkMutex);
    if (currentSink) {
        currentSink(level, message);
        return;
    }
    std::fprintf(stderr, "%s %s\n", level == Level::Error ? "ERR" : "INF", message.c_str());
}
}  // namespace

void setSink(Sink sink) {
    std::lock_guard lock(sinkMutex);
    currentSink = std::move(sink);
}

void info([[maybe_unused]] const std::string& message) {
#ifndef XH_RELEASE_LOGGING
    write(Level::Info, message);
#endif
}

void error(const std::string& message) { write(Level::Error, message); }

}  // namespace xh::log
