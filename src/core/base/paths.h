#pragma once
// Paths travel through the backend as UTF-8 text; these convert at the edge
// of std::filesystem so non-ASCII names work on every system.
#include <filesystem>
#include <optional>
#include <string>

namespace xh {

inline std::filesystem::path toPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string fromPath(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Where the per-user directories come from: the application reads them from
// the platform, tests inject their own.
struct DirEnvironment {
    std::optional<std::string> userConfigDir;
    std::optional<std::string> homeDir;
    std::optional<std::string> workingDir;
};

inline constexpr const char* kConfigDirName = "xh_kova";
inline constexpr const char* kDownloadDirName = "岫禾发票打印助手-下载";

// Computed on each use; neither is created here.
std::string configDir(const DirEnvironment& env);
std::string downloadDir(const DirEnvironment& env);

}  // namespace xh
