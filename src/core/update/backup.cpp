#include "update/backup.h"

#include <filesystem>

namespace xh {

void cleanupUpdateBackup(const std::string& executablePath) {
    if (executablePath.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(executablePath + ".bak"), ignored);
}

}  // namespace xh
