#pragma once
// Where entries of dropped ZIP archives are unpacked, since the workers that
// render and read invoices open files by path. One private folder of the
// program's ("xh-zip-<random>" in the temporary folder, 0700), made on first
// use; each file in it is named by us ("<random>.pdf"), never after an
// entry, so no name inside an archive chooses where anything is written. A
// file lives as long as the queue item it was unpacked for, the folder as
// long as the program.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "intake/zip_archive.h"

namespace xh {

class ArchiveScratch {
public:
    // `tempRoot`: the folder the private one is made in.
    explicit ArchiveScratch(std::string tempRoot);
    ~ArchiveScratch();  // removes the folder with everything in it
    ArchiveScratch(const ArchiveScratch&) = delete;
    ArchiveScratch& operator=(const ArchiveScratch&) = delete;

    // Inflates the entry into a new file of ours and gives its path; a PDF
    // or image's bytes also into `bytes` when given, read once for both.
    // A failed unpacking leaves no file behind.
    Result<std::string> unpack(ZipArchive& archive, const ArchiveEntry& entry, std::string* bytes = nullptr);

    // Whether the path is a file this folder made.
    bool holds(const std::string& path) const;
    // The file now belongs to the loaded item `id`, and goes with it.
    void adopt(const std::string& id, const std::string& path);
    // Removes a file that no item took (an OFD that did not render).
    void discard(const std::string& path);
    // Removes the files of these items (unknown ids are passed over).
    void release(const std::vector<std::string>& ids);
    // Removes the files of every item: the queue was cleared. Files of a load
    // still running are left to it.
    void releaseAll();
    // Removes the folder and everything in it: the program ends.
    void removeAll();

    // The private folder, or "" before the first unpacking.
    std::string folder() const;

private:
    Result<std::string> ensureFolder();  // with mu_ held

    const std::string tempRoot_;
    mutable std::mutex mu_;
    std::string folder_;
    std::map<std::string, std::string> byId_;  // item id -> file
};

}  // namespace xh
