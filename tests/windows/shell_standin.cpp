// Stands in for the application the shell opens a file with: records how it
// was started (its command line, its arguments as the system parses them,
// and the program that started it) in the file XH_SHELL_RECORD names.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <string>

#include "platform/windows_text.h"

namespace {

using xh::platform::toUtf8;

std::wstring processName(DWORD id, DWORD* parent) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return L"?";
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::wstring name = L"?";
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == id) {
            name = entry.szExeFile;
            if (parent != nullptr) *parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

}  // namespace

int main() {
    wchar_t target[32768];
    DWORD n = GetEnvironmentVariableW(L"XH_SHELL_RECORD", target, 32768);
    if (n == 0 || n >= 32768) return 2;

    std::string record = "commandline " + toUtf8(GetCommandLineW()) + "\n";
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments != nullptr && i < count; ++i) record += "arg " + toUtf8(arguments[i]) + "\n";
    if (arguments != nullptr) LocalFree(arguments);
    DWORD parent = 0;
    processName(GetCurrentProcessId(), &parent);
    record += "parent " + toUtf8(processName(parent, nullptr)) + "\n";

    // Written under another name and renamed, so a reader sees all or nothing.
    std::wstring partial = std::wstring(target) + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
