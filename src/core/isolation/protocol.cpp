#include "isolation/protocol.h"

#include <algorithm>
#include <limits>
#include <set>

namespace xh::isolation {
namespace {

using platform::Transfer;

constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::uint64_t kReserveAtOnce = 256 * 1024 * 1024;

const char* const kPayloads = "payloads";

std::optional<std::string> stringField(const Json& header, const char* key) {
    auto it = header.find(key);
    if (it == header.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Received fromTransfer(Transfer transfer) {
    switch (transfer) {
        case Transfer::Done: return Received::Done;
        case Transfer::Closed: return Received::Closed;
        case Transfer::TimedOut: return Received::TimedOut;
    }
    return Received::Malformed;
}

// std::tm as a list, in the order of its declaration.
Json tmToJson(const std::tm& t) {
    return Json::array({t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst});
}

std::optional<std::tm> tmFromJson(const Json& list) {
    if (!list.is_array() || list.size() != 9) return std::nullopt;
    int fields[9];
    for (std::size_t i = 0; i < 9; ++i) {
        if (!list[i].is_number_integer()) return std::nullopt;
        fields[i] = list[i].get<int>();
    }
    std::tm t{};
    t.tm_sec = fields[0];
    t.tm_min = fields[1];
    t.tm_hour = fields[2];
    t.tm_mday = fields[3];
    t.tm_mon = fields[4];
    t.tm_year = fields[5];
    t.tm_wday = fields[6];
    t.tm_yday = fields[7];
    t.tm_isdst = fields[8];
    return t;
}

}  // namespace

Transfer sendMessage(const WriteBytes& write, Json header, const std::vector<std::string_view>& payloads) {
    Json sizes = Json::array();
    for (auto payload : payloads) sizes.push_back(static_cast<std::uint64_t>(payload.size()));
    header[kPayloads] = std::move(sizes);
    auto encoded = Json::to_cbor(header);
    auto length = static_cast<std::uint32_t>(encoded.size());
    std::string prefix(4 + encoded.size(), '\0');
    for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    std::copy(encoded.begin(), encoded.end(), prefix.begin() + 4);
    if (auto sent = write(prefix); sent != Transfer::Done) return sent;
    for (auto payload : payloads) {
        if (auto sent = write(payload); sent != Transfer::Done) return sent;
    }
    return Transfer::Done;
}

Transfer sendMessage(const WriteBytes& write, const Message& message) {
    std::vector<std::string_view> views(message.payloads.begin(), message.payloads.end());
    return sendMessage(write, message.header, views);
}

Received receiveMessage(const ReadBytes& read, Message& out, std::uint64_t payloadLimit) {
    std::vector<std::uint64_t> sizes;
    Json header;
    if (auto got = receiveHeader(read, header, sizes, payloadLimit); got != Received::Done) return got;
    out.header = std::move(header);
    out.payloads.clear();
    for (auto size : sizes) {
        std::string payload;
        if (auto got = receivePayload(read, size, payload); got != Received::Done) return got;
        out.payloads.push_back(std::move(payload));
    }
    return Received::Done;
}

Received receiveHeader(const ReadBytes& read, Json& out, std::vector<std::uint64_t>& sizes,
                       std::uint64_t payloadLimit) {
    unsigned char lengthBytes[4];
    if (auto got = read(reinterpret_cast<char*>(lengthBytes), 4); got != Transfer::Done) return fromTransfer(got);
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | lengthBytes[i];
    if (length == 0 || length > kMaxHeaderBytes) return Received::Malformed;
    std::string encoded(length, '\0');
    if (auto got = read(encoded.data(), length); got != Transfer::Done) return fromTransfer(got);
    Json header;
    try {
        header = Json::from_cbor(encoded, true, false);
    } catch (const Json::exception&) {
        // Even without exceptions the parser throws on an array or object
        // that claims more elements than fit in memory.
        return Received::Malformed;
    }
    if (!header.is_object()) return Received::Malformed;

    sizes.clear();
    std::uint64_t total = 0;
    auto listed = header.find(kPayloads);
    if (listed == header.end() || !listed->is_array()) return Received::Malformed;
    for (const auto& size : *listed) {
        if (!size.is_number_unsigned()) return Received::Malformed;
        auto bytes = size.get<std::uint64_t>();
        if (bytes > payloadLimit - total) return Received::Malformed;
        total += bytes;
        sizes.push_back(bytes);
    }
    header.erase(kPayloads);
    out = std::move(header);
    return Received::Done;
}

Received receivePayload(const ReadBytes& read, std::uint64_t size, std::string& payload) {
    payload.clear();
    // Room for an honest payload at once; beyond the first step it grows
    // only as bytes arrive.
    payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReserveAtOnce)));
    while (payload.size() < size) {
        std::size_t at = payload.size();
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kReadChunk));
        payload.resize(at + chunk);
        if (auto got = read(payload.data() + at, chunk); got != Transfer::Done) return fromTransfer(got);
    }
    return Received::Done;
}

