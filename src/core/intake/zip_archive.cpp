#include "intake/zip_archive.h"

#include <zip.h>

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <filesystem>

#include "base/paths.h"
#include "base/text.h"

namespace xh {
namespace {

// libzip's reasons are English; the user reads Chinese.
std::string zipReason(int code) {
    switch (code) {
        case ZIP_ER_NOZIP: return "不是ZIP格式";
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK: return "无法读取文件";
        case ZIP_ER_MEMORY: return "内存不足";
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_ENCRNOTSUPP: return "文件已加密";
        case ZIP_ER_CRC: return "文件已损坏 (校验和不符)";
        case ZIP_ER_COMPNOTSUPP: return "不支持的压缩方式";
        default: return "ZIP文件已损坏";
    }
}

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        CodePoint c = decodeUtf8At(text, i);
        if (c.value == 0xFFFD && c.length == 1) return false;
        i += c.length;
    }
    return true;
}

// Archives made on Chinese Windows store names in GBK without saying so.
// Bytes that are neither are shown as U+FFFD, one per byte.
std::string decodeName(const std::string& raw) {
    if (isUtf8(raw)) return raw;
    QStringDecoder gbk("GBK");
    if (gbk.isValid()) {
        QString text = gbk(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
        if (!gbk.hasError() && !text.isEmpty()) return text.toStdString();
    }
    std::string shown;
    for (std::size_t i = 0; i < raw.size();) {
        CodePoint c = decodeUtf8At(raw, i);
        shown.append(c.value == 0xFFFD && c.length == 1 ? std::string("\xEF\xBF\xBD") : raw.substr(i, c.length));
        i += c.length;
    }
    return shown;
}

// The name's parts between "/" and "\", empty ones and "." left out; nothing
// when the name could point outside a folder it were unpacked into: "..", a
// leading separator, a drive letter, control characters.
std::optional<std::vector<std::string>> safeParts(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) return std::nullopt;
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() -> bool {
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return true;
    };
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        if (c == '/' || c == '\\') {
            if (!flush()) return std::nullopt;
        } else {
            part += static_cast<char>(c);
        }
    }
    if (!flush() || parts.empty()) return std::nullopt;
    return parts;
}

bool isArchiveName(const std::string& lastPart) {
    static const char* const kArchives[] = {".zip", ".rar", ".7z", ".tar", ".gz", ".tgz", ".bz2", ".xz"};
    std::string ext = lowerExtension(lastPart);
    return std::any_of(std::begin(kArchives), std::end(kArchives), [&](const char* a) { return ext == a; });
}

bool isSymlink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

}  // namespace

std::string entryStem(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = last.rfind('.');
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    return asciiLower(last);
}

struct ZipArchive::Zip {
    zip_t* archive = nullptr;
    ~Zip() {
        if (archive) zip_discard(archive);
    }
};

