// The program reads its workers' answers, and a worker its requests, from a
// pipe; a worker that a crafted file has taken over can write anything. The
// input is that byte stream: messages are read until it ends or one is
// malformed, and every message is handed to each reader of a message kind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "isolation/protocol.h"

using namespace xh;
using namespace xh::isolation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t offset = 0;
    const ReadBytes read = [&](char* out, std::size_t wanted) {
        const std::size_t n = std::min(wanted, size - offset);
        if (n) std::memcpy(out, data + offset, n);
        offset += n;
        return n == wanted ? platform::Transfer::Done : platform::Transfer::Closed;
    };
    for (int i = 0; i < 8; ++i) {
        Message message;
        if (receiveMessage(read, message, 1 << 20) != Received::Done) break;
        (void)isCompatibleHello(message);
        (void)isOutOfMemory(message);
        (void)requestPath(message);
        (void)recognizedMeta(message);
        (void)composedFile(message);
        (void)composeJob(message.header, message.payloads.size());
        (void)previewRequestOf(message, message.payloads.size());
        Message copy = message;
        (void)renderedOfd(copy);
        Message picture = message;
        (void)previewPicture(picture);
    }
    return 0;
}
