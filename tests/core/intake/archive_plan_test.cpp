// One row per invoice, whatever formats an archive holds it in.
#include <gtest/gtest.h>

#include "intake/archive_plan.h"

namespace xh {
namespace {

ArchiveEntry entry(std::string name) {
    ArchiveEntry e;
    e.name = std::move(name);
    e.type = fileTypeOf(e.name);
    e.role = lowerExtension(e.name) == ".xml" ? EntryRole::Xml : EntryRole::Invoice;
    return e;
}

// "<entry>" for a row, "<entry> +OFD,XML" with its other formats, "<entry> !<reason>" for a refusal.
std::vector<std::string> plan(const std::vector<std::string>& names) {
    std::vector<ArchiveEntry> entries;
    for (const auto& name : names) entries.push_back(entry(name));
    std::vector<std::string> out;
    for (const auto& item : planArchive(entries)) {
        std::string line = item.entry->name;
        if (!item.refusal.empty()) line += " !" + item.refusal;
        for (std::size_t i = 0; i < item.otherFormats.size(); ++i) line += (i ? "," : " +") + item.otherFormats[i];
        out.push_back(line);
    }
    return out;
}

TEST(ArchivePlan, EntriesOfOneStemAreOneRowShownByTheBestFormat) {
    const std::string xmlAlone = " !只有发票数据XML，没有同名的PDF或OFD，未导入";
    const struct {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> rows;
    } cases[] = {
        {"PDF, OFD and XML side by side", {"1.ofd", "1.pdf", "1.xml"}, {"1.pdf +OFD,XML"}},
        {"one folder per format", {"OFD/1.ofd", "PDF/1.PDF", "XML/1.xml"}, {"PDF/1.PDF +OFD,XML"}},
        {"OFD and XML: the OFD", {"2.ofd", "2.xml"}, {"2.ofd +XML"}},
        {"an image beside the PDF", {"3.jpg", "3.pdf"}, {"3.pdf +JPG"}},
        {"different stems stay apart", {"a.pdf", "b.ofd"}, {"a.pdf", "b.ofd"}},
        {"an XML alone is noted only", {"4.xml", "5.pdf"}, {"4.xml" + xmlAlone, "5.pdf"}},
        {"two PDFs of one name are two invoices", {"a/6.pdf", "b/6.pdf", "b/6.xml"}, {"a/6.pdf", "b/6.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plan(c.names), c.rows);
    }
}

TEST(ArchivePlan, RefusedEntriesKeepTheirPlaceAndIgnoredOnesVanish) {
    std::vector<ArchiveEntry> entries = {entry("a.pdf"), entry("b.pdf"), entry("c.txt"), entry("d.pdf")};
    entries[1].role = EntryRole::Refused;
    entries[1].refusal = "文件已加密";
    entries[2].role = EntryRole::Ignored;
    auto items = planArchive(entries);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].entry->name, "b.pdf");
    EXPECT_EQ(items[1].refusal, "文件已加密");
    EXPECT_EQ(items[2].entry->name, "d.pdf");
    EXPECT_EQ(archiveEntryName("发票.zip", "../evil.pdf"), "发票.zip › ../evil.pdf");
}

}  // namespace
}  // namespace xh
