#pragma once
// Crash isolation: the parsing of invoice files and the composition of PDFs
// run in worker processes (the program's own executable started in worker
// mode, see worker_service.h), so a file that
// crashes or hangs a library costs one call, never the program and the queue
// the user has built. Workers are kept and reused; the pool grows with the
// calls in flight up to a maximum and replaces any worker that fails.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "compose/composition.h"
#include "isolation/protocol.h"
#include "platform/worker_process.h"
#include "recognition/qr_text.h"

namespace xh {

struct WorkerLimits {
    // Longest one call may take, from handing it over to its answer.
    std::chrono::milliseconds recognition = std::chrono::seconds(60);
    std::chrono::milliseconds ofdRendering = std::chrono::seconds(60);
    std::chrono::milliseconds composition = std::chrono::minutes(5);
    // Longest a new worker may take to start and greet.
    std::chrono::milliseconds startup = std::chrono::seconds(30);
    // Address space (Linux) or committed memory (Windows) of one worker.
    std::uint64_t memoryBytes = std::uint64_t{4} << 30;
    // Workers running at once; calls beyond that wait for a free one.
    std::size_t maxWorkers = 4;
};

// How a worker is started.
struct WorkerCommand {
    std::string program;
    std::vector<std::string> arguments;

    // The running executable in worker mode. Every executable of the program
    // serves as its own worker, so an update, which replaces the one
    // executable, can never leave a worker of another version behind.
    static WorkerCommand thisExecutable();
};

class WorkerPool {
public:
    explicit WorkerPool(WorkerCommand command, WorkerLimits limits = {});
    ~WorkerPool();  // ends the idle workers
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // recognizeInvoiceFile(path) in a worker, with the same record as a
    // result. When the worker fails, the record's error says so:
    // "发票文件解析失败: 处理进程异常退出" and the like (see causes below).
    QRMeta recognize(const std::string& path);

    // readOfdInvoice(path) in a worker: the PDF with the record and pages
    // read from the same opening of the file, or the reason the PDF could not
    // be made (the renderer's own, or one of the causes below).
    Result<OfdInvoice> renderOfd(const std::string& path);

    // renderPagePreview(pdf, ...) in a worker: the JPEG, or the reason it
    // could not be made (the renderer's own, or one of the causes below).
    Result<std::string> renderPreview(std::string_view pdf, const isolation::PreviewRequest& request);

    // composePdfFile in a worker: the worker writes the PDF into `path`, the
    // same bytes, name or message as in this process for the same request,
    // files and clock reading (taken here, before handing over). When the
    // worker fails: "生成PDF失败: 处理进程异常退出" and the like; `path` may
    // then hold part of a PDF, which the caller removes.
    Result<std::string> composeToFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                      const LocalClock& localNow, const std::string& path,
                                      const std::string& writeFailure);

    // Starts workers until `count` of them (at most the maximum) run, busy
    // or idle, so that the first calls find them ready: starting a worker
    // costs more than reading several invoices. Returns once they have
    // started; a worker that cannot start is logged and left for the calls
    // to meet.
    void warmUp(std::size_t count);

    // Workers that may run at once: as many as a batch's reading uses.
    std::size_t capacity() const { return limits_.maxWorkers; }

    // Process ids of the running workers, busy or idle.
    std::vector<std::int64_t> workerIds() const;

    // The causes that follow "发票文件解析失败: " or "生成PDF失败: ".
    static constexpr const char* kCrashed = "处理进程异常退出";
    static std::string timedOut(std::chrono::milliseconds limit);  // "处理超时 (超过 60 秒)"
    static std::string outOfMemory(std::uint64_t limit);           // "处理进程内存不足 (上限 4096 MB)"
    static constexpr const char* kCannotStart = "无法启动处理进程";  // followed by ": <cause>"
    static constexpr const char* kWrongVersion = "处理进程版本不匹配";

private:
    struct Lease {
        std::unique_ptr<platform::WorkerProcess> process;
        bool fresh = false;
    };

    // One request and its answer, which `accept` takes apart (false: not a
    // well-formed answer). The error is one of the causes above; `what` names
    // the work in the log.
    Status exchange(const Json& header, const std::vector<std::string_view>& payloads,
                    std::chrono::milliseconds limit, std::uint64_t replyPayloadLimit, const std::string& what,
                    const std::function<bool(isolation::Message&)>& accept);
    Result<Lease> acquire();
    Result<std::unique_ptr<platform::WorkerProcess>> startWorker();
    void release(std::unique_ptr<platform::WorkerProcess> process);
    // Ends a worker that failed and frees its place; logs why.
    void discard(std::unique_ptr<platform::WorkerProcess> process, const std::string& why, const std::string& what);

    WorkerCommand command_;
    WorkerLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable placeFreed_;
    std::vector<std::unique_ptr<platform::WorkerProcess>> idle_;
    std::size_t running_ = 0;  // idle, busy or starting
    std::set<std::int64_t> ids_;
};

}  // namespace xh
