#include "intake/invoice_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "base/base64.h"
#include "base/file_types.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace xh {
namespace {

InvoiceFileData fileRecord(const std::string& name, const std::string& path, std::string&& bytes) {
    InvoiceFileData record;
    record.name = name;
    record.mimeType = mimeTypeForExtension(extensionOf(name));
    record.content = base64Encode(bytes);
    record.filePath = path;
    record.bytes = std::move(bytes);
    return record;
}

void append(std::vector<InvoiceFileData>& out, std::vector<InvoiceFileData>&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// One level of a folder: files in byte order of their names, subfolders never entered.
Status loadFolder(const std::string& folder, std::vector<InvoiceFileData>& out) {
    std::error_code ec;
    fs::directory_iterator it(toPath(folder), ec);
    if (ec) return wrapError("读取文件夹内容失败", "open " + folder + ": " + ec.message());
    std::vector<std::pair<std::string, bool>> entries;  // name, is folder
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return wrapError("读取文件夹内容失败", "readdirent " + folder + ": " + ec.message());
        std::error_code typeError;
        bool isFolder = it->is_directory(typeError);
        entries.emplace_back(fromPath(it->path().filename()), isFolder);
    }
    if (ec) return wrapError("读取文件夹内容失败", "readdirent " + folder + ": " + ec.message());
    std::sort(entries.begin(), entries.end());

    for (const auto& [name, isFolder] : entries) {
        if (isFolder) continue;
        FileType type = fileTypeOf(name);
        if (type == FileType::Unknown) continue;
        std::string full = fromPath(toPath(folder) / toPath(name));
        if (type == FileType::Ofd) {
            // A damaged OFD inside a folder must not fail the whole drop.
            if (auto images = extractOfdImages(full)) append(out, std::move(*images));
            continue;
        }
        if (!checkInvoiceFile(full)) continue;
        if (auto bytes = readWholeFile(full)) out.push_back(fileRecord(name, full, std::move(*bytes)));
    }
    return {};
}

}  // namespace

Json toJson(InvoiceFileData&& record) {
    Json j = Json::object();
    j["id"] = std::move(record.id);
    j["name"] = std::move(record.name);
    j["mimeType"] = std::move(record.mimeType);
    j["content"] = std::move(record.content);
    return j;
}

std::string extensionOf(const std::string& baseName) {
    auto dot = baseName.rfind('.');
    if (dot == std::string::npos) return {};
    return baseName.substr(dot);
}

std::string mimeTypeForExtension(const std::string& extension) {
    std::string ext = asciiLower(extension);
    if (ext.empty()) return "application/octet-stream";
    if (auto registered = platform::registeredMimeType(ext)) return *registered;
    return builtInMimeType(fileTypeOf(ext));
}

Status checkInvoiceFile(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(toPath(path), ec);
    if (ec || fs::is_directory(status)) return {};
    if (!fs::is_regular_file(status)) return Error{"read " + path + ": 不是普通文件"};
    auto size = fs::file_size(toPath(path), ec);
    if (!ec && size > kMaxInvoiceFileBytes) {
        return Error{"read " + path + ": 文件过大 (超过 " + std::to_string(kMaxInvoiceFileBytes >> 20) + " MB)"};
    }
    return {};
}

Result<std::vector<InvoiceFileData>> loadInvoiceFileRecords(const std::vector<std::string>& paths) {
    std::vector<InvoiceFileData> records;
    for (const auto& raw : paths) {
        std::string path = trimUnicodeSpace(raw);
        if (path.empty()) continue;
        std::error_code ec;
        auto status = fs::status(toPath(path), ec);
        if (ec || !fs::exists(status)) {
            std::string reason = ec ? ec.message() : std::generic_category().message(ENOENT);
            return wrapError("读取文件信息失败", "stat " + path + ": " + reason);
        }
        if (fs::is_directory(status)) {
            if (auto folder = loadFolder(path, records); !folder) return Error{folder.error()};
            continue;
        }
        std::string baseName = fromPath(toPath(path).filename());
        FileType type = fileTypeOf(baseName);
        if (type == FileType::Unknown) continue;
        if (type == FileType::Ofd) {
            auto images = extractOfdImages(path);
            if (!images) return wrapError("OFD解析失败 (" + baseName + ")", images.error());
            append(records, std::move(*images));
            continue;
        }
        if (auto readable = checkInvoiceFile(path); !readable) return wrapError("读取文件失败", readable.error());
        auto bytes = readWholeFile(path);
        if (!bytes) return wrapError("读取文件失败", bytes.error());
        records.push_back(fileRecord(baseName, path, std::move(*bytes)));
    }
    return records;
}

std::string newFileId() {
    std::uint8_t b[16];
    platform::secureRandom(b, sizeof b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

void cacheLoadedFiles(FileCache& cache, std::vector<InvoiceFileData>& records) {
    for (auto& record : records) {
        if (record.id.empty()) record.id = newFileId();
        if (record.bytes.empty() && !record.content.empty()) {
            auto decoded = base64Decode(record.content);
            if (!decoded) continue;  // still returned to the page, just not cached
            record.bytes = std::move(*decoded);
        }
        cache.set(record.id, record.name, record.mimeType, std::move(record.bytes));
        record.bytes.clear();
    }
}

Result<std::vector<InvoiceFileData>> loadAndCacheInvoiceFiles(FileCache& cache, PathMap& sourcePaths,
                                                              const std::vector<std::string>& paths) {
    if (paths.empty()) return std::vector<InvoiceFileData>{};
    auto records = loadInvoiceFileRecords(paths);
    if (!records) return records;
    cacheLoadedFiles(cache, *records);
    for (const auto& record : *records) {
        if (!record.id.empty() && !record.filePath.empty()) sourcePaths.set(record.id, record.filePath);
    }
    return records;
}

}  // namespace xh
