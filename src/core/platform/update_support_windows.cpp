// Windows side of the update support: plain Win32, no Qt.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/text.h"
#include "platform/update_support.h"
#include "platform/windows_text.h"

namespace xh::platform {
namespace {

// The system's own text for an error code, without the trailing line break.
std::string systemMessage(DWORD code) {
    wchar_t* raw = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPWSTR>(&raw), 0, nullptr);
    std::wstring text = n != 0 && raw != nullptr ? std::wstring(raw, n) : std::wstring();
    if (raw != nullptr) LocalFree(raw);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return toUtf8(text);
}

std::string lastError(const std::string& what) { return what + ": " + systemMessage(GetLastError()); }

struct HandleGuard {
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~HandleGuard() {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    }
};

}  // namespace

std::string platformName() { return "windows"; }

std::string architectureName() {
#if defined(_M_X64) || defined(__x86_64__)
    return "amd64";
#elif defined(_M_ARM64) || defined(__aarch64__)
    return "arm64";
#else
    return "386";
#endif
}

bool isUpdateExecutableName(const std::string& fileName, const std::string&) {
    return endsWithIgnoringAsciiCase(fileName, ".exe");
}

std::string updateExecutableHint(const std::string&) { return ".exe"; }

Status renameReplacing(const std::string& from, const std::string& to) {
    if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return Error{lastError("rename " + from + " " + to)};
    }
    return {};
}

Status removeFile(const std::string& path) {
    if (!DeleteFileW(toWide(path).c_str())) return Error{lastError("remove " + path)};
    return {};
}

std::optional<CopyFailure> copyFileContents(const std::string& from, const std::string& to, bool) {
    HandleGuard source{CreateFileW(toWide(from).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (source.handle == INVALID_HANDLE_VALUE) return CopyFailure{CopyStep::OpenSource, lastError("open " + from)};
    HandleGuard target{CreateFileW(toWide(to).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (target.handle == INVALID_HANDLE_VALUE) return CopyFailure{CopyStep::CreateTarget, lastError("open " + to)};
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return CopyFailure{CopyStep::CopyContent, lastError("read " + from)};
        }
        if (got == 0) break;
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(target.handle, buffer.data() + done, got - done, &written, nullptr)) {
                return CopyFailure{CopyStep::CopyContent, lastError("write " + to)};
            }
            done += written;
        }
    }
    return std::nullopt;
}

Status startDetachedProcess(const std::string& program, const std::string& workingDirectory) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HandleGuard nul{CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (nul.handle == INVALID_HANDLE_VALUE) return Error{lastError("open NUL")};

    // Only the null device is handed down; no other handle of this process leaks into the new one.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBuffer(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) return Error{lastError("start " + program)};
    HANDLE inherited[] = {nul.handle};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        DeleteProcThreadAttributeList(attributes);
        return Error{lastError("start " + program)};
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.handle;
    startup.StartupInfo.hStdOutput = nul.handle;
    startup.StartupInfo.hStdError = nul.handle;
    startup.lpAttributeList = attributes;

    std::wstring application = toWide(program);
    // The command line holds only the quoted program path: no arguments.
    std::wstring commandLine = L"\"" + application + L"\"";
    std::wstring directory = toWide(workingDirectory);
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
                                  nullptr, directory.c_str(), &startup.StartupInfo, &process);
    DWORD startError = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) return Error{"start " + program + ": " + systemMessage(startError)};
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

void exitProcessNow(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace xh::platform
