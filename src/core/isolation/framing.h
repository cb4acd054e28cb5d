#pragma once
// How bytes become messages between the program and its worker processes
// (see docs/worker-protocol.md), whatever the messages say. One message is a
// 4-byte little-endian length, a header of that length (a JSON object,
// written as CBOR so that text such as a path travels byte for byte even
// where it is not valid UTF-8), then the binary payloads whose byte sizes
// the header lists under "payloads", back to back.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/worker_process.h"

namespace xh::isolation {

// Headers carry names, ids and messages, never file bytes.
inline constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024 * 1024;

struct Message {
    Json header = Json::object();
    std::vector<std::string> payloads;
};

using WriteBytes = std::function<platform::Transfer(std::string_view)>;
// Fills exactly `size` bytes or says why not.
using ReadBytes = std::function<platform::Transfer(char* out, std::size_t size)>;

// Writes the header (its "payloads" list filled in from `payloads`) and the
// payloads, which are sent from where they lie.
platform::Transfer sendMessage(const WriteBytes& write, Json header, const std::vector<std::string_view>& payloads = {});
platform::Transfer sendMessage(const WriteBytes& write, const Message& message);

enum class Received { Done, Closed, TimedOut, Malformed };
// Reads one message. A header that is not an object within
// kMaxHeaderBytes, or payloads above `payloadLimit` bytes in all, are
// Malformed. Memory grows only as bytes arrive, so a header that claims
// more than the peer sends cannot make the reader allocate it.
Received receiveMessage(const ReadBytes& read, Message& out, std::uint64_t payloadLimit);
// The same in two steps, for a reader that starts on the first payloads
// while the rest still arrive: the header with the payload sizes it lists,
// then each payload in turn.
Received receiveHeader(const ReadBytes& read, Json& header, std::vector<std::uint64_t>& payloadSizes,
                       std::uint64_t payloadLimit);
Received receivePayload(const ReadBytes& read, std::uint64_t size, std::string& out);

}  // namespace xh::isolation
