// Worker processes on Linux: posix_spawn with one Unix socket as standard
// input and output, an address-space limit set with prlimit, poll for the
// deadlines and SIGKILL to end them; the worker lowers its own priority.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/worker_process.h"

extern char** environ;

namespace xh::platform {
namespace {

// Sanitizer runtimes reserve terabytes of address space up front; an
// address-space limit would stop such a build's worker from starting. gcc
// says so with __SANITIZE_*__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XH_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define XH_SANITIZER_RUNTIME 1
#endif
#endif
#ifdef XH_SANITIZER_RUNTIME
constexpr bool kAddressSpaceLimitUsable = false;
#else
constexpr bool kAddressSpaceLimitUsable = true;
#endif

constexpr int kSocketBuffer = 4 * 1024 * 1024;

// Workers run this much nicer than the program: the scheduler gives a thread
// about a tenth of what it gives one 10 less nice when both want the
// processor, and everything when it is free.
constexpr int kWorkerNiceness = 10;

// Milliseconds left until the deadline, for poll(), rounded up so a wait
// never ends just before the deadline; 0 once it has passed.
int millisecondsLeft(Deadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until the socket is ready for `events`; false when the deadline passed.
bool waitReady(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, millisecondsLeft(deadline));
        if (rc > 0) return true;  // ready, or hung up: the transfer itself tells which
        if (rc == 0) return false;
        if (errno != EINTR) return true;
    }
}

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) return "信号 " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "退出码 " + std::to_string(WEXITSTATUS(status));
    return "状态 " + std::to_string(status);
}

class LinuxWorker final : public WorkerProcess {
public:
    LinuxWorker(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~LinuxWorker() override { stop(); }

    // Each call tries the transfer first and waits only when the socket is
    // not ready, so a steady stream costs one system call per buffer.
    Transfer send(std::string_view bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL: a worker that died must not take this process down with SIGPIPE.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitReady(fd_, POLLOUT, deadline)) return Transfer::TimedOut;
            } else if (errno != EINTR) {
                return Transfer::Closed;
            }
        }
        return Transfer::Done;
    }

    Transfer receive(char* out, std::size_t size, Deadline deadline) override {
        while (size > 0) {
            ssize_t n = ::recv(fd_, out, size, MSG_DONTWAIT);
            if (n > 0) {
                out += n;
                size -= static_cast<std::size_t>(n);
            } else if (n == 0) {
                return Transfer::Closed;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitReady(fd_, POLLIN, deadline)) return Transfer::TimedOut;
            } else if (errno != EINTR) {
                return Transfer::Closed;
            }
        }
        return Transfer::Done;
    }

    std::string stop() override {
        if (pid_ > 0) {
            // Not reaped yet, so the id still names our child (a zombie at worst).
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ended_ = describeStatus(status);
            pid_ = -1;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return ended_;
    }

    std::int64_t id() const override { return pid_; }

private:
    pid_t pid_;
    int fd_;
    std::string ended_;
};

class LinuxParentChannel final : public ParentChannel {
public:
    LinuxParentChannel(int in, int out) : in_(in), out_(out) {}
    ~LinuxParentChannel() override {
        ::close(in_);
        ::close(out_);
    }

    bool read(char* out, std::size_t size) override {
        while (size > 0) {
            ssize_t n = ::read(in_, out, size);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            out += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(out_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int in_;
    int out_;
};

}  // namespace

Result<std::unique_ptr<WorkerProcess>> startWorkerProcess(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::uint64_t memoryLimit) {
    // Close-on-exec on both ends: programs started by other threads meanwhile
    // must not hold the channel open. The child's copies on descriptors 0 and
    // 1 are made by dup2, which clears the flag for the child alone.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return Error{std::string("socketpair: ") + std::strerror(errno)};
    }
    // Large buffers: a composition moves tens of megabytes each way, and
    // every full buffer costs a switch between the two processes.
    for (int end : ends) {
        int size = kSocketBuffer;
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // A clean signal state whatever this thread has blocked or ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return Error{program + ": " + std::strerror(rc)};
    }
    auto worker = std::make_unique<LinuxWorker>(pid, ends[0]);
    // The limit lands before the worker is sent anything to parse; only its
    // own start-up runs without it.
    if (memoryLimit > 0 && kAddressSpaceLimitUsable) {
        rlimit limit{memoryLimit, memoryLimit};
        if (::prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) {
            std::string cause = std::string("prlimit: ") + std::strerror(errno);
            worker->stop();
            return Error{cause};
        }
    }
    return std::unique_ptr<WorkerProcess>(std::move(worker));
}

std::unique_ptr<ParentChannel> takeParentChannel() {
    // Before any thread starts: the niceness is a thread's own, and the
    // threads started later take it over. Relative to the program's own.
    errno = 0;
    int niceness = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) ::setpriority(PRIO_PROCESS, 0, std::min(niceness + kWorkerNiceness, 19));
    int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // A worker busy with a file does not read its channel; this watch ends it
    // as soon as the program is gone (the program's end, whatever the cause,
    // closes the other end of the socket).
    std::thread([in] {
        for (;;) {
            pollfd p{in, POLLRDHUP, 0};
            if (::poll(&p, 1, -1) <= 0) continue;
            if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) ::_exit(0);
            if (p.revents & POLLNVAL) return;
        }
    }).detach();
    return std::make_unique<LinuxParentChannel>(in, out);
}

}  // namespace xh::platform
