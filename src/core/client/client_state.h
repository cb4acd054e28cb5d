#pragma once
// The installation's identity, kept in "client_state.json" in the
// configuration directory. The file is read afresh by every operation that
// needs the device identifier; a missing, blank or damaged file is repaired
// with a new identifier, and a stored identifier never changes.
#include <string>

#include "base/result.h"

namespace xh {

struct ClientState {
    std::string deviceId;
    // Reserved: never set by this program, written back as read.
    std::string lastSeenPublishedAt;
};

// "device-" and 32 lowercase hex digits from the secure random source; the
// current time in nanoseconds instead of the digits if that source fails.
std::string randomDeviceID();

// The state file's path in `configDir`, which is created (with parents)
// on every call.
Result<std::string> clientStatePath(const std::string& configDir);
Result<ClientState> loadOrCreateClientState(const std::string& configDir);
Status saveClientState(const std::string& configDir, const ClientState& state);

// The file's content: two-space indentation, keys in record order, no
// trailing line break.
std::string encodeClientState(const ClientState& state);

}  // namespace xh
