#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/update_support.h"

extern char** environ;

namespace xh::platform {
namespace {

std::string osError(int err) { return std::strerror(err); }

// Closes a descriptor on every way out of a scope.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string platformName() { return "linux"; }

std::string architectureName() {
    utsname info{};
    if (uname(&info) != 0) return "unknown";
    std::string machine = info.machine;
    // The service speaks the usual distribution names rather than the kernel's.
    if (machine == "x86_64") return "amd64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "386";
    return machine;
}

bool isUpdateExecutableName(const std::string& fileName, const std::string& installedFileName) {
    return !installedFileName.empty() && fileName == installedFileName;
}

std::string updateExecutableHint(const std::string& installedFileName) { return installedFileName; }

Status renameReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return Error{"rename " + from + " " + to + ": " + osError(errno)};
    }
    return {};
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return Error{"remove " + path + ": " + osError(errno)};
    return {};
}

std::optional<CopyFailure> copyFileContents(const std::string& from, const std::string& to, bool executable) {
    // O_CLOEXEC keeps the descriptors out of programs that other threads
    // start meanwhile; a copy held open there would make the new executable
    // "text file busy" when it is started.
    FdGuard source{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0) return CopyFailure{CopyStep::OpenSource, "open " + from + ": " + osError(errno)};
    mode_t mode = executable ? 0777 : 0666;
    FdGuard target{::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
    if (target.fd < 0) return CopyFailure{CopyStep::CreateTarget, "open " + to + ": " + osError(errno)};
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return CopyFailure{CopyStep::CopyContent, "read " + from + ": " + osError(errno)};
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t n = ::write(target.fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return CopyFailure{CopyStep::CopyContent, "write " + to + ": " + osError(errno)};
            }
            done += n;
        }
    }
    return std::nullopt;
}

Status startDetachedProcess(const std::string& program, const std::string& workingDirectory) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, so the new version outlives this process and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return Error{"start " + program + ": " + osError(rc)};
    // Reap the child if this process lives on, so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

void exitProcessNow(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace xh::platform
