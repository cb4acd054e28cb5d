#pragma once
// What a ZIP archive gives the queue: one row per invoice, however many
// formats the archive holds it in. The tax platform's downloads keep each
// invoice as PDF, OFD and XML under one name ("<发票号码>.pdf", ".ofd",
// ".xml"), in one folder or in one folder per format; the entries of one
// stem are one invoice, shown as its PDF, else its OFD, else its image,
// the row noting the other formats. A data XML alone is never a row.
#include <string>
#include <vector>

#include "intake/zip_archive.h"

namespace xh {

struct ArchiveItem {
    const ArchiveEntry* entry = nullptr;
    // Load the entry, noting its other formats ("OFD", "XML") ...
    std::vector<std::string> otherFormats;
    // ... or, when this is set, name it with this reason instead.
    std::string refusal;
};

// The items in the entries' (name) order. Entries of one stem are matched
// only when each format occurs once among them; otherwise each invoice
// entry is a row of its own.
std::vector<ArchiveItem> planArchive(const std::vector<ArchiveEntry>& entries);

// "<archive> › <entry>": how an entry is named in the queue, notices and exports.
std::string archiveEntryName(const std::string& archiveName, const std::string& entryName);

}  // namespace xh
