#include "intake/invoice_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/composed_marker.h"
#include "base/file_types.h"
#include "base/fileio.h"
#include "base/paths.h"
#include "base/side_by_side.h"
#include "base/text.h"
#include "intake/archive_intake.h"
#include "intake/archive_scratch.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace xh {
namespace {

InvoiceFileData fileRecord(const std::string& name, const std::string& path, std::string&& bytes,
                           const std::string& mimeType) {
    InvoiceFileData record;
    record.name = name;
    record.mimeType = mimeType;
    record.filePath = path;
    record.bytes = std::move(bytes);
    return record;
}

// OFD renders run in worker processes; this many at once keeps them all busy.
constexpr std::size_t kOfdRendersAtOnce = 4;

// Gathers the records in input order. OFD files get a place in the order
// at once and their PDFs later, rendered side by side, since each costs a
// worker's time while plain files cost only a read.
class Loader {
public:
    // `reportEach`: no file fails the load; each failure is listed instead.
    Loader(const OfdRenderer& renderOfd, bool reportEach, ArchiveScratch* scratch)
        : renderOfd_(renderOfd), reportEach_(reportEach), scratch_(scratch) {}

    bool reportsEach() const { return reportEach_; }

    void add(InvoiceFileData&& record) { slots_.emplace_back(std::move(record)); }

    // A file that could not be taken, in its place among the records.
    void skip(const std::string& name, const std::string& error) {
        failures_.push_back({slots_.size(), name, error});
    }

    // `direct`: given by the user rather than found in a folder, so a
    // failure fails the load instead of skipping the file.
    Status addOfd(const std::string& path, const std::string& baseName, bool direct,
                  std::vector<std::string> otherFormats = {}) {
        if (auto readable = checkInvoiceFile(path); !readable) {
            if (reportEach_) skip(baseName, "OFD解析失败: 无法解压OFD文件: " + readable.error());
            if (!direct || reportEach_) return {};
            return wrapError("OFD解析失败 (" + baseName + ")", "无法解压OFD文件: " + readable.error());
        }
        pending_.push_back(Pending{slots_.size(), path, baseName, direct, std::move(otherFormats), Error{""}});
        slots_.emplace_back(std::nullopt);
        return {};
    }

    // Renders what is pending. The first failure of a direct OFD, in input
    // order, is the load's failure.
    Status renderPending() {
        // Each render is caught here rather than by the side-by-side run, so
        // that one file whose render throws fails alone and the others keep their PDFs.
        sideBySideIndexed(pending_.size(), kOfdRendersAtOnce, [this](std::size_t i) {
            auto& job = pending_[i];
            job.rendered = renderOne(job.path);
        });

        Status failed;
        for (auto& job : pending_) {
            if (!job.rendered) {
                if (scratch_) scratch_->discard(job.path);
                if (reportEach_) {
                    failures_.push_back({job.slot, job.baseName, wrapError("OFD解析失败", job.rendered.error()).message});
                } else if (job.direct && failed) {
                    failed = wrapError("OFD解析失败 (" + job.baseName + ")", job.rendered.error());
                }
                continue;
            }
            auto record = fileRecord(job.baseName, job.path, std::move(job.rendered->pdf), "application/pdf");
            record.record = std::move(job.rendered->record);
            record.otherFormats = std::move(job.otherFormats);
            slots_[job.slot] = std::move(record);
        }
        pending_.clear();
        return failed;
    }

    Result<RenderedOfd> renderOne(const std::string& path) const {
        if (!renderOfd_) return Error{"无法渲染OFD文件"};
        try {
            return renderOfd_(path);
        } catch (const std::exception& error) {
            return Error{std::string("渲染时出错: ") + error.what()};
        } catch (...) {
            return Error{"渲染时出错"};
        }
    }

    // A ZIP archive, loaded like a folder of its entries; only an archive
    // that cannot be opened fails.
    Status addArchive(const std::string& path, const std::string& baseName) {
        if (!scratch_) return Error{"无法打开压缩包: 没有可解压的临时文件夹"};
        if (auto readable = checkInvoiceFile(path); !readable) return wrapError("无法打开压缩包", readable.error());
        ArchiveLoad load;
        load.add = [this](InvoiceFileData&& record) { add(std::move(record)); };
        load.addOfd = [this](const std::string& file, const std::string& name, std::vector<std::string> formats) {
            addOfd(file, name, false, std::move(formats));
        };
        load.skip = [this](const std::string& name, const std::string& error) {
            if (reportEach_) skip(name, error);
        };
        return expandArchive(path, baseName, *scratch_, load);
    }