ZipArchive::~ZipArchive() = default;

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::string& path, ArchiveLimits limits) {
    std::error_code ec;
    // zip_open reads by name and would wait forever on a named pipe.
    auto status = std::filesystem::status(toPath(path), ec);
    if (ec || !std::filesystem::exists(status)) return Error{"文件不存在"};
    if (!std::filesystem::is_regular_file(status)) return Error{"不是普通文件"};
    int errorCode = 0;
    zip_t* opened = zip_open(path.c_str(), ZIP_RDONLY, &errorCode);
    if (!opened) return Error{zipReason(errorCode)};
    std::unique_ptr<ZipArchive> archive(new ZipArchive());
    archive->zip_ = std::make_unique<Zip>();
    archive->zip_->archive = opened;
    archive->limits_ = limits;
    return index(std::move(archive));
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::openMemory(std::string bytes, ArchiveLimits limits) {
    std::unique_ptr<ZipArchive> archive(new ZipArchive());
    archive->memory_ = std::move(bytes);
    archive->limits_ = limits;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive->memory_.data(), archive->memory_.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!opened) {
        int code = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (source) zip_source_free(source);
        return Error{zipReason(code)};
    }
    zip_error_fini(&error);
    archive->zip_ = std::make_unique<Zip>();
    archive->zip_->archive = opened;
    return index(std::move(archive));
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::index(std::unique_ptr<ZipArchive> archive) {
    zip_t* zip = archive->zip_->archive;
    const ArchiveLimits& limits = archive->limits_;
    zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0) return Error{"ZIP文件已损坏"};
    if (static_cast<std::uint64_t>(count) > limits.maxEntries) {
        return Error{"压缩包内文件过多 (超过 " + std::to_string(limits.maxEntries) + " 个)"};
    }
    std::uint64_t declaredTotal = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(zip, i, ZIP_FL_ENC_RAW);
        if (!raw) continue;
        ArchiveEntry entry;
        entry.index = i;
        entry.name = decodeName(raw);
        if (entry.name.empty() || entry.name.back() == '/' || entry.name.back() == '\\') continue;  // a folder
        auto refuse = [&entry](std::string why) {
            entry.role = EntryRole::Refused;
            entry.refusal = std::move(why);
        };
        auto parts = safeParts(entry.name);
        if (!parts) {
            refuse("压缩包内的文件名不安全");
            archive->entries_.push_back(std::move(entry));
            continue;
        }
        const std::string& last = parts->back();
        // What macOS's archiver adds beside every file: resource forks, not documents.
        if (parts->front() == "__MACOSX" || last.rfind("._", 0) == 0) continue;
        entry.type = fileTypeOf(last);
        bool xml = lowerExtension(last) == ".xml";
        if (isArchiveName(last)) {
            refuse("压缩包内的压缩包不会打开");
        } else if (entry.type == FileType::Unknown && !xml) {
            continue;
        } else if (parts->size() > 2) {
            if (xml) continue;
            refuse("只读取压缩包内第一层文件夹");
        } else if (xml) {
            entry.role = EntryRole::Xml;
        } else if (isSymlink(zip, i)) {
            refuse("压缩包内的符号链接");
        } else {
            zip_stat_t stat;
            zip_stat_init(&stat);
            const auto needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            if (zip_stat_index(zip, i, 0, &stat) != 0 || (stat.valid & needed) != needed) {
                refuse("ZIP文件已损坏");
            } else if (stat.encryption_method != ZIP_EM_NONE) {
                refuse("文件已加密");
            } else if (!zip_compression_method_supported(stat.comp_method, 0)) {
                refuse("不支持的压缩方式");
            } else if (stat.size > limits.maxEntryBytes) {
                refuse("文件过大 (超过 " + megabytes(limits.maxEntryBytes) + ")");
            } else if (stat.size >= limits.ratioFloorBytes && stat.size / limits.maxRatio > stat.comp_size) {
                refuse("压缩比异常，疑似压缩炸弹");
            } else if (declaredTotal + stat.size > limits.maxTotalBytes) {
                refuse("压缩包解压总量超过上限 (" + megabytes(limits.maxTotalBytes) + ")");
            } else {
                declaredTotal += stat.size;
                entry.size = stat.size;
                entry.role = EntryRole::Invoice;
            }
        }
        archive->entries_.push_back(std::move(entry));
    }
    std::stable_sort(archive->entries_.begin(), archive->entries_.end(),
                     [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.name < b.name; });
    return archive;
}

Status ZipArchive::extract(const ArchiveEntry& entry, const std::function<Status(std::string_view)>& sink) {
    if (entry.role != EntryRole::Invoice) return Error{"该文件不会被解压"};
    zip_file_t* file = zip_fopen_index(zip_->archive, entry.index, 0);
    if (!file) return Error{zipReason(zip_error_code_zip(zip_get_error(zip_->archive)))};
    auto fail = [file](std::string why) -> Status {
        zip_fclose(file);
        return Error{std::move(why)};
    };
    std::uint64_t written = 0;
    char buffer[1 << 16];
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) return fail("解压失败: " + zipReason(zip_error_code_zip(zip_file_get_error(file))));
        if (n == 0) break;
        // Counted as inflated, not as declared: a hostile entry's header means nothing.
        written += static_cast<std::uint64_t>(n);
        inflated_ += static_cast<std::uint64_t>(n);
        if (written > entry.size) return fail("文件实际大小超过声明");
        if (written > limits_.maxEntryBytes) return fail("文件过大 (超过 " + megabytes(limits_.maxEntryBytes) + ")");
        if (inflated_ > limits_.maxTotalBytes) {
            return fail("压缩包解压总量超过上限 (" + megabytes(limits_.maxTotalBytes) + ")");
        }
        if (auto taken = sink(std::string_view(buffer, static_cast<std::size_t>(n))); !taken) return fail(taken.error());
    }
    zip_fclose(file);
    return {};
}

Result<std::string> ZipArchive::read(const ArchiveEntry& entry) {
    std::string data;
    auto done = extract(entry, [&data](std::string_view piece) -> Status {
        data.append(piece);
        return {};
    });
    if (!done) return Error{done.error()};
    return data;
}

}  // namespace xh
