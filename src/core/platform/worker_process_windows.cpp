// Worker processes on Windows: CreateProcess with one duplex named pipe as
// standard input and output, a job object per worker that limits its memory
// and ends it with the program, and overlapped pipe I/O for the deadlines.
// Plain Win32, no Qt.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/windows_text.h"
#include "platform/worker_process.h"

namespace xh::platform {
namespace {

constexpr DWORD kChunk = 1 << 20;

std::string failure(const char* call) { return std::string(call) + " 失败 (" + std::to_string(GetLastError()) + ")"; }

void closeHandle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

DWORD millisecondsLeft(Deadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// One overlapped ReadFile or WriteFile (issued by `start`) awaited until the deadline.
template <typename Start>
Transfer awaitTransfer(HANDLE pipe, HANDLE event, Deadline deadline, DWORD& moved, Start start) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    moved = 0;
    if (!start(&overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) return Transfer::Closed;
        if (WaitForSingleObject(event, millisecondsLeft(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &moved, TRUE);  // the buffer is ours again
            return Transfer::TimedOut;
        }
    }
    if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE) || moved == 0) return Transfer::Closed;
    return Transfer::Done;
}

class WindowsWorker final : public WorkerProcess {
public:
    WindowsWorker(HANDLE process, HANDLE job, HANDLE pipe, HANDLE event, DWORD id)
        : process_(process), job_(job), pipe_(pipe), event_(event), id_(id) {}
    ~WindowsWorker() override { stop(); }

    Transfer send(std::string_view bytes, Deadline deadline) override {
        while (!bytes.empty()) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
            DWORD moved = 0;
            Transfer t = awaitTransfer(pipe_, event_, deadline, moved, [&](OVERLAPPED* o) {
                return WriteFile(pipe_, bytes.data(), chunk, nullptr, o) != FALSE;
            });
            if (t != Transfer::Done) return t;
            bytes.remove_prefix(moved);
        }
        return Transfer::Done;
    }

    Transfer receive(char* out, std::size_t size, Deadline deadline) override {
        while (size > 0) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
            DWORD moved = 0;
            Transfer t = awaitTransfer(pipe_, event_, deadline, moved, [&](OVERLAPPED* o) {
                return ReadFile(pipe_, out, chunk, nullptr, o) != FALSE;
            });
            if (t != Transfer::Done) return t;
            out += moved;
            size -= moved;
        }
        return Transfer::Done;
    }

    std::string stop() override {
        if (process_ != nullptr) {
            TerminateProcess(process_, 1);  // fails harmlessly when it has ended already
            WaitForSingleObject(process_, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(process_, &code);
            char text[32];
            std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
            ended_ = std::string("退出码 ") + text;
            closeHandle(process_);
        }
        closeHandle(job_);
        closeHandle(pipe_);
        closeHandle(event_);
        return ended_;
    }

    std::int64_t id() const override { return id_; }

private:
    HANDLE process_;
    HANDLE job_;
    HANDLE pipe_;
    HANDLE event_;
    DWORD id_;
    std::string ended_;
};

class WindowsParentChannel final : public ParentChannel {
public:
    explicit WindowsParentChannel(HANDLE pipe) : pipe_(pipe) {}
    ~WindowsParentChannel() override { closeHandle(pipe_); }

    bool read(char* out, std::size_t size) override {
        while (size > 0) {
            DWORD moved = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kChunk));
            if (!ReadFile(pipe_, out, chunk, &moved, nullptr) || moved == 0) return false;
            out += moved;
            size -= moved;
        }
        return true;
    }

    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD moved = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
            if (!WriteFile(pipe_, bytes.data(), chunk, &moved, nullptr)) return false;
            bytes.remove_prefix(moved);
        }
        return true;
    }

private:
    HANDLE pipe_;
};

}  // namespace

