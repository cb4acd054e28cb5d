#include "isolation/protocol.h"

#include <limits>
#include <set>

namespace xh::isolation {
namespace {

std::optional<std::string> stringField(const Json& header, const char* key) {
    auto it = header.find(key);
    if (it == header.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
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

Json helloHeader() { return Json{{"hello", "xh-worker"}, {"protocol", kProtocolVersion}}; }

bool isCompatibleHello(const Message& message) {
    auto protocol = message.header.find("protocol");
    return stringField(message.header, "hello") == "xh-worker" && protocol != message.header.end() &&
           protocol->is_number_integer() && protocol->get<std::int64_t>() == kProtocolVersion;
}

Json recognizeRequest(const std::string& path) { return Json{{"op", "recognize"}, {"path", path}}; }

std::optional<std::string> requestPath(const Message& request) { return stringField(request.header, "path"); }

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

Message renderOfdReply(Result<OfdInvoice> rendered) {
    if (!rendered) return bytesReply(Error{rendered.error()}, "pdf");
    Json header = recognizeReply(rendered->meta);
    Message reply = bytesReply(std::move(rendered->pdf), "pdf");
    header["pdf"] = true;
    reply.header = std::move(header);
    return reply;
}

std::optional<Result<OfdInvoice>> renderedOfd(Message& reply) {
    auto pdf = bytesOfReply(reply, "pdf");
    if (!pdf) return std::nullopt;
    if (!*pdf) return Result<OfdInvoice>(Error{pdf->error()});
    auto meta = recognizedMeta(reply);
    if (!meta) return std::nullopt;
    return Result<OfdInvoice>(OfdInvoice{std::move(**pdf), std::move(*meta)});
}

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
    if (request.options.ByKind) {
        // Laid out by kind: the groups' layouts and each file's group.
        Json layouts = Json::object();
        for (std::size_t g = 0; g < kKindGroupCount; ++g) {
            auto group = static_cast<KindGroup>(g);
            layouts[kindGroupName(group)] = layoutModeName(request.options.Kinds.of(group));
        }
        Json groups = Json::array();
        for (KindGroup group : request.FileGroups) groups.push_back(kindGroupName(group));
        header["kindLayouts"] = std::move(layouts);
        header["fileGroups"] = std::move(groups);
    }
    if (request.SummarySheet) {
        Json rows = Json::array();
        for (const auto& row : request.SummaryRows) rows.push_back(compose::summaryRowToJson(row));
        header["summaryRows"] = std::move(rows);
        if (request.SummaryByCategory) header["summaryByCategory"] = true;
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
    job.request.options = ComposeOptions{.Layout = parseLayoutMode(*mode),
                                         .ShowDivider = divider->get<bool>(),
                                         .ContentScale = scale->get<double>(),
                                         .ByKind = false,
                                         .Kinds = {}};
    if (auto layouts = h.find("kindLayouts"); layouts != h.end()) {
        auto groups = h.find("fileGroups");
        if (!layouts->is_object() || groups == h.end() || !groups->is_array()) return std::nullopt;
        job.request.options.ByKind = true;
        for (const auto& [name, layout] : layouts->items()) {
            auto group = parseKindGroup(name);
            if (!group || !layout.is_string()) return std::nullopt;
            job.request.options.Kinds.set(*group, parseLayoutMode(layout.get<std::string>()));
        }
        for (const auto& name : *groups) {
            auto group = name.is_string() ? parseKindGroup(name.get<std::string>()) : std::nullopt;
            if (!group) return std::nullopt;
            job.request.FileGroups.push_back(*group);
        }
    }
    if (auto rows = h.find("summaryRows"); rows != h.end()) {
        if (!rows->is_array()) return std::nullopt;
        job.request.SummarySheet = true;
        for (const auto& row : *rows) {
            if (!row.is_object()) return std::nullopt;
            job.request.SummaryRows.push_back(compose::summaryRowFromJson(row));
        }
        auto byCategory = h.find("summaryByCategory");
        if (byCategory != h.end() && !byCategory->is_boolean()) return std::nullopt;
        job.request.SummaryByCategory = byCategory != h.end() && byCategory->get<bool>();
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
