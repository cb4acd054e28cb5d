#pragma once
// The messages between the program and its worker processes (see
// docs/worker-protocol.md). One message is a 4-byte little-endian length, a
// header of that length (a JSON object, written as CBOR so that text such as
// a path travels byte for byte even where it is not valid UTF-8), then the
// binary payloads whose byte sizes the header lists under "payloads", back
// to back.
#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "compose/composition.h"
#include "platform/worker_process.h"
#include "recognition/qr_text.h"

namespace xh::isolation {

// Changes whenever a message changes shape; a worker that announces another
// number is not used.
inline constexpr int kProtocolVersion = 5;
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

// --- Greeting: the first message of every worker.
Json helloHeader();
bool isCompatibleHello(const Message& message);

// --- Recognition: the worker reads the file at `path` itself.
Json recognizeRequest(const std::string& path);
std::optional<std::string> recognizePath(const Message& request);
Json recognizeReply(const QRMeta& meta);
std::optional<QRMeta> recognizedMeta(const Message& reply);

// --- OFD rendering: the worker reads the OFD file at `path` itself and
// answers with the rendered PDF as the one payload of its answer.
Json renderOfdRequest(const std::string& path);
std::optional<std::string> renderOfdPath(const Message& request);
Message renderOfdReply(Result<std::string> pdf);
// The PDF (moved out of the reply) or the reason it could not be made.
std::optional<Result<std::string>> renderedOfd(Message& reply);

// --- Page preview: the PDF's bytes travel as the request's one payload; the
// answer brings renderPagePreview's JPEG as its one payload, or the reason.
struct PreviewRequest {
    int page = 1;
    int width = 0;
    int height = 0;
};
Json previewRequest(const PreviewRequest& request);
// The request a message describes; false unless it carries one payload.
std::optional<PreviewRequest> previewRequestOf(const Message& request, std::size_t payloadCount);
Message previewReply(Result<std::string> jpeg);
// The picture (moved out of the reply) or the reason it could not be made.
std::optional<Result<std::string>> previewPicture(Message& reply);

// --- Composition: the cached bytes travel with the request, one payload per
// distinct file id, with the local time of the program for the file name and
// the file the worker writes the PDF into (composePdfFile).
struct ComposeJob {
    GeneratePdfRequest request;
    // The ids the program found in its cache with their names and types, in
    // the order of the payloads that bring their bytes.
    std::vector<std::pair<std::string, CachedFile>> files;
    std::tm localTime{};
    std::string outputPath;
    std::string writeFailure;  // the words before the cause of a failed write
};
// Looks the request's ids up in order and stops at the first one missing:
// the composer stops there too, with the same message as in the program.
// The returned views point into `found`, which must outlive the sending.
Json composeRequest(const GeneratePdfRequest& request, const FileLookup& lookup, const std::tm& localTime,
                    const std::string& outputPath, const std::string& writeFailure, std::vector<CachedFile>& found,
                    std::vector<std::string_view>& payloads);
// The job a request describes, its files named but without their bytes,
// which follow as the request's payloads, one per file in order; false when
// the request is not well formed.
std::optional<ComposeJob> composeJob(const Json& header, std::size_t payloadCount);
// The suggested name, or the message; the PDF is in the output file.
Json composeReply(const Result<std::string>& composed);
std::optional<Result<std::string>> composedFile(const Message& reply);

// --- Failures of the worker itself, sent just before it exits.
Json outOfMemoryReply();
bool isOutOfMemory(const Message& reply);

}  // namespace xh::isolation
