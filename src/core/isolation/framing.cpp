#include "isolation/framing.h"

#include <algorithm>

namespace xh::isolation {
namespace {

using platform::Transfer;

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::uint64_t kReserveAtOnce = 256 * 1024 * 1024;

const char* const kPayloads = "payloads";

Received fromTransfer(Transfer transfer) {
    switch (transfer) {
        case Transfer::Done: return Received::Done;
        case Transfer::Closed: return Received::Closed;
        case Transfer::TimedOut: return Received::TimedOut;
    }
    return Received::Malformed;
}

}  // namespace

Transfer sendMessage(const WriteBytes& write, Json header, const std::vector<std::string_view>& payloads) {
    Json sizes = Json::array();
    for (auto payload : payloads) sizes.push_back(static_cast<std::uint64_t>(payload.size()));
    header[kPayloads] = std::move(sizes);
    auto encoded = Json::to_cbor(header);
    auto length = static_cast<std::uint32_t>(encoded.size());
    std::string prefix(4 + encoded.size(), '\0');
    for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    std::copy(encoded.begin(), encoded.end(), prefix.begin() + 4);
    if (auto sent = write(prefix); sent != Transfer::Done) return sent;
    for (auto payload : payloads) {
        if (auto sent = write(payload); sent != Transfer::Done) return sent;
    }
    return Transfer::Done;
}

Transfer sendMessage(const WriteBytes& write, const Message& message) {
    std::vector<std::string_view> views(message.payloads.begin(), message.payloads.end());
    return sendMessage(write, message.header, views);
}

Received receiveMessage(const ReadBytes& read, Message& out, std::uint64_t payloadLimit) {
    std::vector<std::uint64_t> sizes;
    Json header;
    if (auto got = receiveHeader(read, header, sizes, payloadLimit); got != Received::Done) return got;
    out.header = std::move(header);
    out.payloads.clear();
    for (auto size : sizes) {
        std::string payload;
        if (auto got = receivePayload(read, size, payload); got != Received::Done) return got;
        out.payloads.push_back(std::move(payload));
    }
    return Received::Done;
}

Received receiveHeader(const ReadBytes& read, Json& out, std::vector<std::uint64_t>& sizes,
                       std::uint64_t payloadLimit) {
    unsigned char lengthBytes[4];
    if (auto got = read(reinterpret_cast<char*>(lengthBytes), 4); got != Transfer::Done) return fromTransfer(got);
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | lengthBytes[i];
    if (length == 0 || length > kMaxHeaderBytes) return Received::Malformed;
    std::string encoded(length, '\0');
    if (auto got = read(encoded.data(), length); got != Transfer::Done) return fromTransfer(got);
    Json header;
    try {
        header = Json::from_cbor(encoded, true, false);
    } catch (const Json::exception&) {
        // Even without exceptions the parser throws on an array or object
        // that claims more elements than fit in memory.
        return Received::Malformed;
    }
    if (!header.is_object()) return Received::Malformed;

    sizes.clear();
    std::uint64_t total = 0;
    auto listed = header.find(kPayloads);
    if (listed == header.end() || !listed->is_array()) return Received::Malformed;
    for (const auto& size : *listed) {
        if (!size.is_number_unsigned()) return Received::Malformed;
        auto bytes = size.get<std::uint64_t>();
        if (bytes > payloadLimit - total) return Received::Malformed;
        total += bytes;
        sizes.push_back(bytes);
    }
    header.erase(kPayloads);
    out = std::move(header);
    return Received::Done;
}

Received receivePayload(const ReadBytes& read, std::uint64_t size, std::string& payload) {
    payload.clear();
    // Room for an honest payload at once; beyond the first step it grows
    // only as bytes arrive.
    payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReserveAtOnce)));
    while (payload.size() < size) {
        std::size_t at = payload.size();
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kReadChunk));
        payload.resize(at + chunk);
        if (auto got = read(payload.data() + at, chunk); got != Transfer::Done) return fromTransfer(got);
    }
    return Received::Done;
}

}  // namespace xh::isolation
