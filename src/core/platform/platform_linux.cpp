#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/text.h"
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
// `onExit`, when given, learns on a background thread whether it succeeded.
// `quiet` sends the program's output to /dev/null.
Status spawnDetached(const std::vector<std::string>& argv, std::function<void(bool succeeded)> onExit = {},
                     bool quiet = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Error{std::strerror(rc)};
    // Reap the launcher in the background so it does not linger as a zombie.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        bool reaped = waitpid(pid, &status, 0) == pid;
        if (onExit) onExit(reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }).detach();
    return {};
}

// A file: URI with every byte outside the unreserved set percent-encoded, so
// spaces, non-ASCII names and commas (dbus-send's list separator) survive.
std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri += '%';
            appendHex(uri, c, HexCase::Upper);
        }
    }
    return uri;
}

// A folder only this user can enter: a real directory (no link), owned by
// the user, closed to group and others.
bool privateToUser(const std::string& dir) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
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
    std::error_code ec;
    auto absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) absolute = std::filesystem::path(path);
    std::string folder = absolute.parent_path().string();
    // The desktop's file manager shows the file selected through the
    // freedesktop FileManager1 interface; where no file manager answers
    // there, the folder is opened instead.
    auto openFolder = [folder] {
        if (auto opened = spawnDetached({"xdg-open", folder}); !opened) {
            log::error("无法打开文件夹 " + folder + ": " + opened.error());
        }
    };
    Status asked = spawnDetached({"dbus-send", "--session", "--print-reply", "--type=method_call",
                                  "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                  "org.freedesktop.FileManager1.ShowItems", "array:string:" + fileUri(absolute.string()),
                                  "string:"},
                                 [openFolder](bool shown) {
                                     if (!shown) openFolder();
                                 },
                                 true);
    if (!asked) return spawnDetached({"xdg-open", folder});
    return {};
}

Status openWithDefaultApp(const std::string& path) { return spawnDetached({"xdg-open", path}); }

Status openUrlInBrowser(const std::string& url) { return spawnDetached({"xdg-open", url}); }

std::optional<std::string> instanceChannelName() {
    const std::string user = std::to_string(geteuid());
    std::optional<std::string> dir;
    if (auto runtime = nonEmptyEnv("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/' && privateToUser(*runtime)) {
        dir = runtime;
    } else {
        // No session runtime folder (a bare login, a service): one of our own
        // in the temporary folder, which another user may have taken first.
        std::string fallback = tempDir() + "/xh-runtime-" + user;
        if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        if (!privateToUser(fallback)) return std::nullopt;
        dir = fallback;
    }
    std::string name = *dir + "/xh-invoice-printer-" + user + ".socket";
    // A socket address holds only so many bytes; a longer name cannot be bound.
    if (name.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    return name;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    // File names are bytes here, passed on exactly as given.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void useUtf8Console() {}

}  // namespace xh::platform
