// The package layer: how references are resolved against the files that
// name them, and the limits that keep a hostile archive from exhausting memory.
#include <gtest/gtest.h>

#include <string>

#include "ofd/ofd_document.h"
#include "ofd/ofd_package.h"
#include "support/ofd_builder.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "base/fileio.h"

namespace xh::test {
namespace {

struct ResolveCase {
    const char* base;
    const char* ref;
    const char* expected;  // canonical entry, or the error when it starts with "!"
};

TEST(OfdPackage, ResolvesReferencesAgainstTheNamingFile) {
    TempDir dir;
    std::string path = dir.str() + "/p.ofd";
    writeZip(path, {{"OFD.xml", "x"},
                    {"Doc_0/Document.xml", "x"},
                    {"Doc_0/Pages/Page_0/Content.xml", "page"},
                    {"Doc_0/Res/image_1.png", "img"},
                    {"Res/shared.xml", "root-level"}});
    auto package = ofd::OfdPackage::open(path);
    ASSERT_TRUE(package.ok()) << package.error();
    const ResolveCase cases[] = {
        {"Doc_0/Document.xml", "Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
        {"Doc_0/Document.xml", "/Doc_0/Res/image_1.png", "Doc_0/Res/image_1.png"},
        {"Doc_0/Document.xml", "Res\\image_1.png", "Doc_0/Res/image_1.png"},
        {"Doc_0/Pages/Page_0/Content.xml", "../../Res/image_1.png", "Doc_0/Res/image_1.png"},
        {"Doc_0/Document.xml", "./Pages/./Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
        {"", "  Doc_0/Document.xml\n", "Doc_0/Document.xml"},
        // Written relative to the root although named inside Doc_0: found there.
        {"Doc_0/Document.xml", "Res/shared.xml", "Res/shared.xml"},
        {"Doc_0/Document.xml", "../../secret.txt", "!路径越出OFD包: ../../secret.txt"},
        {"", "/../x.xml", "!路径越出OFD包: /../x.xml"},
        {"Doc_0/Document.xml", "", "!路径为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
        auto resolved = (*package)->resolve(c.base, c.ref);
        if (c.expected[0] == '!') {
            ASSERT_FALSE(resolved.ok());
            EXPECT_EQ(resolved.error(), c.expected + 1);
        } else {
            ASSERT_TRUE(resolved.ok()) << resolved.error();
            EXPECT_EQ(*resolved, c.expected);
        }
    }
    // Names differ in case between producers and their own references.
    auto read = (*package)->read("doc_0/PAGES/page_0/CONTENT.XML");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, "page");
    auto missing = (*package)->read("Doc_0/none.xml");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "找不到文件: Doc_0/none.xml");
}

TEST(OfdPackage, CountsInflatedBytesAgainstEntryAndPackageLimits) {
    TempDir dir;
    std::string path = dir.str() + "/bomb.ofd";
    // Zeros deflate to almost nothing: 4 MB become a few kilobytes in the archive.
    writeZip(path, {{"big.bin", std::string(4 << 20, '\0')},
                    {"a.bin", std::string(600 << 10, '\0')},
                    {"b.bin", std::string(600 << 10, '\0')}});
    ofd::PackageLimits limits;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 1 << 20;
    auto package = ofd::OfdPackage::open(path, limits);
    ASSERT_TRUE(package.ok()) << package.error();
    auto big = (*package)->read("big.bin");
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), "文件过大: big.bin");

    // A fresh package for the total: each entry fits, both together do not.
    auto fresh = ofd::OfdPackage::open(path, limits);
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE((*fresh)->read("a.bin").ok());
    auto second = (*fresh)->read("b.bin");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "OFD包解压数据超出上限");

    limits.maxEntries = 2;
    auto crowded = ofd::OfdPackage::open(path, limits);
    ASSERT_FALSE(crowded.ok());
    EXPECT_EQ(crowded.error(), "无法解压OFD文件: 条目过多");
}

TEST(OfdPackage, AnEntryThatUnderstatesItsSizeStopsAtWhatItDeclared) {
    TempDir dir;
    std::string path = dir.str() + "/liar.ofd";
    writeZip(path, {{"OFD.xml", std::string(1 << 20, 'a')}});
    // Declare 100 bytes, uncompressed size in the local header (offset 22) and
    // the central directory entry (offset 24 after its signature).
    auto bytes = readWholeFile(path);
    ASSERT_TRUE(bytes.ok());
    std::string data = *bytes;
    auto patch = [&](std::size_t at) {
        data[at] = 100;
        data[at + 1] = data[at + 2] = data[at + 3] = 0;
    };
    patch(22);
    auto central = data.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    patch(central + 24);
    ASSERT_TRUE(writeWholeFile(path, data).ok());
    ofd::PackageLimits limits;
    limits.maxEntryBytes = 512 << 10;
    auto package = ofd::OfdPackage::open(path, limits);
    ASSERT_TRUE(package.ok()) << package.error();
    auto read = (*package)->read("OFD.xml");
    // Declared 100 bytes, inflates to 1 MB: inflation stops at the first
    // chunk past the declared size, far before the entry cap, and the
    // package is marked as breaching its limits.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "文件实际大小超过声明: OFD.xml");
    EXPECT_LE((*package)->inflatedBytes(), 64u << 10);
    EXPECT_EQ((*package)->limitBreach(), "文件实际大小超过声明: OFD.xml");
}

TEST(OfdDocument, ExposesPagesImagesAndCustomData) {
    TempDir dir;
    std::string path = dir.str() + "/doc.ofd";
    OfdBuilder()
        .image("50", "qr.png", "png-bytes", "PNG")
        .image("51", "seal.jb2", "jb2-bytes")
        .customData("发票号码", "24112000000048542163")
        .customData("开票日期", "2024年05月28日")
        .page(layer(""))
        .page(layer(""))
        .write(path);
    auto doc = ofd::OfdDocument::open(path);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ((*doc)->customDatas().at("发票号码"), "24112000000048542163");
    EXPECT_EQ((*doc)->customDatas().at("开票日期"), "2024年05月28日");
    auto images = (*doc)->imageResources();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].id, "50");
    EXPECT_EQ(images[0].format, "PNG");
    EXPECT_EQ(images[0].entry, "Doc_0/Res/qr.png");
    EXPECT_EQ(images[1].entry, "Doc_0/Res/seal.jb2");
    auto bytes = (*doc)->package().read(images[1].entry);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, "jb2-bytes");
    ASSERT_EQ((*doc)->pages().size(), 2u);
    EXPECT_EQ((*doc)->pages()[1].entry, "Doc_0/Pages/Page_1/Content.xml");
}

TEST(OfdDocument, ReadsUndeclaredPrefixesAndGbkText) {
    TempDir dir;
    std::string path = dir.str() + "/gbk.ofd";
    OfdBuilder b;
    b.page(layer(""));
    // No namespace declaration for "ofd:", and GBK bytes for 发票号码.
    b.overrideEntry("OFD.xml",
                    "<?xml version=\"1.0\" encoding=\"GBK\"?><ofd:OFD><ofd:DocBody><ofd:DocInfo><ofd:CustomDatas>"
                    "<ofd:CustomData Name=\"\xb7\xa2\xc6\xb1\xba\xc5\xc2\xeb\">12345678</ofd:CustomData>"
                    "</ofd:CustomDatas></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
    b.write(path);
    auto doc = ofd::OfdDocument::open(path);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ((*doc)->customDatas().at("发票号码"), "12345678");
    EXPECT_EQ((*doc)->pages().size(), 1u);
}

}  // namespace
}  // namespace xh::test
