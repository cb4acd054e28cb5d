#include "isolation/worker_service.h"

#include <QGuiApplication>
#include <exception>
#include <limits>
#include <new>
#include <string_view>
#include <unordered_map>

#include "platform/worker_process.h"
#include "recognition/page_geometry.h"
#include "recognition/page_preview.h"
#include "recognition/recognition.h"
#include "recognition/signed_invoice.h"

namespace xh::isolation {
namespace {

Json compose(const Json& header, IncomingPayloads& payloads) {
    auto job = composeJob(header, payloads.count());
    if (!job) return composeReply(Error{"生成PDF失败: 请求无效"});
    // Each file's bytes are waited for when the composer comes to it.
    for (std::size_t i = 0; i < job->files.size(); ++i) {
        auto& file = job->files[i].second;
        file.awaitData = [&payloads, i] { return payloads.await(i); };
        file.arrivingSize = static_cast<std::size_t>(payloads.size(i));
    }
    std::unordered_map<std::string, std::size_t> indexById;
    for (std::size_t i = 0; i < job->files.size(); ++i) indexById.emplace(job->files[i].first, i);
    FileLookup lookup = [&](const std::string& id) -> std::optional<CachedFile> {
        auto it = indexById.find(id);
        if (it == indexById.end()) return std::nullopt;
        return job->files[it->second].second;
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
    return composeReply(composed);
}

QtMessageHandler qtDefaultHandler = nullptr;

// The offscreen platform asks for a runtime folder that a worker never uses;
// its complaint about a missing XDG_RUNTIME_DIR would only reach the user's
// terminal (the command-line tool shares it).
void quietWorkerMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths:"))) return;
    if (qtDefaultHandler) qtDefaultHandler(type, context, message);
}

Result<OfdInvoice> readOfdSafely(const std::string& path) {
    try {
        return readOfdInvoice(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

}  // namespace

IncomingPayloads::IncomingPayloads(std::vector<std::uint64_t> sizes, ReadBytes read)
    : sizes_(std::move(sizes)), arrived_(sizes_.size()) {
    if (!sizes_.empty()) reader_ = std::thread([this, read = std::move(read)] { readAll(read); });
}

IncomingPayloads::~IncomingPayloads() { finish(); }

void IncomingPayloads::readAll(ReadBytes read) {
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
        Outcome failed = Outcome::ChannelLost;
        try {
            auto payload = std::make_shared<std::string>();
            if (receivePayload(read, sizes_[i], *payload) == Received::Done) {
                std::lock_guard lock(mutex_);
                arrived_[i] = std::move(payload);
                ++count_;
                progress_.notify_all();
                continue;
            }
        } catch (const std::bad_alloc&) {
            failed = Outcome::OutOfMemory;
        }
        std::lock_guard lock(mutex_);
        stopped_ = true;
        outcome_ = failed;
        progress_.notify_all();
        return;
    }
}

std::shared_ptr<const std::string> IncomingPayloads::await(std::size_t index) {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&] { return count_ > index || stopped_; });
    return count_ > index ? arrived_[index] : nullptr;
}

IncomingPayloads::Outcome IncomingPayloads::finish() {
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    return outcome_;
}

Message serveRequest(const Json& header, IncomingPayloads& payloads) {
    auto op = header.find("op");
    std::string name = op != header.end() && op->is_string() ? op->get<std::string>() : "";
    if (name == "recognize") {
        auto path = requestPath(Message{header, {}});
        QRMeta meta = path ? recognizeSignedInvoiceFile(*path) : QRMeta::failure("发票文件解析失败: 请求无效");
        // The queue and the preview need the pages too; reading them here
        // spares the page from opening every file once more.
        if (path) meta.Pages = readPageGeometry(*path);
        return Message{recognizeReply(meta), {}};
    }
    if (name == "renderOfd") {
        auto path = requestPath(Message{header, {}});
        if (!path) return renderOfdReply(Error{"请求无效"});
        // One opening of the file answers the loader and, later, the
        // recognition of the same file, which the program keeps.
        return renderOfdReply(readOfdSafely(*path));
    }
    if (name == "preview") {
        auto request = previewRequestOf(Message{header, {}}, payloads.count());
        auto pdf = request ? payloads.await(0) : nullptr;
        if (!pdf) return previewReply(Error{"请求无效"});
        return previewReply(renderPagePreview(*pdf, request->page, request->width, request->height));
    }
    if (name == "compose") return Message{compose(header, payloads), {}};
    return Message{Json{{"error", "未知的请求: " + name}}, {}};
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
    // application object, and OFD rendering paints text into a PDF, which
    // needs the font database of a GUI application. The offscreen platform
    // gives both without a window system or a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qtDefaultHandler = qInstallMessageHandler(quietWorkerMessages);
    QGuiApplication app(argc, argv);

    if (sendMessage(write, helloHeader()) != platform::Transfer::Done) return 0;
    // While the program has nothing for it yet (a first request waits for
    // this in the channel, no longer than it would otherwise take).
    primeRecognition();
    for (;;) {
        Json header;
        std::vector<std::uint64_t> sizes;
        // The memory limit bounds what a request can hold.
        auto received = receiveHeader(read, header, sizes, std::numeric_limits<std::uint64_t>::max());
        if (received == Received::Closed) return 0;
        if (received != Received::Done) return 2;
        IncomingPayloads payloads(std::move(sizes), read);
        Message answer;
        bool outOfMemory = false;
        try {
            if (beforeEachRequest) beforeEachRequest(header, payloads);
            answer = serveRequest(header, payloads);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        // The answer goes out once the whole request is in, so the channel
        // is never read and written at once and the next request starts
        // where this one ends.
        auto outcome = payloads.finish();
        if (outOfMemory || outcome == IncomingPayloads::Outcome::OutOfMemory) {
            // The heap may be in any state now: report and make way for a new worker.
            sendMessage(write, outOfMemoryReply());
            return 3;
        }
        if (outcome == IncomingPayloads::Outcome::ChannelLost) return 0;
        if (sendMessage(write, answer) != platform::Transfer::Done) return 0;
    }
}

}  // namespace xh::isolation
