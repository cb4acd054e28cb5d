#pragma once
// A ZIP archive loaded like a folder: each invoice it holds unpacked into
// the program's private folder and handed to the loader under the name
// "<archive> › <entry>", each refused entry named with its reason.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "intake/archive_scratch.h"
#include "intake/invoice_files.h"

namespace xh {

// The loader's side of an archive's load.
struct ArchiveLoad {
    // A PDF or image, its bytes read, its file unpacked.
    std::function<void(InvoiceFileData&&)> add;
    // An OFD unpacked, still to be rendered.
    std::function<void(const std::string& path, const std::string& name, std::vector<std::string> otherFormats)> addOfd;
    // An entry that is not loaded, and why.
    std::function<void(const std::string& name, const std::string& error)> skip;
};

// Whether the name is a ZIP archive's (".zip" in any case).
bool isZipArchiveName(const std::string& name);

// Opens the archive and hands each of its items to `load` in name order.
// Only an archive that cannot be opened at all fails: "无法打开压缩包: <reason>".
Status expandArchive(const std::string& path, const std::string& archiveName, ArchiveScratch& scratch,
                     const ArchiveLoad& load);

}  // namespace xh
