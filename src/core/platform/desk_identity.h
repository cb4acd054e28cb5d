#pragma once
// What the shared team ledger needs of the system beyond platform.h: who
// and where this desk is, and waiting on a network connection's socket.
#include <cstdint>
#include <string>

namespace xh::platform {

// The login name of the user running the program and the machine's network
// name; "user" and "machine" when the system will not tell.
std::string loginName();
std::string machineName();

// Waits until a connected socket (a descriptor on Linux, a SOCKET on
// Windows) can be read or written; false on timeout.
bool waitForSocket(std::intptr_t socket, bool forWriting, int timeoutMs);

}  // namespace xh::platform
