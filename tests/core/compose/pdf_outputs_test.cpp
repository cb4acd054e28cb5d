// Where the composed PDFs go: saved, printed, or nowhere after a failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileio.h"
#include "compose/pdf_outputs.h"
#include "core/compose/compose_support.h"
#include "core/compose/output_places_support.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

// Runs the save and print outputs against a temporary folder with a fixed clock, so that file
// names are predictable, and records the paths handed to the show and open callbacks. The success
// test follows a file from composition to its place on disk and on to the callback. The failure
// test checks that an error stops this chain before a callback runs.
const std::string kDamaged = "%PDF-1.7\nthis is not a PDF body\n";

TEST(PdfOutputs, SaveAndPrintWriteWhereTheyShouldAndShowTheFile) {
    Outputs out;
    Batch batch;
    batch.add("a", makePdf({markedPage(300, 200, "A")}));

    // The first save creates the directory and its parents; the second, in
    // the same second, replaces the file, whose permissions stay.
    auto saved = generatePdfFile(batch.request("dual"), batch.lookup(), out.places);
    ASSERT_TRUE(saved.ok()) << saved.error();
    std::string expected = out.places.downloadDir + "/岫禾发票打印助手-合并下载-2026-01-03_090507.pdf";
    EXPECT_EQ(*saved, expected);
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms(0644));
    // Narrows the mode so that a replacement made with default permissions would be noticed below.
    fs::permissions(expected, fs::perms(0600));
    // Queues the same document twice, so the second result holds two placements and can be told
    // from the first.
    batch.ids.push_back("a");
    ASSERT_TRUE(generatePdfFile(batch.request("dual"), batch.lookup(), out.places).ok());
    EXPECT_EQ(readPages(*readWholeFile(expected))[0].placements.size(), 2u) << "holds the later result";
    EXPECT_EQ(out.shown, (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms(0600));
    // Counts the directory entries: a temporary file left behind by either save would make it more
    // than one.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.places.downloadDir), fs::directory_iterator()), 1)
        << "nothing but the PDF is left in the folder";

    auto printed = printPdfFile(batch.request("quad"), batch.lookup(), out.places);
    ASSERT_TRUE(printed.ok()) << printed.error();
    std::string printFile = out.places.tempDir + "/kova_print_20260103_090507.pdf";
    EXPECT_EQ(out.opened, std::vector<std::string>{printFile});
    EXPECT_EQ(readPages(*readWholeFile(printFile))[0].mediaBox, (Numbers{0, 0, 842, 595}));
}

TEST(PdfOutputs, CompositionErrorsWriteNothing) {
    Outputs out;
    Batch empty;
    auto saved = generatePdfFile(empty.request("dual"), empty.lookup(), out.places);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "文件列表不能为空");
    auto printed = printPdfFile(empty.request("dual"), empty.lookup(), out.places);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error(), "文件列表不能为空");
    // The download folder does not exist beforehand, so its absence shows that composition fails
    // before any directory is made. The temporary folder is created by the fixture and is checked
    // for being empty instead.
    EXPECT_FALSE(fs::exists(out.places.downloadDir));
    EXPECT_TRUE(fs::is_empty(out.places.tempDir));
    EXPECT_TRUE(out.shown.empty());
    EXPECT_TRUE(out.opened.empty());

    // A download directory that cannot be made, and a print file that cannot be written.
    Batch batch;
    batch.add("a", makePdf({markedPage(300, 200, "A")}));
    // A path below a regular file cannot become a directory, which makes the save fail after
    // composition has succeeded.
    out.places.downloadDir = out.root.write("blocker", "a file") + "/sub";
    out.places.tempDir = (out.root.path() / "no such dir").string();
    saved = generatePdfFile(batch.request("dual"), batch.lookup(), out.places);
    ASSERT_FALSE(saved.ok());
    // Compares just the start of the message, since the rest depends on the cause of the failure.
    EXPECT_EQ(saved.error().rfind("创建保存目录失败: ", 0), 0u) << saved.error();
    printed = printPdfFile(batch.request("dual"), batch.lookup(), out.places);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().rfind("写入打印临时文件失败: ", 0), 0u) << printed.error();
    EXPECT_TRUE(out.shown.empty());
    EXPECT_TRUE(out.opened.empty());
}

}  // namespace
}  // namespace xh::test
