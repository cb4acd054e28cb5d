#pragma once
// This process's resident memory, from /proc/self/status (Linux).
#include <cstdint>

namespace xh::test {

// Current resident set (VmRSS) and its peak (VmHWM) in bytes; 0 when unknown.
std::uint64_t residentBytes();
std::uint64_t peakResidentBytes();
// Starts the peak over from the current resident set, so a test measures its
// own peak rather than one left by earlier tests in the same process.
void resetPeakResident();

}  // namespace xh::test
