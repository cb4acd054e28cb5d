#include "intake/archive_intake.h"

#include "base/composed_marker.h"
#include "base/text.h"
#include "intake/archive_plan.h"
#include "intake/zip_archive.h"

namespace xh {

bool isZipArchiveName(const std::string& name) { return endsWithIgnoringAsciiCase(name, ".zip"); }

Status expandArchive(const std::string& path, const std::string& archiveName, ArchiveScratch& scratch,
                     const ArchiveLoad& load) {
    auto archive = ZipArchive::open(path);
    if (!archive) return wrapError("无法打开压缩包", archive.error());
    for (auto& item : planArchive((*archive)->entries())) {
        const ArchiveEntry& entry = *item.entry;
        std::string name = archiveEntryName(archiveName, entry.name);
        if (!item.refusal.empty()) {
            load.skip(name, item.refusal);
            continue;
        }
        if (entry.type == FileType::Ofd) {
            auto unpacked = scratch.unpack(**archive, entry);
            if (!unpacked) {
                load.skip(name, wrapError("解压失败", unpacked.error()).message);
                continue;
            }
            load.addOfd(*unpacked, name, std::move(item.otherFormats));
            continue;
        }
        std::string bytes;
        auto unpacked = scratch.unpack(**archive, entry, &bytes);
        if (!unpacked) {
            load.skip(name, wrapError("解压失败", unpacked.error()).message);
            continue;
        }
        // The program's own print file, zipped up with the invoices, would print them twice.
        if (carriesComposedMarker(bytes)) {
            scratch.discard(*unpacked);
            load.skip(name, kOwnOutputRefusal);
            continue;
        }
        InvoiceFileData record;
        record.name = std::move(name);
        record.mimeType = mimeTypeForExtension(lowerExtension(entry.name));
        record.filePath = *unpacked;
        record.bytes = std::move(bytes);
        record.otherFormats = std::move(item.otherFormats);
        load.add(std::move(record));
    }
    return {};
}

}  // namespace xh
