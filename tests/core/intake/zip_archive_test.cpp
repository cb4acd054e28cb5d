// The archive reader on hostile and ordinary archives: what each entry is
// taken as, the limits that refuse bombs, and archives that cannot be read.
#include <gtest/gtest.h>

#include <map>

#include "base/fileio.h"
#include "intake/zip_archive.h"
#include "support/deflate_bomb.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh {
namespace {

using test::ZipFile;

// Each entry's name -> its role, with the refusal's reason for refused ones.
std::map<std::string, std::string> verdicts(const ZipArchive& archive) {
    std::map<std::string, std::string> out;
    for (const auto& entry : archive.entries()) {
        switch (entry.role) {
            case EntryRole::Invoice: out[entry.name] = "invoice"; break;
            case EntryRole::Xml: out[entry.name] = "xml"; break;
            case EntryRole::Ignored: out[entry.name] = "ignored"; break;
            case EntryRole::Refused: out[entry.name] = entry.refusal; break;
        }
    }
    return out;
}

TEST(ZipArchive, EachEntryIsTakenRefusedWithItsReasonOrPassedOver) {
    test::TempDir temp;
    std::string path = (temp.path() / "a.zip").string();
    test::writeZipFiles(path, {
                                  {"a.pdf", "%PDF-a"},
                                  {"发票/b.OFD", "ofd"},
                                  {"发票/b.xml", "<xml/>"},
                                  {"x/y/c.pdf", "%PDF-c"},
                                  {"x/y/c.xml", "<xml/>"},
                                  {"../evil.pdf", "%PDF-e"},
                                  {"/etc/x.pdf", "%PDF-x"},
                                  {"C:\\x.pdf", "%PDF-x"},
                                  {"d\\..\\..\\y.png", "png"},
                                  {"inner.zip", "PK"},
                                  {"notes.txt", "text"},
                                  {"__MACOSX/._a.pdf", "fork"},
                                  {"folder/", ""},
                                  {"link.pdf", "/etc/passwd", false, true},
                                  {"locked.pdf", "%PDF-l", true},
                              });
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    const std::map<std::string, std::string> expected = {
        {"a.pdf", "invoice"},
        {"发票/b.OFD", "invoice"},
        {"发票/b.xml", "xml"},
        {"x/y/c.pdf", "只读取压缩包内第一层文件夹"},
        {"../evil.pdf", "压缩包内的文件名不安全"},
        {"/etc/x.pdf", "压缩包内的文件名不安全"},
        {"C:\\x.pdf", "压缩包内的文件名不安全"},
        {"d\\..\\..\\y.png", "压缩包内的文件名不安全"},
        {"inner.zip", "压缩包内的压缩包不会打开"},
        {"link.pdf", "压缩包内的符号链接"},
        {"locked.pdf", "文件已加密"},
    };
    EXPECT_EQ(verdicts(**archive), expected);

    // Entries come in name order, and the accepted ones read back as stored.
    std::vector<std::string> order;
    for (const auto& entry : (*archive)->entries()) order.push_back(entry.name);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    for (const auto& entry : (*archive)->entries()) {
        if (entry.name == "a.pdf") {
            EXPECT_EQ(*(*archive)->read(entry), "%PDF-a");
        }
        if (entry.role == EntryRole::Refused) {
            EXPECT_FALSE((*archive)->read(entry)) << entry.name;
        }
    }
}

// Chinese Windows stores names in GBK without saying so; they read as Chinese.
TEST(ZipArchive, NamesInGbkAreDecoded) {
    test::TempDir temp;
    std::string path = (temp.path() / "gbk.zip").string();
    const std::string name = "\xB7\xA2\xC6\xB1.pdf", data = "%PDF-1";
    test::writeRawZip(path, {test::storedEntry(name, data)});
    // Without the flag that says "UTF-8", as such archives are.
    std::string bytes = *readWholeFile(path);
    bytes[7] = 0;
    bytes[30 + name.size() + data.size() + 9] = 0;
    auto archive = ZipArchive::openMemory(bytes);
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ((*archive)->entries().size(), 1u);
    EXPECT_EQ((*archive)->entries()[0].name, "发票.pdf");
    EXPECT_EQ(entryStem("2024/发票.PDF"), "发票");
}

TEST(ZipArchive, BombsAreRefusedByDeclaredSizeRatioAndWhatTheyReallyInflateTo) {
    test::TempDir temp;
    std::string path = (temp.path() / "bomb.zip").string();
    constexpr std::uint64_t MB = 1024 * 1024;
    test::writeRawZip(path, {
                                test::zeroBombEntry("huge.pdf", 100 * MB),
                                test::zeroBombEntry("dense.pdf", 8 * MB),
                                // Declares 1000 bytes, inflates to 2 MB: only the inflation tells.
                                test::zeroBombEntry("liar.pdf", 2 * MB, 1000),
                                test::storedEntry("fine.pdf", std::string(3000, 'x')),
                            });
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    auto judged = verdicts(**archive);
    EXPECT_EQ(judged["huge.pdf"], "文件过大 (超过 64 MB)");
    EXPECT_EQ(judged["dense.pdf"], "压缩比异常，疑似压缩炸弹");
    EXPECT_EQ(judged["fine.pdf"], "invoice");
    ASSERT_EQ(judged["liar.pdf"], "invoice");
    for (const auto& entry : (*archive)->entries()) {
        if (entry.name != "liar.pdf") continue;
        std::uint64_t taken = 0;
        auto done = (*archive)->extract(entry, [&](std::string_view piece) -> Status {
            taken += piece.size();
            return {};
        });
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "文件实际大小超过声明");
        EXPECT_LE(taken, 1000u);
    }

    // The archive's total: the declared sizes of the entries taken, in the archive's order.
    ArchiveLimits tight;
    tight.maxTotalBytes = 5000;
    auto small = ZipArchive::open(path, tight);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(verdicts(**small)["fine.pdf"], "invoice");
    EXPECT_EQ(verdicts(**small)["liar.pdf"], "invoice");
    tight.maxTotalBytes = 3500;
    auto smaller = ZipArchive::open(path, tight);
    ASSERT_TRUE(smaller) << smaller.error();
    auto judgedSmaller = verdicts(**smaller);
    EXPECT_EQ(judgedSmaller["liar.pdf"], "invoice");
    EXPECT_EQ(judgedSmaller["fine.pdf"].rfind("压缩包解压总量超过上限", 0), 0u) << judgedSmaller["fine.pdf"];
}

TEST(ZipArchive, ArchivesThatCannotBeReadFailAsAWhole) {
    test::TempDir temp;
    std::string many = (temp.path() / "many.zip").string();
    test::writeZip(many, {{"1.pdf", "a"}, {"2.pdf", "b"}, {"3.pdf", "c"}, {"4.pdf", "d"}});
    std::string whole = *readWholeFile(many);
    ArchiveLimits three;
    three.maxEntries = 3;
    const struct {
        const char* what;
        std::string bytes;
        ArchiveLimits limits;
        std::string error;
    } cases[] = {
        {"not a zip", "hello, not an archive at all", {}, "不是ZIP格式"},
        {"cut short", whole.substr(0, whole.size() - 30), {}, "不是ZIP格式"},
        {"too many entries", whole, three, "压缩包内文件过多 (超过 3 个)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = ZipArchive::openMemory(c.bytes, c.limits);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error(), c.error);
    }
    EXPECT_EQ(ZipArchive::open((temp.path() / "missing.zip").string()).error(), "文件不存在");
}

}  // namespace
}  // namespace xh
