#pragma once
#include <functional>
#include <string>

namespace xh::log {

enum class Level { Info, Error };

// Where log lines go; the host installs its own sink, tests may capture.
using Sink = std::function<void(Level, const std::string&)>;
void setSink(Sink sink);

// Release builds drop information lines and keep errors only.
void info(const std::string& message);
void error(const std::string& message);

}  // namespace xh::log