    // A failure met while reading: an earlier OFD's failure comes first.
    Status fail(Status failure) {
        if (auto earlier = renderPending(); !earlier) return earlier;
        return failure;
    }

    std::vector<InvoiceFileData> records() {
        std::vector<InvoiceFileData> out;
        out.reserve(slots_.size());
        for (auto& slot : slots_) {
            if (slot) out.push_back(std::move(*slot));
        }
        return out;
    }

    // The records and the failures, each failure placed by how many records
    // come before it.
    LoadReport report() {
        std::stable_sort(failures_.begin(), failures_.end(),
                         [](const LoadFailure& a, const LoadFailure& b) { return a.position < b.position; });
        std::vector<std::size_t> before(slots_.size() + 1, 0);
        for (std::size_t i = 0; i < slots_.size(); ++i) before[i + 1] = before[i] + (slots_[i] ? 1 : 0);
        for (auto& failure : failures_) failure.position = before[std::min(failure.position, slots_.size())];
        LoadReport out;
        out.failures = std::move(failures_);
        out.records = records();
        return out;
    }

private:
    struct Pending {
        std::size_t slot;
        std::string path;
        std::string baseName;
        bool direct;
        std::vector<std::string> otherFormats;
        Result<RenderedOfd> rendered;
    };
    const OfdRenderer& renderOfd_;
    const bool reportEach_;
    ArchiveScratch* const scratch_;
    std::vector<LoadFailure> failures_;  // positions are slot indexes until report()
    std::vector<std::optional<InvoiceFileData>> slots_;
    std::vector<Pending> pending_;
};

// One level of a folder: files in byte order of their names, subfolders never entered.
Status loadFolder(const std::string& folder, Loader& loader) {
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
        std::string full = fromPath(toPath(folder) / toPath(name));
        if (isZipArchiveName(name)) {
            if (auto opened = loader.addArchive(full, name); !opened && loader.reportsEach()) loader.skip(name, opened.error());
            continue;
        }
        FileType type = fileTypeOf(name);
        if (type == FileType::Unknown) continue;
        if (type == FileType::Ofd) {
            // A damaged OFD inside a folder must not fail the whole drop.
            loader.addOfd(full, name, false);
            continue;
        }
        if (auto readable = checkInvoiceFile(full); !readable) {
            if (loader.reportsEach()) loader.skip(name, wrapError("读取文件失败", readable.error()).message);
            continue;
        }
        if (auto bytes = readWholeFile(full)) {
            if (carriesComposedMarker(*bytes)) {
                if (loader.reportsEach()) loader.skip(name, kOwnOutputRefusal);
                continue;
            }
            loader.add(fileRecord(name, full, std::move(*bytes), mimeTypeForExtension(extensionOf(name))));
        } else if (loader.reportsEach()) {
            loader.skip(name, wrapError("读取文件失败", bytes.error()).message);
        }
    }
    return {};
}

}  // namespace

