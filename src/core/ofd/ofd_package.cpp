#include "ofd/ofd_package.h"

#include <zip.h>

#include <filesystem>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace xh::ofd {
namespace {

// Splits on "/" (after turning "\" into "/"), folds "." and "..";
// nullopt when ".." climbs above the root.
std::optional<std::string> normalise(std::string_view path) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!flush()) return std::nullopt;
        } else {
            part += c;
        }
    }
    if (!flush()) return std::nullopt;
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// libzip's reasons are English; the user reads Chinese.
std::string zipReason(int code) {
    switch (code) {
    case ZIP_ER_NOZIP: return "不是ZIP格式";
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: return "无法读取文件";
    case ZIP_ER_MEMORY: return "内存不足";
    default: return "ZIP文件已损坏";
    }
}

}  // namespace

struct OfdPackage::Zip {
    zip_t* archive = nullptr;
    ~Zip() {
        if (archive) zip_discard(archive);
    }
};

std::string entryFolder(const std::string& entry) {
    auto slash = entry.rfind('/');
    return slash == std::string::npos ? std::string() : entry.substr(0, slash + 1);
}

OfdPackage::~OfdPackage() = default;

Result<std::shared_ptr<OfdPackage>> OfdPackage::open(const std::string& path, PackageLimits limits) {
    std::error_code ec;
    // zip_open reads by name and would wait forever on a named pipe.
    auto status = std::filesystem::status(toPath(path), ec);
    if (ec || !std::filesystem::exists(status)) return Error{"无法解压OFD文件: 文件不存在"};
    if (!std::filesystem::is_regular_file(status)) return Error{"无法解压OFD文件: 不是普通文件"};

    int errorCode = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &errorCode);
    if (!archive) return wrapError("无法解压OFD文件", zipReason(errorCode));
    std::shared_ptr<OfdPackage> package(new OfdPackage());
    package->zip_ = std::make_unique<Zip>();
    package->zip_->archive = archive;
    package->path_ = path;
    package->limits_ = limits;
    return index(std::move(package));
}

Result<std::shared_ptr<OfdPackage>> OfdPackage::openMemory(std::string bytes, PackageLimits limits) {
    std::shared_ptr<OfdPackage> package(new OfdPackage());
    package->memory_ = std::move(bytes);
    package->limits_ = limits;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package->memory_.data(), package->memory_.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (source) zip_source_free(source);
        return wrapError("无法解压OFD文件", zipReason(code));
    }
    zip_error_fini(&error);
    package->zip_ = std::make_unique<Zip>();
    package->zip_->archive = archive;
    return index(std::move(package));
}

Result<std::shared_ptr<OfdPackage>> OfdPackage::index(std::shared_ptr<OfdPackage> package) {
    zip_t* archive = package->zip_->archive;
    const PackageLimits& limits = package->limits_;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return Error{"无法解压OFD文件: 目录损坏"};
    if (static_cast<std::uint64_t>(count) > limits.maxEntries) return Error{"无法解压OFD文件: 条目过多"};
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!name) continue;
        auto canonical = normalise(name);
        if (!canonical || canonical->empty()) continue;
        package->index_.emplace(asciiLower(*canonical), static_cast<std::uint64_t>(i));
    }
    return package;
}

Result<std::string> OfdPackage::resolve(std::string_view baseEntry, std::string_view rawRef) const {
    std::string ref = trimUnicodeSpace(rawRef);
    if (ref.empty()) return Error{"路径为空"};
    std::string joined;
    if (ref.front() == '/' || ref.front() == '\\') {
        joined = ref;
    } else {
        joined = entryFolder(std::string(baseEntry)) + ref;
    }
    auto canonical = normalise(joined);
    if (!canonical) return Error{"路径越出OFD包: " + ref};
    // Producers disagree on whether a reference inside a document is relative
    // to the file or to the package root: prefer the file's folder, then fall
    // back to the root when only that exists.
    if (!contains(*canonical) && ref.front() != '/' && ref.front() != '\\') {
        if (auto rooted = normalise(ref); rooted && contains(*rooted)) return *rooted;
    }
    return *canonical;
}

bool OfdPackage::contains(const std::string& entry) const { return index_.count(asciiLower(entry)) != 0; }

Result<std::string> OfdPackage::read(const std::string& entry) {
    auto it = index_.find(asciiLower(entry));
    if (it == index_.end()) return Error{"找不到文件: " + entry};
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_->archive, it->second, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return Error{"无法读取文件: " + entry};
    }
    zip_file_t* file = zip_fopen_index(zip_->archive, it->second, 0);
    if (!file) return Error{"无法读取文件: " + entry};
    auto breach = [this, file](std::string why) -> Result<std::string> {
        zip_fclose(file);
        if (breach_.empty()) breach_ = why;
        return Error{std::move(why)};
    };
    std::string data;
    char buffer[1 << 16];
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            zip_fclose(file);
            return Error{"无法解压文件: " + entry};
        }
        if (n == 0) break;
        // Counted as inflated, not as the archive declares: the declared size
        // of a hostile entry means nothing.
        inflated_ += static_cast<std::uint64_t>(n);
        if (data.size() + static_cast<std::size_t>(n) > stat.size) return breach("文件实际大小超过声明: " + entry);
        if (data.size() + static_cast<std::size_t>(n) > limits_.maxEntryBytes) return breach("文件过大: " + entry);
        if (inflated_ > limits_.maxTotalBytes) return breach("OFD包解压数据超出上限");
        data.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return data;
}

Result<std::string> OfdPackage::readRef(std::string_view baseEntry, std::string_view ref) {
    auto entry = resolve(baseEntry, ref);
    if (!entry) return Error{entry.error()};
    return read(*entry);
}

}  // namespace xh::ofd
