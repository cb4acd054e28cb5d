#pragma once
// Child processes that parse untrusted files for the program: starting one
// with a private two-way channel and a memory limit, talking to it with
// deadlines, and ending it. The worker's own side of the channel is here too.
// worker_process_linux.cpp and worker_process_windows.cpp implement it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace xh::platform {

using Deadline = std::chrono::steady_clock::time_point;

// How one transfer on a worker channel ended.
enum class Transfer {
    Done,      // every byte moved
    Closed,    // the other side is gone (it exited, crashed or was killed)
    TimedOut,  // the deadline passed first
};

// A running worker seen from the program. Used by one thread at a time.
class WorkerProcess {
public:
    virtual ~WorkerProcess() = default;  // ends the process if stop() was not called

    // Writes all of `bytes` to the worker's standard input.
    virtual Transfer send(std::string_view bytes, Deadline deadline) = 0;
    // Fills `out` with exactly `size` bytes of the worker's standard output.
    virtual Transfer receive(char* out, std::size_t size, Deadline deadline) = 0;
    // Ends the process at once if it still runs, waits for it and says how
    // it ended ("退出码 0", "信号 11"), for the log. Later calls repeat the answer.
    virtual std::string stop() = 0;
    virtual std::int64_t id() const = 0;
};

// Starts `program` with `arguments`. Its standard input and output are one
// private channel to this process (nothing else inherits it), standard error
// is shared with this process, and its address space (Linux) or committed
// memory (Windows, through a job object) is held to `memoryLimit` bytes;
// an allocation beyond that fails inside the worker. 0 means no limit.
// The worker is ended with this process at the latest.
Result<std::unique_ptr<WorkerProcess>> startWorkerProcess(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          std::uint64_t memoryLimit);

// The worker's side of its channel to the program.
class ParentChannel {
public:
    virtual ~ParentChannel() = default;
    // Exactly `size` bytes; false once the program has closed the channel.
    virtual bool read(char* out, std::size_t size) = 0;
    virtual bool write(std::string_view bytes) = 0;
};

// Called first thing in a worker: takes the channel over from standard input
// and output, then points standard input at the null device and standard
// output at standard error, so nothing a library prints can reach the
// channel. Crash dialogs are turned off where the system shows them.
// The worker runs below normal priority from here on (on Windows from its
// start): files read side by side by several workers must not take the
// processor from the window, which would stutter on a machine of few cores.
std::unique_ptr<ParentChannel> takeParentChannel();

}  // namespace xh::platform