Json toJson(InvoiceFileData&& record) {
    Json j = Json::object();
    j["id"] = std::move(record.id);
    j["name"] = std::move(record.name);
    j["mimeType"] = std::move(record.mimeType);
    if (!record.otherFormats.empty()) j["otherFormats"] = std::move(record.otherFormats);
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

namespace {

// The loading both entry points share. In the strict mode the first failure
// fails the load; in the reporting mode it is listed and the load goes on.
Status loadPaths(const std::vector<std::string>& paths, Loader& loader) {
    // Strict: the failure ends the load. Reporting: `name` is listed.
    auto failure = [&loader](const std::string& name, Status failed) -> Status {
        if (!loader.reportsEach()) return loader.fail(failed);
        loader.skip(name, failed.error());
        return {};
    };
    for (const auto& raw : paths) {
        std::string path = trimUnicodeSpace(raw);
        if (path.empty()) continue;
        std::string baseName = fromPath(toPath(path).filename());
        if (baseName.empty()) baseName = path;
        std::error_code ec;
        auto status = fs::status(toPath(path), ec);
        if (ec || !fs::exists(status)) {
            std::string reason = ec ? ec.message() : std::generic_category().message(ENOENT);
            if (auto f = failure(baseName, wrapError("读取文件信息失败", "stat " + path + ": " + reason)); !f) return f;
            continue;
        }
        if (fs::is_directory(status)) {
            if (auto folder = loadFolder(path, loader); !folder) {
                if (auto f = failure(baseName, folder); !f) return f;
            }
            continue;
        }
        if (isZipArchiveName(baseName)) {
            if (auto opened = loader.addArchive(path, baseName); !opened) {
                // A strict load's failure is the only message, so it names the archive itself.
                if (!loader.reportsEach()) opened = Error{baseName + ": " + opened.error()};
                if (auto f = failure(baseName, opened); !f) return f;
            }
            continue;
        }
        FileType type = fileTypeOf(baseName);
        if (type == FileType::Unknown) {
            // Named by the user, so a caller that lists failures says why nothing came of it.
            if (loader.reportsEach()) {
                std::string ext = asciiLower(extensionOf(baseName));
                loader.skip(baseName, "不支持的文件格式" + (ext.size() > 1 ? ": " + ext.substr(1) : std::string()));
            }
            continue;
        }
        if (type == FileType::Ofd) {
            if (auto queued = loader.addOfd(path, baseName, true); !queued) return loader.fail(queued);
            continue;
        }
        if (auto readable = checkInvoiceFile(path); !readable) {
            if (auto f = failure(baseName, wrapError("读取文件失败", readable.error())); !f) return f;
            continue;
        }
        auto bytes = readWholeFile(path);
        if (!bytes) {
            if (auto f = failure(baseName, wrapError("读取文件失败", bytes.error())); !f) return f;
            continue;
        }
        // The program's own print file dropped back with the invoices: printing
        // it would print those invoices a second time.
        if (carriesComposedMarker(*bytes)) {
            // A caller that lists failures names the file beside the reason; a strict load's
            // failure is the only message, so it names the file itself.
            if (!loader.reportsEach()) return loader.fail(Error{baseName + ": " + kOwnOutputRefusal});
            loader.skip(baseName, kOwnOutputRefusal);
            continue;
        }
        loader.add(fileRecord(baseName, path, std::move(*bytes), mimeTypeForExtension(extensionOf(baseName))));
    }
    return loader.renderPending();
}

}  // namespace

Result<std::vector<InvoiceFileData>> loadInvoiceFileRecords(const std::vector<std::string>& paths,
                                                            const OfdRenderer& renderOfd, ArchiveScratch* scratch) {
    Loader loader(renderOfd, false, scratch);
    if (auto loaded = loadPaths(paths, loader); !loaded) return Error{loaded.error()};
    return loader.records();
}

LoadReport loadInvoiceFilesReportingEach(const std::vector<std::string>& paths, const OfdRenderer& renderOfd,
                                         ArchiveScratch* scratch) {
    Loader loader(renderOfd, true, scratch);
    loadPaths(paths, loader);  // in this mode nothing fails the load as a whole
    return loader.report();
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
        cache.set(record.id, record.name, record.mimeType, std::move(record.bytes));
        record.bytes.clear();
    }
}

namespace {

// Where each cached record came from, and what was read of it already; a
// file unpacked from an archive now goes with its record's id.
void rememberSources(PathMap& sourcePaths, RecordCache& readRecords, ArchiveScratch* scratch,
                     std::vector<InvoiceFileData>& records) {
    for (auto& record : records) {
        if (record.id.empty()) continue;
        if (!record.filePath.empty()) sourcePaths.set(record.id, record.filePath);
        if (scratch && scratch->holds(record.filePath)) scratch->adopt(record.id, record.filePath);
        if (record.record) {
            readRecords.set(record.id, std::move(*record.record));
            record.record.reset();
        }
    }
}

}  // namespace

Result<std::vector<InvoiceFileData>> loadAndCacheInvoiceFiles(FileCache& cache, PathMap& sourcePaths,
                                                              RecordCache& readRecords,
                                                              const std::vector<std::string>& paths,
                                                              const OfdRenderer& renderOfd, ArchiveScratch* scratch) {
    if (paths.empty()) return std::vector<InvoiceFileData>{};
    auto records = loadInvoiceFileRecords(paths, renderOfd, scratch);
    if (!records) return records;
    cacheLoadedFiles(cache, *records);
    rememberSources(sourcePaths, readRecords, scratch, *records);
    return records;
}

LoadReport loadAndCacheReportingEach(FileCache& cache, PathMap& sourcePaths, RecordCache& readRecords,
                                     const std::vector<std::string>& paths, const OfdRenderer& renderOfd,
                                     ArchiveScratch* scratch) {
    if (paths.empty()) return {};
    LoadReport report = loadInvoiceFilesReportingEach(paths, renderOfd, scratch);
    cacheLoadedFiles(cache, report.records);
    rememberSources(sourcePaths, readRecords, scratch, report.records);
    return report;
}

}  // namespace xh