Result<std::unique_ptr<WorkerProcess>> startWorkerProcess(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::uint64_t memoryLimit) {
    // An unguessable name, so no other program can connect to the pipe first.
    static std::atomic<unsigned> started{0};
    std::uint8_t random[8];
    secureRandom(random, sizeof random);
    std::wstring name = L"\\\\.\\pipe\\xh-worker-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++started) + L"-" +
                        toWide(hexEncode(std::string_view(reinterpret_cast<const char*>(random), sizeof random)));
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     kChunk, kChunk, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) return Error{failure("CreateNamedPipe")};

    // The worker's end of the pipe and its standard error are the only
    // handles it inherits.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr);
    // Standard output gets a handle of its own, so the worker can close its
    // standard input and output separately.
    HANDLE clientOut = nullptr;
    if (client != INVALID_HANDLE_VALUE) {
        DuplicateHandle(GetCurrentProcess(), client, GetCurrentProcess(), &clientOut, 0, TRUE, DUPLICATE_SAME_ACCESS);
    }
    HANDLE errors = nullptr;
    HANDLE ownErrors = GetStdHandle(STD_ERROR_HANDLE);
    if (ownErrors == nullptr || ownErrors == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), ownErrors, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        errors = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr);
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto cleanUp = [&] {
        closeHandle(client);
        closeHandle(clientOut);
        closeHandle(errors);
    };
    auto fail = [&](const std::string& cause) {
        cleanUp();
        closeHandle(server);
        closeHandle(job);
        closeHandle(event);
        return Error{cause};
    };
    if (client == INVALID_HANDLE_VALUE || clientOut == nullptr) return fail(failure("CreateFile"));
    if (errors == INVALID_HANDLE_VALUE || job == nullptr || event == nullptr) return fail(failure("CreateJobObject"));

    // The job ends the worker when the program ends (its handle closes with
    // the program), refuses commits beyond the limit and turns a crash into
    // an exit instead of an error-report dialog.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (memoryLimit > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memoryLimit);
    }
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail(failure("SetInformationJobObject"));
    }

    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBuffer(listSize);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    HANDLE inherited[] = {client, clientOut, errors};
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return fail(failure("UpdateProcThreadAttribute"));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = client;
    startup.StartupInfo.hStdOutput = clientOut;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = attributes;

    std::wstring path = toWide(program);
    std::wstring commandLine = quoteArgument(path);
    for (const auto& argument : arguments) commandLine += L" " + quoteArgument(toWide(argument));
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so none of its code runs unlimited.
    BOOL created = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                  &startup.StartupInfo, &info);
    std::string createFailure = created ? std::string() : program + ": " + failure("CreateProcess");
    DeleteProcThreadAttributeList(attributes);
    if (!created) return fail(createFailure);
    cleanUp();
    if (!AssignProcessToJobObject(job, info.hProcess)) {
        std::string cause = failure("AssignProcessToJobObject");
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return fail(cause);
    }
    // Below normal priority, so that workers reading files side by side never
    // take the processor from the window. Set on the handle rather than as a
    // creation flag, which Wine ignores; a refusal leaves a working worker.
    SetPriorityClass(info.hProcess, BELOW_NORMAL_PRIORITY_CLASS);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return std::unique_ptr<WorkerProcess>(
        std::make_unique<WindowsWorker>(info.hProcess, job, server, event, info.dwProcessId));
}

std::unique_ptr<ParentChannel> takeParentChannel() {
    // A crash ends the worker quietly; the program reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    HANDLE channel = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(), &channel, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    bool haveErrors = errors != nullptr && errors != INVALID_HANDLE_VALUE;
    // The C runtime's descriptors 0 and 1 and the system's standard handles
    // no longer reach the channel (dup2 closes the inherited originals; the
    // duplicate above stays).
    int null = _open("NUL", _O_RDWR);
    if (null >= 0) {
        _dup2(null, 0);
        _dup2(haveErrors ? 2 : null, 1);
        if (null > 2) _close(null);
    }
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    SetStdHandle(STD_INPUT_HANDLE, nul);
    SetStdHandle(STD_OUTPUT_HANDLE, haveErrors ? errors : nul);
    return std::make_unique<WindowsParentChannel>(channel);
}

}  // namespace xh::platform
