#pragma once
// The worker side: what runs inside a worker process, which is one of the
// program's own executables started with kWorkerModeArgument. It reads
// requests from the program, does the parsing and composing that could crash
// or hang on a hostile file, and answers; see docs/worker-protocol.md.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "isolation/protocol.h"

namespace xh::isolation {

// The first argument that makes an executable of the program a worker.
// Only the worker pool passes it; the main() of every executable checks for
// it before anything else.
inline constexpr const char* kWorkerModeArgument = "--xh-worker";
bool isWorkerMode(int argc, char** argv);

// The payloads of one request, read on a thread of their own while the
// request is already being served: a composition parses the first files
// while the program still sends the last ones.
class IncomingPayloads {
public:
    // Starts reading `sizes.size()` payloads with `read` (nothing to do
    // without payloads). `read` is not used by anyone else meanwhile.
    IncomingPayloads(std::vector<std::uint64_t> sizes, ReadBytes read);
    ~IncomingPayloads();  // waits for the reading to end
    IncomingPayloads(const IncomingPayloads&) = delete;
    IncomingPayloads& operator=(const IncomingPayloads&) = delete;

    std::size_t count() const { return sizes_.size(); }
    std::uint64_t size(std::size_t index) const { return sizes_[index]; }
    // Waits for payload `index`; null if it never arrives (the channel
    // closed, or memory for it ran out).
    std::shared_ptr<const std::string> await(std::size_t index);

    enum class Outcome { Complete, ChannelLost, OutOfMemory };
    // Waits until every payload is read, or the reading stopped.
    Outcome finish();

private:
    void readAll(ReadBytes read);

    std::vector<std::uint64_t> sizes_;
    std::vector<std::shared_ptr<const std::string>> arrived_;
    std::mutex mutex_;
    std::condition_variable progress_;
    std::size_t count_ = 0;  // payloads in hand, in order
    bool stopped_ = false;   // the reading ended early
    Outcome outcome_ = Outcome::Complete;
    std::thread reader_;
};

// Sees every request before it is served, with the payloads it brings. The
// worker built for the tests uses it to stall or crash on command; the real
// worker has none.
using RequestHook = std::function<void(const Json& header, IncomingPayloads& payloads)>;

// The whole life of a worker process: takes the channel, starts Qt's GUI
// application on the offscreen platform (image plugins, and the fonts and
// painting that OFD rendering needs; no display), greets the program, then
// serves one request at a time until the program closes the channel.
// Returns the process's exit status.
int runWorker(int argc, char** argv, const RequestHook& beforeEachRequest = {});

// One request served in this process: "recognize" gives recognizeSignedInvoiceFile's
// record (recognition with the file's signatures and, for a PDF, where its QR
// code and text differ), "renderOfd" readOfdInvoice's PDF as the answer's
// payload with its record,
// "compose" writes composePdfFile's PDF and gives its name or message,
// exactly as the program would have had them in its own process.
// std::bad_alloc passes through (the worker then reports it and exits).
Message serveRequest(const Json& header, IncomingPayloads& payloads);

}  // namespace xh::isolation
