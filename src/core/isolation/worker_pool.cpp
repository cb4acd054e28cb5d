#include "isolation/worker_pool.h"

#include <algorithm>

#include "base/log.h"
#include "isolation/worker_service.h"
#include "platform/platform.h"

namespace xh {
namespace {

using isolation::Message;
using isolation::Received;
using platform::Transfer;

const char* const kRecognitionFailed = "发票文件解析失败";
const char* const kCompositionFailed = "生成PDF失败";
// Only a rendered OFD comes back as a payload (a composition's PDF goes
// into its output file); it is bounded like any invoice file the loader reads.
constexpr std::uint64_t kRenderedOfdLimit = 512ull * 1024 * 1024;
// A preview picture is at most 2048 pixels square, a few megabytes as JPEG.
constexpr std::uint64_t kPreviewPictureLimit = 64ull * 1024 * 1024;

isolation::ReadBytes readerFor(platform::WorkerProcess& process, platform::Deadline deadline) {
    return [&process, deadline](char* out, std::size_t size) { return process.receive(out, size, deadline); };
}

}  // namespace

WorkerCommand WorkerCommand::thisExecutable() {
    return WorkerCommand{platform::executablePath(), {isolation::kWorkerModeArgument}};
}

WorkerPool::WorkerPool(WorkerCommand command, WorkerLimits limits) : command_(std::move(command)), limits_(limits) {
    if (limits_.maxWorkers == 0) limits_.maxWorkers = 1;
}

WorkerPool::~WorkerPool() {
    std::lock_guard lock(mutex_);
    for (auto& process : idle_) process->stop();
}

std::string WorkerPool::timedOut(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return "处理超时 (超过 " + std::to_string(ms / 1000) + " 秒)";
    return "处理超时 (超过 " + std::to_string(ms) + " 毫秒)";
}

std::string WorkerPool::outOfMemory(std::uint64_t limit) {
    return "处理进程内存不足 (上限 " + std::to_string(limit >> 20) + " MB)";
}

QRMeta WorkerPool::recognize(const std::string& path) {
    QRMeta meta;
    auto done = exchange(isolation::recognizeRequest(path), {}, limits_.recognition, 0, path, [&](Message& reply) {
        auto parsed = isolation::recognizedMeta(reply);
        if (parsed) meta = std::move(*parsed);
        return parsed.has_value();
    });
    if (!done) return QRMeta::failure(wrapError(kRecognitionFailed, done.error()).message);
    return meta;
}

Result<OfdInvoice> WorkerPool::renderOfd(const std::string& path) {
    std::optional<Result<OfdInvoice>> rendered;
    auto done = exchange(isolation::renderOfdRequest(path), {}, limits_.ofdRendering, kRenderedOfdLimit, path,
                         [&](Message& reply) {
                             rendered = isolation::renderedOfd(reply);
                             return rendered.has_value();
                         });
    if (!done) return Error{done.error()};
    return std::move(*rendered);
}

Result<std::string> WorkerPool::renderPreview(std::string_view pdf, const isolation::PreviewRequest& request) {
    std::optional<Result<std::string>> picture;
    auto done = exchange(isolation::previewRequest(request), {pdf}, limits_.recognition, kPreviewPictureLimit,
                         "页面预览", [&](Message& reply) {
                             picture = isolation::previewPicture(reply);
                             return picture.has_value();
                         });
    if (!done) return Error{done.error()};
    return std::move(*picture);
}

Result<std::string> WorkerPool::composeToFile(const GeneratePdfRequest& request, const FileLookup& lookup,
                                              const LocalClock& localNow, const std::string& path,
                                              const std::string& writeFailure) {
    std::vector<CachedFile> files;  // keeps the bytes alive while they are sent
    std::vector<std::string_view> payloads;
    Json header = isolation::composeRequest(request, lookup, localNow(), path, writeFailure, files, payloads);
    std::string what = "合成 " + std::to_string(request.FileIDs.size()) + " 个文件";
    std::optional<Result<std::string>> composed;
    auto done = exchange(header, payloads, limits_.composition, 0, what, [&](Message& reply) {
        composed = isolation::composedFile(reply);
        return composed.has_value();
    });
    if (!done) return wrapError(kCompositionFailed, done.error());
    return std::move(*composed);
}

Status WorkerPool::exchange(const Json& header, const std::vector<std::string_view>& payloads,
                            std::chrono::milliseconds limit, std::uint64_t replyPayloadLimit,
                            const std::string& what,
                            const std::function<bool(Message&)>& accept) {
    for (int attempt = 0;; ++attempt) {
        auto lease = acquire();
        if (!lease) return Error{lease.error()};
        auto& process = *lease->process;
        auto deadline = std::chrono::steady_clock::now() + limit;
        bool delivered = false;  // some of the request reached the worker
        Transfer sent = isolation::sendMessage(
            [&](std::string_view bytes) {
                Transfer moved = process.send(bytes, deadline);
                delivered = delivered || moved == Transfer::Done;
                return moved;
            },
            header, payloads);
        if (sent == Transfer::Closed && !delivered && !lease->fresh && attempt == 0) {
            // It ended while idle (killed from outside, say) and never saw
            // this request: a new worker takes it.
            discard(std::move(lease->process), "空闲时已退出", what);
            continue;
        }
        // A worker that stopped reading the request may still have answered
        // before it ended (it ran out of memory, say): its answer counts.
        Message reply;
        Received received = Received::TimedOut;
        if (sent != Transfer::TimedOut) {
            received = isolation::receiveMessage(readerFor(process, deadline), reply, replyPayloadLimit);
        }
        switch (received) {
            case Received::Done:
                if (isolation::isOutOfMemory(reply)) {
                    discard(std::move(lease->process), "内存不足", what);
                    return Error{outOfMemory(limits_.memoryBytes)};
                }
                if (!accept(reply)) {
                    discard(std::move(lease->process), "的回复无法识别", what);
                    return Error{kCrashed};
                }
                release(std::move(lease->process));
                return {};
            case Received::TimedOut:
                discard(std::move(lease->process), "超时", what);
                return Error{timedOut(limit)};
            case Received::Closed:
                discard(std::move(lease->process), "异常退出", what);
                return Error{kCrashed};
            case Received::Malformed:
                discard(std::move(lease->process), "的回复无法识别", what);
                return Error{kCrashed};
        }
    }
}

Result<WorkerPool::Lease> WorkerPool::acquire() {
    std::unique_lock lock(mutex_);
    placeFreed_.wait(lock, [&] { return !idle_.empty() || running_ < limits_.maxWorkers; });
    if (!idle_.empty()) {
        Lease lease{std::move(idle_.back()), false};
        idle_.pop_back();
        return lease;
    }
    ++running_;
    lock.unlock();
    auto started = startWorker();
    lock.lock();
    if (!started) {
        --running_;
        placeFreed_.notify_one();
        return Error{started.error()};
    }
    ids_.insert((*started)->id());
    return Lease{std::move(*started), true};
}

void WorkerPool::warmUp(std::size_t count) {
    count = std::min(count, limits_.maxWorkers);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (running_ >= count) return;
            ++running_;
        }
        auto started = startWorker();
        std::lock_guard lock(mutex_);
        if (!started) {
            --running_;
            placeFreed_.notify_one();
            return;
        }
        ids_.insert((*started)->id());
        idle_.push_back(std::move(*started));
        placeFreed_.notify_one();
    }
}

