// Windows side of desk_identity.h: plain Win32.
#include <winsock2.h>
#include <windows.h>

#include "platform/desk_identity.h"
#include "platform/windows_text.h"

namespace xh::platform {

std::string loginName() {
    wchar_t name[257] = {};
    DWORD size = 257;
    if (GetUserNameW(name, &size) && name[0]) return toUtf8(std::wstring(name));
    return "user";
}

std::string machineName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(name, &size) && name[0]) return toUtf8(std::wstring(name));
    return "machine";
}

bool waitForSocket(std::intptr_t socket, bool forWriting, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = forWriting ? POLLWRNORM : POLLRDNORM;
    return WSAPoll(&entry, 1, timeoutMs) > 0;
}

}  // namespace xh::platform
