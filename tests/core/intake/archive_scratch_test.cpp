// Entries are unpacked into a private folder under names of our own, and go
// when their items go.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fileio.h"
#include "intake/archive_scratch.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh {
namespace {

namespace fs = std::filesystem;

TEST(ArchiveScratch, UnpacksIntoAPrivateFolderUnderItsOwnNamesAndRemovesWhatIsReleased) {
    test::TempDir temp;
    std::string path = (temp.path() / "a.zip").string();
    test::writeZipFiles(path, {{"../../a.pdf", "%PDF-evil"}, {"b.pdf", "%PDF-b"}, {"c.png", "png-c"}, {"d.ofd", "ofd"}});
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    const auto& entries = (*archive)->entries();
    ASSERT_EQ(entries.size(), 4u);

    fs::path root = temp.path() / "tmp";
    fs::create_directory(root);
    ArchiveScratch scratch(root.string());
    EXPECT_EQ(scratch.folder(), "");  // nothing made before it is needed
    // A refused entry is never written, whatever its name says.
    EXPECT_FALSE(scratch.unpack(**archive, entries[0]));

    std::string bytes;
    auto b = scratch.unpack(**archive, entries[1], &bytes);
    auto c = scratch.unpack(**archive, entries[2]);
    auto d = scratch.unpack(**archive, entries[3]);
    ASSERT_TRUE(b && c && d);
    EXPECT_EQ(bytes, "%PDF-b");
    EXPECT_EQ(*readWholeFile(*c), "png-c");

    struct stat info {};
    ASSERT_EQ(::stat(scratch.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(scratch.folder()).parent_path(), root);
    // Our names, the type's extension: nothing of the entry's name.
    for (const auto& file : {*b, *c, *d}) {
        EXPECT_TRUE(scratch.holds(file));
        EXPECT_EQ(fs::path(file).parent_path(), fs::path(scratch.folder()));
        EXPECT_EQ(fs::path(file).stem().string().size(), 24u) << file;
    }
    EXPECT_EQ(fs::path(*b).extension(), ".pdf");
    EXPECT_EQ(fs::path(*c).extension(), ".png");
    EXPECT_FALSE(scratch.holds(path));

    scratch.adopt("id-b", *b);
    scratch.adopt("id-c", *c);
    scratch.release({"id-b", "unknown"});
    EXPECT_FALSE(fs::exists(*b));
    EXPECT_TRUE(fs::exists(*c));
    scratch.discard(*d);
    EXPECT_FALSE(fs::exists(*d));
    scratch.releaseAll();
    EXPECT_FALSE(fs::exists(*c));

    std::string folder = scratch.folder();
    scratch.removeAll();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace xh
