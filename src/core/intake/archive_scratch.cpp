#include "intake/archive_scratch.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace xh {
namespace {

std::string randomName() {
    std::uint8_t bytes[12];
    platform::secureRandom(bytes, sizeof bytes);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The extension of the file we write, from the type the entry was accepted as.
const char* extensionFor(FileType type) {
    switch (type) {
        case FileType::Pdf: return ".pdf";
        case FileType::Ofd: return ".ofd";
        case FileType::Png: return ".png";
        case FileType::Jpeg: return ".jpg";
        case FileType::Unknown: break;
    }
    return ".bin";
}

void removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(toPath(path), ec);
}

}  // namespace

ArchiveScratch::ArchiveScratch(std::string tempRoot) : tempRoot_(std::move(tempRoot)) {}

ArchiveScratch::~ArchiveScratch() { removeAll(); }

Result<std::string> ArchiveScratch::ensureFolder() {
    if (!folder_.empty()) return folder_;
    std::string lastError = "无法生成不重复的文件夹名";
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string candidate = fromPath(toPath(tempRoot_) / ("xh-zip-" + randomName()));
        auto made = platform::makePrivateDirectory(candidate);
        if (made) {
            folder_ = candidate;
            return folder_;
        }
        lastError = made.error();
    }
    return Error{lastError};
}

Result<std::string> ArchiveScratch::unpack(ZipArchive& archive, const ArchiveEntry& entry, std::string* bytes) {
    std::string path;
    {
        std::lock_guard lock(mu_);
        auto folder = ensureFolder();
        if (!folder) return wrapError("无法创建临时文件夹", folder.error());
        path = fromPath(toPath(*folder) / (randomName() + extensionFor(entry.type)));
    }
    std::ofstream out(toPath(path), std::ios::binary | std::ios::trunc);
    if (!out) return Error{"无法写入临时文件: " + path};
    if (bytes) {
        bytes->clear();
        bytes->reserve(static_cast<std::size_t>(entry.size));
    }
    auto done = archive.extract(entry, [&](std::string_view piece) -> Status {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out) return Error{"无法写入临时文件 (磁盘空间不足?)"};
        if (bytes) bytes->append(piece);
        return {};
    });
    out.close();
    if (done && !out) done = Error{"无法写入临时文件 (磁盘空间不足?)"};
    if (!done) {
        removeFile(path);
        if (bytes) std::string().swap(*bytes);
        return Error{done.error()};
    }
    return path;
}

bool ArchiveScratch::holds(const std::string& path) const {
    std::lock_guard lock(mu_);
    return !folder_.empty() && toPath(path).parent_path() == toPath(folder_);
}

void ArchiveScratch::adopt(const std::string& id, const std::string& path) {
    std::lock_guard lock(mu_);
    byId_[id] = path;
}

void ArchiveScratch::discard(const std::string& path) {
    if (holds(path)) removeFile(path);
}

void ArchiveScratch::release(const std::vector<std::string>& ids) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mu_);
        for (const auto& id : ids) {
            auto it = byId_.find(id);
            if (it == byId_.end()) continue;
            gone.push_back(std::move(it->second));
            byId_.erase(it);
        }
    }
    for (const auto& path : gone) removeFile(path);
}

void ArchiveScratch::releaseAll() {
    std::map<std::string, std::string> gone;
    {
        std::lock_guard lock(mu_);
        gone.swap(byId_);
    }
    for (const auto& [id, path] : gone) removeFile(path);
}

void ArchiveScratch::removeAll() {
    std::lock_guard lock(mu_);
    byId_.clear();
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(toPath(folder_), ec);
    if (ec) log::error("删除临时文件夹失败: " + folder_ + ": " + ec.message());
    folder_.clear();
}

std::string ArchiveScratch::folder() const {
    std::lock_guard lock(mu_);
    return folder_;
}

}  // namespace xh
