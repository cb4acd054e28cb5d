// The "new version" an update installs in the tests: when started it records
// where it runs from, in which folder and what its standard handles are, as
// "<its own path>.ran".
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace {

const char* handleKind(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
    switch (GetFileType(handle)) {
        case FILE_TYPE_CHAR: return "device";
        case FILE_TYPE_DISK: return "file";
        case FILE_TYPE_PIPE: return "pipe";
        default: return "unknown";
    }
}

}  // namespace

int main() {
    using namespace xh::platform;
    std::string self = executablePath();
    std::string record = "exe " + self + "\n" + "cwd " + workingDir().value_or("?") + "\n" + "stdio " +
                         handleKind(STD_INPUT_HANDLE) + " " + handleKind(STD_OUTPUT_HANDLE) + " " +
                         handleKind(STD_ERROR_HANDLE) + "\n";
    std::wstring target = toWide(self + ".ran");
    std::wstring partial = target + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
