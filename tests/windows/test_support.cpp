#include "test_support.h"

#include <shellapi.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace xh::wintest {

using platform::toUtf8;
using platform::toWide;

std::string helperPath(const std::string& name) {
    std::string self = platform::executablePath();
    return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

bool runsUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ScratchDir::ScratchDir(const std::string& hint) {
    static std::atomic<unsigned> counter{0};
    path_ = platform::tempDir() + "\\xh-wintest-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter) + "-" + hint;
    CreateDirectoryW(toWide(path_).c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
    // SHFileOperation wants a list ending in two NULs.
    std::wstring from = toWide(path_);
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    SHFileOperationW(&operation);
}

std::optional<std::string> readFile(const std::string& path) {
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool fileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool directoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> awaitRecord(const std::string& path, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto text = readFile(path); text && !text->empty() && text->back() == '\n') return text;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        Sleep(20);
    }
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::optional<std::string> environmentValue(const std::string& name) {
    std::wstring wide = toWide(name);
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(n);
    return toUtf8(value);
}

ClassesKey userClasses() {
    if (runsUnderWine()) return {HKEY_CLASSES_ROOT, L""};
    return {HKEY_CURRENT_USER, L"Software\\Classes\\"};
}

bool setRegistryString(const std::wstring& subKey, const wchar_t* valueName, const std::wstring& value) {
    ClassesKey classes = userClasses();
    HKEY key = nullptr;
    if (RegCreateKeyExW(classes.root, (classes.prefix + subKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    LONG rc = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void deleteRegistryTree(const std::wstring& subKey) {
    ClassesKey classes = userClasses();
    RegDeleteTreeW(classes.root, (classes.prefix + subKey).c_str());
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(toWide(name)) {
    if (auto old = environmentValue(name)) previous_ = toWide(*old);
    SetEnvironmentVariableW(name_.c_str(), value ? toWide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr); }

}  // namespace xh::wintest
