#include <malloc.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace xh::platform {
namespace {

std::optional<std::string> nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Starts a program without waiting for it, the way a desktop launcher would.
Status spawnDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return Error{std::strerror(rc)};
    // Reap the launcher in the background so it does not linger as a zombie.
    std::thread([pid] { int status; waitpid(pid, &status, 0); }).detach();
    return {};
}

}  // namespace

std::optional<std::string> userConfigDir() {
    if (auto xdg = nonEmptyEnv("XDG_CONFIG_HOME")) return xdg;
    if (auto home = homeDir()) return *home + "/.config";
    return std::nullopt;
}

std::optional<std::string> homeDir() {
    if (auto home = nonEmptyEnv("HOME")) return home;
    return std::nullopt;
}

std::optional<std::string> workingDir() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return cwd.string();
}

std::string tempDir() {
    if (auto tmp = nonEmptyEnv("TMPDIR")) return *tmp;
    return "/tmp";
}

std::string executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

bool runsAsSuperuser() { return geteuid() == 0; }

std::tm localTime(std::time_t when) {
    std::tm result{};
    localtime_r(&when, &result);
    return result;
}

void secureRandom(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::optional<std::string> registeredMimeType(const std::string&) {
    // Desktop Linux has no single registry the program should trust over its
    // own table; the built-in types are used.
    return std::nullopt;
}

void releaseFreedMemory() { malloc_trim(0); }

Status revealInFileManager(const std::string& path) {
    // freedesktop file managers have no portable "select this file"; open the folder.
    return spawnDetached({"xdg-open", std::filesystem::path(path).parent_path().string()});
}

Status openWithDefaultApp(const std::string& path) { return spawnDetached({"xdg-open", path}); }

Status openUrlInBrowser(const std::string& url) { return spawnDetached({"xdg-open", url}); }

}  // namespace xh::platform
