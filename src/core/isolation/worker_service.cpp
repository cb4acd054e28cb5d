#include "isolation/worker_service.h"

#include <QCoreApplication>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

#include "platform/worker_process.h"
#include "recognition/recognition.h"

namespace xh::isolation {
namespace {

Message reply(Json header) { return Message{std::move(header), {}}; }

Message compose(Message request) {
    auto job = composeJob(std::move(request));
    if (!job) return reply(composeReply(Error{"生成PDF失败: 请求无效"}));
    FileLookup lookup = [&files = job->files](const std::string& id) -> std::optional<CachedFile> {
        auto it = files.find(id);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    LocalClock clock = [when = job->localTime] { return when; };
    Result<std::string> composed = Error{""};
    try {
        composed = composePdfFile(job->request, lookup, clock, job->outputPath, job->writeFailure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // What the operation table would have made of it in the program.
        composed = Error{std::string("操作失败: ") + e.what()};
    }
    return reply(composeReply(composed));
}

}  // namespace

Message serveRequest(Message request) {
    auto op = request.header.find("op");
    std::string name = op != request.header.end() && op->is_string() ? op->get<std::string>() : "";
    if (name == "recognize") {
        auto path = recognizePath(request);
        QRMeta meta = path ? recognizeInvoiceFile(*path) : QRMeta::failure("发票文件解析失败: 请求无效");
        return reply(recognizeReply(meta));
    }
    if (name == "compose") return compose(std::move(request));
    return reply(Json{{"error", "未知的请求: " + name}});
}

bool isWorkerMode(int argc, char** argv) {
    return argc >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == kWorkerModeArgument;
}

int runWorker(int argc, char** argv, const RequestHook& beforeEachRequest) {
    auto channel = platform::takeParentChannel();
    auto write = [&](std::string_view bytes) {
        return channel->write(bytes) ? platform::Transfer::Done : platform::Transfer::Closed;
    };
    auto read = [&](char* out, std::size_t size) {
        return channel->read(out, size) ? platform::Transfer::Done : platform::Transfer::Closed;
    };

    // Qt's image format plugins (JPEG, TIFF, WebP) load through the
    // application object. Nothing here paints or draws text, so the core
    // one does: no window system, no display, no platform plugin to deploy.
    QCoreApplication app(argc, argv);

    if (sendMessage(write, helloHeader()) != platform::Transfer::Done) return 0;
    for (;;) {
        Message request;
        // The memory limit bounds what a request can hold.
        auto received = receiveMessage(read, request, std::numeric_limits<std::uint64_t>::max());
        if (received == Received::Closed) return 0;
        if (received != Received::Done) return 2;
        Message answer;
        try {
            if (beforeEachRequest) beforeEachRequest(request);
            answer = serveRequest(std::move(request));
        } catch (const std::bad_alloc&) {
            // The heap may be in any state now: report and make way for a new worker.
            sendMessage(write, outOfMemoryReply());
            return 3;
        }
        if (sendMessage(write, answer) != platform::Transfer::Done) return 0;
    }
}

}  // namespace xh::isolation
