#pragma once
#include <string>

namespace xh {

// Removes "<executable>.bak" left by an earlier update; every failure is ignored.
void cleanupUpdateBackup(const std::string& executablePath);

}  // namespace xh
