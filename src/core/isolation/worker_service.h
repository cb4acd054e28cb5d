#pragma once
// The worker side: what runs inside a worker process, which is one of the
// program's own executables started with kWorkerModeArgument. It reads
// requests from the program, does the parsing and composing that could crash
// or hang on a hostile file, and answers; see docs/worker-protocol.md.
#include <functional>

#include "isolation/protocol.h"

namespace xh::isolation {

// The first argument that makes an executable of the program a worker.
// Only the worker pool passes it; the main() of every executable checks for
// it before anything else.
inline constexpr const char* kWorkerModeArgument = "--xh-worker";
bool isWorkerMode(int argc, char** argv);

// Sees every request before it is served. The worker built for the tests
// uses it to stall or crash on command; the real worker has none.
using RequestHook = std::function<void(const Message& request)>;

// The whole life of a worker process: takes the channel, starts Qt's core
// application (image decoding needs its plugins), greets the program, then
// serves one request at a time until the program closes the channel.
// Returns the process's exit status.
int runWorker(int argc, char** argv, const RequestHook& beforeEachRequest = {});

// One request served in this process: "recognize" gives recognizeInvoiceFile's
// record, "compose" writes composePdfFile's PDF and gives its name or message, exactly as the
// program would have had them in its own process. std::bad_alloc passes
// through (the worker then reports it and exits).
Message serveRequest(Message request);

}  // namespace xh::isolation
