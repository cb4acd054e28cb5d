#pragma once
// The messages between the program and its worker processes (see
// docs/worker-protocol.md): what each request and reply holds. How they
// travel as bytes is isolation/framing.h.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "compose/composition.h"
#include "isolation/framing.h"
#include "recognition/qr_text.h"
#include "recognition/recognition.h"

namespace xh::isolation {

// Changes whenever a message changes shape; a worker that announces another
// number is not used.
inline constexpr int kProtocolVersion = 6;

// --- Greeting: the first message of every worker.
Json helloHeader();
bool isCompatibleHello(const Message& message);

// The file a request names, for the requests whose worker reads the file
// itself (recognition, OFD rendering).
std::optional<std::string> requestPath(const Message& request);

// --- Recognition: the worker reads the file at `path` itself.
Json recognizeRequest(const std::string& path);
Json recognizeReply(const QRMeta& meta);
std::optional<QRMeta> recognizedMeta(const Message& reply);

// --- OFD rendering: the worker opens the OFD file at `path` once and
// answers with the rendered PDF as the one payload of its answer, and in the
// header the record and pages recognition reads from the same opening
// (readOfdInvoice), as a recognition's answer holds them.
Json renderOfdRequest(const std::string& path);
Message renderOfdReply(Result<OfdInvoice> rendered);
// The PDF (moved out of the reply) with its record, or the reason it could
// not be made; nothing when the reply is malformed (a PDF without a record).
std::optional<Result<OfdInvoice>> renderedOfd(Message& reply);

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