Result<std::unique_ptr<platform::WorkerProcess>> WorkerPool::startWorker() {
    auto started = platform::startWorkerProcess(command_.program, command_.arguments, limits_.memoryBytes);
    if (!started) {
        log::error(std::string("无法启动处理进程 ") + command_.program + ": " + started.error());
        return wrapError(kCannotStart, started.error());
    }
    auto& process = **started;
    Message hello;
    auto deadline = std::chrono::steady_clock::now() + limits_.startup;
    auto received = isolation::receiveMessage(readerFor(process, deadline), hello, 0);
    if (received != Received::Done) {
        std::string ended = process.stop();
        std::string cause = received == Received::TimedOut ? "启动超时" : "启动时退出 (" + ended + ")";
        log::error(std::string("无法启动处理进程 ") + command_.program + ": " + cause);
        return wrapError(kCannotStart, cause);
    }
    if (!isolation::isCompatibleHello(hello)) {
        process.stop();
        log::error(std::string("处理进程版本不匹配: ") + command_.program);
        return Error{kWrongVersion};
    }
    return std::move(*started);
}

void WorkerPool::release(std::unique_ptr<platform::WorkerProcess> process) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(process));
    placeFreed_.notify_one();
}

void WorkerPool::discard(std::unique_ptr<platform::WorkerProcess> process, const std::string& why,
                         const std::string& what) {
    auto id = process->id();
    std::string ended = process->stop();
    log::error("处理进程" + why + " (" + ended + "): " + what);
    std::lock_guard lock(mutex_);
    ids_.erase(id);
    --running_;
    placeFreed_.notify_one();
}

std::vector<std::int64_t> WorkerPool::workerIds() const {
    std::lock_guard lock(mutex_);
    return {ids_.begin(), ids_.end()};
}

}  // namespace xh