Json helloHeader() { return Json{{"hello", "xh-worker"}, {"protocol", kProtocolVersion}}; }

bool isCompatibleHello(const Message& message) {
    auto protocol = message.header.find("protocol");
    return stringField(message.header, "hello") == "xh-worker" && protocol != message.header.end() &&
           protocol->is_number_integer() && protocol->get<std::int64_t>() == kProtocolVersion;
}

Json recognizeRequest(const std::string& path) { return Json{{"op", "recognize"}, {"path", path}}; }

std::optional<std::string> recognizePath(const Message& request) { return stringField(request.header, "path"); }

Json recognizeReply(const QRMeta& meta) {
    Json reply{{"meta", toJson(meta)}};
    if (meta.Pages) reply["pages"] = toJson(*meta.Pages);
    return reply;
}

std::optional<QRMeta> recognizedMeta(const Message& reply) {
    auto it = reply.header.find("meta");
    if (it == reply.header.end() || !it->is_object()) return std::nullopt;
    auto parsed = invoiceRecordFromJson(*it);
    // The fields the record has always carried must be there.
    for (const char* key : {"invoiceType", "invoiceCode", "invoiceNumber", "invoiceDate", "invoiceCheckCode",
                            "qrRawText", "invoiceAmount"}) {
        if (!it->contains(key)) return std::nullopt;
    }
    if (!parsed) return std::nullopt;
    QRMeta meta = std::move(*parsed);
    // Optional: a file whose pages could not be read still has its QR result.
    if (auto pages = reply.header.find("pages"); pages != reply.header.end()) {
        meta.Pages = pageGeometryFromJson(*pages);
        if (!meta.Pages) return std::nullopt;
    }
    return meta;
}

namespace {

// A reply that carries bytes (a PDF, a picture) as its one payload, flagged
// by `key` in the header, or the reason there are none.
Message bytesReply(Result<std::string> bytes, const char* key) {
    Message reply;
    if (!bytes) {
        reply.header = Json{{"error", bytes.error()}};
        return reply;
    }
    reply.header = Json{{key, true}};
    reply.payloads.push_back(std::move(*bytes));
    return reply;
}

// The bytes or the reason of such a reply; nothing when it is malformed.
std::optional<Result<std::string>> bytesOfReply(Message& reply, const char* key) {
    if (auto error = stringField(reply.header, "error")) {
        if (!reply.payloads.empty()) return std::nullopt;
        return Result<std::string>(Error{*error});
    }
    auto flag = reply.header.find(key);
    if (flag == reply.header.end() || !flag->is_boolean() || reply.payloads.size() != 1) return std::nullopt;
    return Result<std::string>(std::move(reply.payloads.front()));
}

}  // namespace

Json renderOfdRequest(const std::string& path) { return Json{{"op", "renderOfd"}, {"path", path}}; }

std::optional<std::string> renderOfdPath(const Message& request) { return stringField(request.header, "path"); }

Message renderOfdReply(Result<std::string> pdf) { return bytesReply(std::move(pdf), "pdf"); }

std::optional<Result<std::string>> renderedOfd(Message& reply) { return bytesOfReply(reply, "pdf"); }

Json previewRequest(const PreviewRequest& request) {
    return Json{{"op", "preview"}, {"page", request.page}, {"width", request.width}, {"height", request.height}};
}

std::optional<PreviewRequest> previewRequestOf(const Message& request, std::size_t payloadCount) {
    if (payloadCount != 1) return std::nullopt;
    PreviewRequest out;
    for (auto [key, field] : {std::pair{"page", &out.page}, std::pair{"width", &out.width}, std::pair{"height", &out.height}}) {
        auto it = request.header.find(key);
        if (it == request.header.end() || !it->is_number_integer()) return std::nullopt;
        auto value = it->get<std::int64_t>();
        if (value < 0 || value > std::numeric_limits<int>::max()) return std::nullopt;
        *field = static_cast<int>(value);
    }
    return out;
}

