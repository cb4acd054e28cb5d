#pragma once
// A ZIP archive a user drops, read with limits: its entry list, each entry
// judged (an invoice file to load, a data XML to note, something to pass
// over, or something refused with its reason) and an entry's bytes inflated
// within those limits. Nothing here writes a file: where accepted entries
// go is the caller's choice, and no entry name ever picks a place on disk.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_types.h"
#include "base/result.h"

namespace xh {

// A download from the tax platform holds a few hundred invoices of a few
// hundred kilobytes each; these leave room for that while keeping a crafted
// archive (deflate bombs, millions of entries) from exhausting disk or memory.
struct ArchiveLimits {
    std::uint64_t maxEntries = 1000;
    std::uint64_t maxEntryBytes = 64ull * 1024 * 1024;
    // As much as one invoice file given directly may hold.
    std::uint64_t maxTotalBytes = 512ull * 1024 * 1024;
    // An entry inflating to at least this much may not inflate more than maxRatio times its stored size.
    std::uint64_t ratioFloorBytes = 1024 * 1024;
    std::uint64_t maxRatio = 200;
};

enum class EntryRole {
    Invoice,  // PDF, OFD, PNG or JPEG within one folder level: loaded
    Xml,      // the invoice's data file: noted beside the invoice, never a row
    Ignored,  // folders, other files, system litter: passed over silently
    Refused,  // named to the user with `refusal`
};

struct ArchiveEntry {
    std::uint64_t index = 0;
    std::string name;   // as stored, in UTF-8 (names in GBK, as Chinese Windows writes them, decoded)
    EntryRole role = EntryRole::Ignored;
    FileType type = FileType::Unknown;
    std::uint64_t size = 0;  // declared, inflated
    std::string refusal;     // why a Refused entry is not loaded, in Chinese
};

// "发票/a.pdf" -> "a"; the folder and the extension left out, ASCII lower-cased.
std::string entryStem(std::string_view name);

class ZipArchive {
public:
    // Errors: "不是ZIP格式", "ZIP文件已损坏", "压缩包内文件过多 (超过 1000 个)", ...
    static Result<std::unique_ptr<ZipArchive>> open(const std::string& path, ArchiveLimits limits = {});
    static Result<std::unique_ptr<ZipArchive>> openMemory(std::string bytes, ArchiveLimits limits = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Every entry but folders, in name order.
    const std::vector<ArchiveEntry>& entries() const { return entries_; }

    // Inflates an Invoice entry, handing the bytes on in pieces. Stops
    // at the first piece past the size the entry declares, the entry limit or
    // what is left of the archive's total; a `sink` error ends it too.
    Status extract(const ArchiveEntry& entry, const std::function<Status(std::string_view)>& sink);
    // The same into memory.
    Result<std::string> read(const ArchiveEntry& entry);

private:
    ZipArchive() = default;
    static Result<std::unique_ptr<ZipArchive>> index(std::unique_ptr<ZipArchive> archive);
    struct Zip;
    std::unique_ptr<Zip> zip_;
    std::string memory_;
    ArchiveLimits limits_;
    std::uint64_t inflated_ = 0;
    std::vector<ArchiveEntry> entries_;
};

}  // namespace xh
