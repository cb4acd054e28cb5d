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
// How far the peak rose above `before` (a peakResidentBytes() reading), 0 if
// it did not. The kernel updates the peak lazily: a reading just after a reset
// may show the resident set of that moment, and a later one the lower peak
// recorded at the reset, once memory has been given back.
std::uint64_t peakGrowthSince(std::uint64_t before);

}  // namespace xh::test
