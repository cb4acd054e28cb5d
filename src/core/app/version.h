#pragma once
#include <ctime>
#include <string>

namespace xh {

// "26.12.14.0930" for 14 December 2026, 09:30 local time.
std::string formatClockVersion(const std::tm& localTime);

// The build's version, or the clock-derived one fixed at first use. The
// process entry calls it before anything else so the clock reading is the
// launch time; the value never changes afterwards.
const std::string& currentAppVersion();

}  // namespace xh
