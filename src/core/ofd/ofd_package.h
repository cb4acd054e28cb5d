#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace xh::ofd {

// How much one package may make us inflate. An OFD invoice is a few hundred
// kilobytes; these leave room for scanned multi-page documents while keeping a
// crafted archive (deflate bombs, millions of entries) from exhausting memory.
struct PackageLimits {
    std::uint64_t maxEntryBytes = 256ull * 1024 * 1024;
    std::uint64_t maxTotalBytes = 512ull * 1024 * 1024;
    std::uint64_t maxEntries = 20000;
};

// An OFD (ZIP) package opened for reading. Entry names are matched
// case-insensitively, with or without a leading "/", with "\" read as "/";
// a reference is resolved against the folder of the file that names it, and a
// reference that leaves the package ("..") is refused, never read outside it.
// Not thread-safe: one package belongs to one rendering.
class OfdPackage {
public:
    static Result<std::shared_ptr<OfdPackage>> open(const std::string& path, PackageLimits limits = {});
    // A package held in memory (a seal's own OFD inside a signature).
    static Result<std::shared_ptr<OfdPackage>> openMemory(std::string bytes, PackageLimits limits = {});
    ~OfdPackage();
    OfdPackage(const OfdPackage&) = delete;
    OfdPackage& operator=(const OfdPackage&) = delete;

    // The canonical entry path ("Doc_0/Pages/Page_0/Content.xml") that `ref`
    // names when written in the file `baseEntry` ("" for the package root).
    // Absolute references ("/Doc_0/...") start at the package root.
    Result<std::string> resolve(std::string_view baseEntry, std::string_view ref) const;
    // Whether an entry of that canonical path exists.
    bool contains(const std::string& entry) const;
    // Inflates an entry, counting its bytes against the package's limits,
    // and stops as soon as it inflates past the size its header declares.
    // Errors: "找不到文件: <entry>", "文件过大: <entry>", "OFD包解压数据超出上限",
    // "文件实际大小超过声明: <entry>".
    Result<std::string> read(const std::string& entry);
    // The first limit a read ran into, or "": a package built to exhaust
    // memory fails as a whole, whatever its reader makes of one missing entry.
    const std::string& limitBreach() const { return breach_; }
    // resolve() then read().
    Result<std::string> readRef(std::string_view baseEntry, std::string_view ref);

    const std::string& path() const { return path_; }
    // Bytes inflated so far (all reads together).
    std::uint64_t inflatedBytes() const { return inflated_; }
    // Starts the count of inflated bytes again for the next reading of the
    // same package (the worker renders a document, then reads its invoice
    // from the same opening): each reading gets the allowance it had when it
    // opened the file itself. A limit already met stays met.
    void restartInflatedCount() { inflated_ = 0; }

private:
    OfdPackage() = default;
    static Result<std::shared_ptr<OfdPackage>> index(std::shared_ptr<OfdPackage> package);
    struct Zip;
    std::unique_ptr<Zip> zip_;
    std::string path_;
    std::string memory_;  // the bytes of a package opened from memory
    PackageLimits limits_;
    std::uint64_t inflated_ = 0;
    std::string breach_;
    // lower-cased canonical name -> zip index
    std::map<std::string, std::uint64_t> index_;
};

// The folder part of an entry path ("Doc_0/Pages/Page_0/" for its Content.xml).
std::string entryFolder(const std::string& entry);

}  // namespace xh::ofd
