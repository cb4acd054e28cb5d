#include "support/process_memory.h"

#include <fstream>
#include <string>

namespace xh::test {
namespace {

std::uint64_t statusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;  // kB
    }
    return 0;
}

}  // namespace

std::uint64_t residentBytes() { return statusField("VmRSS"); }
std::uint64_t peakResidentBytes() { return statusField("VmHWM"); }

std::uint64_t peakGrowthSince(std::uint64_t before) {
    const std::uint64_t peak = peakResidentBytes();
    return peak > before ? peak - before : 0;
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

}  // namespace xh::test
