#include "intake/archive_plan.h"

#include <map>

namespace xh {
namespace {

// Lower ranks are shown first; the XML is never shown.
constexpr int kXmlRank = 4;

int formatRank(const ArchiveEntry& entry) {
    if (entry.role == EntryRole::Xml) return kXmlRank;
    switch (entry.type) {
        case FileType::Pdf: return 0;
        case FileType::Ofd: return 1;
        case FileType::Png: return 2;
        case FileType::Jpeg: return 3;
        case FileType::Unknown: break;
    }
    return kXmlRank;
}

const char* formatLabel(int rank) {
    static const char* const kLabels[] = {"PDF", "OFD", "PNG", "JPG", "XML"};
    return kLabels[rank];
}

}  // namespace

std::string archiveEntryName(const std::string& archiveName, const std::string& entryName) {
    return archiveName + " \u203A " + entryName;
}

std::vector<ArchiveItem> planArchive(const std::vector<ArchiveEntry>& entries) {
    std::map<std::string, std::vector<const ArchiveEntry*>> byStem;
    for (const auto& entry : entries) {
        if (entry.role == EntryRole::Invoice || entry.role == EntryRole::Xml) byStem[entryStem(entry.name)].push_back(&entry);
    }
    // What each matched entry becomes; entries absent here are rows of their own.
    std::map<const ArchiveEntry*, ArchiveItem> decided;
    for (const auto& [stem, group] : byStem) {
        int counts[kXmlRank + 1] = {};
        for (const auto* entry : group) ++counts[formatRank(*entry)];
        bool oneEach = true;
        for (int count : counts) oneEach = oneEach && count <= 1;
        const bool anyInvoice = counts[0] + counts[1] + counts[2] + counts[3] > 0;
        if (!anyInvoice) {
            for (const auto* xml : group) {
                decided[xml] = ArchiveItem{xml, {}, "只有发票数据XML，没有同名的PDF或OFD，未导入"};
            }
            continue;
        }
        if (!oneEach) {
            // Two PDFs of one name in two folders are two files, not two formats of one.
            for (const auto* entry : group) {
                if (entry->role == EntryRole::Xml) decided[entry] = ArchiveItem{};
            }
            continue;
        }
        const ArchiveEntry* shown = nullptr;
        for (const auto* entry : group) {
            if (!shown || formatRank(*entry) < formatRank(*shown)) shown = entry;
        }
        ArchiveItem item{shown, {}, {}};
        for (int rank = 0; rank <= kXmlRank; ++rank) {
            if (counts[rank] > 0 && rank != formatRank(*shown)) item.otherFormats.emplace_back(formatLabel(rank));
        }
        for (const auto* entry : group) decided[entry] = ArchiveItem{};  // covered by the shown one
        decided[shown] = std::move(item);
    }

    std::vector<ArchiveItem> items;
    for (const auto& entry : entries) {
        if (entry.role == EntryRole::Ignored) continue;
        if (entry.role == EntryRole::Refused) {
            items.push_back(ArchiveItem{&entry, {}, entry.refusal});
            continue;
        }
        auto it = decided.find(&entry);
        if (it == decided.end()) {
            if (entry.role == EntryRole::Invoice) items.push_back(ArchiveItem{&entry, {}, {}});
            continue;
        }
        if (it->second.entry) items.push_back(std::move(it->second));
    }
    return items;
}

}  // namespace xh
