// Windows side of the platform layer: plain Win32, no Qt.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace xh::platform {
namespace {

std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<std::string> result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw != nullptr && raw[0] != L'\0') {
        result = toUtf8(raw);
    }
    CoTaskMemFree(raw);
    return result;
}

Status shellExecute(const std::wstring& file, const std::wstring& parameters) {
    auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(),
                                                      parameters.empty() ? nullptr : parameters.c_str(),
                                                      nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return Error{"ShellExecute failed (" + std::to_string(rc) + ")"};
    return {};
}

}  // namespace

std::optional<std::string> userConfigDir() { return knownFolder(FOLDERID_RoamingAppData); }

std::optional<std::string> homeDir() { return knownFolder(FOLDERID_Profile); }

std::optional<std::string> workingDir() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring buffer(size, L'\0');
    DWORD written = GetCurrentDirectoryW(size, buffer.data());
    if (written == 0 || written >= size) return std::nullopt;
    buffer.resize(written);
    return toUtf8(buffer);
}

std::string tempDir() {
    // TMP or TEMP may be longer than MAX_PATH; the call then says how much
    // room it needs.
    std::wstring path(MAX_PATH + 1, L'\0');
    DWORD n = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (n > path.size()) {
        path.resize(n);
        n = GetTempPathW(n, path.data());
        if (n >= path.size()) n = 0;
    }
    path.resize(n);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (path.empty()) {
        // The environment names no usable folder (Wine refuses one longer
        // than MAX_PATH): the profile's own temporary folder.
        if (auto local = knownFolder(FOLDERID_LocalAppData)) return *local + "\\Temp";
    }
    return toUtf8(path);
}

std::string executablePath() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return toUtf8(buffer);
}

// Chromium's sandbox works for administrators on Windows; nothing to relax.
bool runsAsSuperuser() { return false; }

std::tm localTime(std::time_t when) {
    std::tm result{};
    localtime_s(&result, &when);
    return result;
}

void secureRandom(std::uint8_t* out, std::size_t size) {
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw std::runtime_error("BCryptGenRandom failed");
    }
}

std::optional<std::string> registeredMimeType(const std::string& extension) {
    std::wstring key = toWide(extension);
    wchar_t value[256];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::string type = toUtf8(value);
    if (type.empty()) return std::nullopt;
    return type;
}

void releaseFreedMemory() {
    HANDLE heap = GetProcessHeap();
    HeapCompact(heap, 0);
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

Status revealInFileManager(const std::string& path) {
    std::wstring args = L"/select,\"" + toWide(path) + L"\"";
    return shellExecute(L"explorer", args);
}

Status openWithDefaultApp(const std::string& path) {
    // "cmd /c start" would let a crafted file name inject commands; the shell
    // verb opens the file with its associated application directly.
    return shellExecute(toWide(path), L"");
}

Status openUrlInBrowser(const std::string& url) { return shellExecute(toWide(url), L""); }

std::optional<std::string> instanceChannelName() {
    // Pipe names are machine-wide: the user's SID keeps two users' programs
    // apart (Qt's user-only access option locks the pipe to the same user).
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::optional<std::string> name;
    LPWSTR sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        name = "xh-invoice-printer-" + toUtf8(sid);
        LocalFree(sid);
    }
    CloseHandle(token);
    return name;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace xh::platform