Message previewReply(Result<std::string> jpeg) { return bytesReply(std::move(jpeg), "preview"); }

std::optional<Result<std::string>> previewPicture(Message& reply) { return bytesOfReply(reply, "preview"); }

Json composeRequest(const GeneratePdfRequest& request, const FileLookup& lookup, const std::tm& localTime,
                    const std::string& outputPath, const std::string& writeFailure, std::vector<CachedFile>& found,
                    std::vector<std::string_view>& payloads) {
    Json files = Json::array();
    std::set<std::string> seen;
    found.clear();
    found.reserve(request.FileIDs.size());
    for (const auto& id : request.FileIDs) {
        if (!seen.insert(id).second) continue;
        auto cached = lookup(id);
        if (!cached) break;
        files.push_back(Json{{"id", id}, {"name", cached->name}, {"mimeType", cached->mimeType}});
        found.push_back(std::move(*cached));
    }
    payloads.clear();
    for (const auto& file : found) payloads.emplace_back(file.data ? std::string_view(*file.data) : std::string_view());
    Json header{{"op", "compose"},
                {"fileIds", request.FileIDs},
                {"layoutMode", layoutModeName(request.options.Layout)},
                {"showDivider", request.options.ShowDivider},
                {"contentScale", request.options.ContentScale},
                {"localTime", tmToJson(localTime)},
                {"outputPath", outputPath},
                {"writeFailure", writeFailure},
                {"files", std::move(files)}};
    if (request.SummarySheet) {
        Json rows = Json::array();
        for (const auto& row : request.SummaryRows) rows.push_back(compose::summaryRowToJson(row));
        header["summaryRows"] = std::move(rows);
    }
    return header;
}

std::optional<ComposeJob> composeJob(const Json& h, std::size_t payloadCount) {
    ComposeJob job;
    auto ids = h.find("fileIds");
    auto files = h.find("files");
    auto mode = stringField(h, "layoutMode");
    auto divider = h.find("showDivider");
    auto scale = h.find("contentScale");
    auto when = h.contains("localTime") ? tmFromJson(h["localTime"]) : std::nullopt;
    auto outputPath = stringField(h, "outputPath"), writeFailure = stringField(h, "writeFailure");
    if (ids == h.end() || !ids->is_array() || files == h.end() || !files->is_array() || !mode ||
        !outputPath || outputPath->empty() || !writeFailure ||
        divider == h.end() || !divider->is_boolean() || scale == h.end() || !scale->is_number() || !when ||
        files->size() != payloadCount) {
        return std::nullopt;
    }
    for (const auto& id : *ids) {
        if (!id.is_string()) return std::nullopt;
        job.request.FileIDs.push_back(id.get<std::string>());
    }
    job.request.options = ComposeOptions{parseLayoutMode(*mode), divider->get<bool>(), scale->get<double>()};
    if (auto rows = h.find("summaryRows"); rows != h.end()) {
        if (!rows->is_array()) return std::nullopt;
        job.request.SummarySheet = true;
        for (const auto& row : *rows) {
            if (!row.is_object()) return std::nullopt;
            job.request.SummaryRows.push_back(compose::summaryRowFromJson(row));
        }
    }
    job.localTime = *when;
    job.outputPath = std::move(*outputPath);
    job.writeFailure = std::move(*writeFailure);
    for (std::size_t i = 0; i < files->size(); ++i) {
        const Json& file = (*files)[i];
        auto id = stringField(file, "id"), name = stringField(file, "name"), mime = stringField(file, "mimeType");
        if (!id || !name || !mime) return std::nullopt;
        job.files.emplace_back(std::move(*id), CachedFile{std::move(*name), std::move(*mime), nullptr, nullptr, 0});
    }
    return job;
}

Json composeReply(const Result<std::string>& composed) {
    if (!composed) return Json{{"error", composed.error()}};
    return Json{{"suggestedName", *composed}};
}

std::optional<Result<std::string>> composedFile(const Message& reply) {
    if (!reply.payloads.empty()) return std::nullopt;
    if (auto error = stringField(reply.header, "error")) return Result<std::string>(Error{*error});
    auto name = stringField(reply.header, "suggestedName");
    if (!name) return std::nullopt;
    return Result<std::string>(std::move(*name));
}

Json outOfMemoryReply() { return Json{{"fault", "memory"}}; }

bool isOutOfMemory(const Message& reply) { return stringField(reply.header, "fault") == "memory"; }

}  // namespace xh::isolation
