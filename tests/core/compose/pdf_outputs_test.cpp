// Composition failures as the page reads them, and where the outputs go.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "base/base64.h"
#include "base/fileio.h"
#include "app/bindings/output_places.h"
#include "compose/pdf_outputs.h"
#include "core/compose/compose_support.h"
#include "support/damaged_pdf.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

const std::string kDamaged = "%PDF-1.7\nthis is not a PDF body\n";

TEST(Composition, FailuresGiveTheMessageOfTheFailingStep) {
    auto good = makePdf({markedPage(300, 200, "A")});
    auto gif = std::string("GIF89a", 6);
    struct Case {
        const char* what;
        Batch batch;
        std::string message;  // exact, or the start when it ends in ": "
    };
    std::vector<Case> cases;
    cases.push_back({"empty list even with a full cache", Batch{}.add("a", good), "文件列表不能为空"});
    cases.back().batch.ids.clear();
    cases.push_back({"unknown id", Batch{}.add("a", good), "文件缓存不存在: nope"});
    cases.back().batch.ids.push_back("nope");
    cases.push_back({"PDF bytes cached as a PNG", Batch{}.add("p", good, "image/png", "发票.png"), "转换图片失败 发票.png: "});
    cases.push_back({"MIME type must match exactly", Batch{}.add("p", good, "application/PDF", "x.pdf"),
                     "转换图片失败 x.pdf: "});
    cases.push_back({"single damaged PDF", Batch{}.add("d", kDamaged), "读取PDF失败: "});
    cases.push_back({"damaged PDF among two", Batch{}.add("a", good).add("d", kDamaged), "读取PDF失败: "});
    cases.push_back({"the same damaged file twice", Batch{}.add("d", kDamaged), "读取PDF失败: "});
    cases.back().batch.ids.push_back("d");
    cases.push_back({"first failing id stops", Batch{}.add("g", gif, "image/gif", "a.gif").add("d", kDamaged),
                     "转换图片失败 a.gif: "});
    cases.back().batch.ids.push_back("missing");
    cases.push_back({"missing id before a damaged image", Batch{}, "文件缓存不存在: missing"});
    cases.back().batch.ids.push_back("missing");
    cases.back().batch.add("g", gif, "image/gif");
    cases.push_back({"document without pages", Batch{}.add("e", makePdf({})), "生成双页布局失败: "});
    cases.push_back({"password unknown", Batch{}.add("a", good).add("s", encryptPdf(good, "secret", "owner")),
                     "读取PDF失败: "});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto composed = compose(c.batch, "dual");
        ASSERT_FALSE(composed.ok());
        if (c.message.size() >= 2 && c.message.substr(c.message.size() - 2) == ": ") {
            EXPECT_EQ(composed.error().rfind(c.message, 0), 0u) << composed.error();
            EXPECT_GT(composed.error().size(), c.message.size()) << "the cause follows";
        } else {
            EXPECT_EQ(composed.error(), c.message);
        }
    }
}

TEST(Composition, ImagesAndPdfsTogetherWithTheSuggestedName) {
    Batch batch;
    batch.add("img", makeImage(1200, 800, 0xFFFF0000, "png"), "image/png", "扫描.png");
    batch.add("pdf", makePdf({markedPage(300, 200, "A")}));
    auto composed = compose(batch, "dual");
    ASSERT_TRUE(composed.ok()) << composed.error();
    EXPECT_EQ(composed->suggestedName, "岫禾发票打印助手-合并下载-2026-01-03_090507.pdf");
    EXPECT_EQ(composed->bytes.rfind("%PDF-1.7", 0), 0u);
    auto sheets = readPages(composed->bytes);
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].placements.size(), 2u);
    // The 1200 × 800 pt image page is shrunk into the upper cell like any page.
    auto drawn = drawnRect(sheets[0].placements[0]);
    EXPECT_NEAR(drawn[0], 10, 0.01);
    EXPECT_NEAR(drawn[1], 439.83, 0.01);
    EXPECT_NEAR(drawn[2], 575, 0.01);
    EXPECT_NE(sheets[0].placements[1].form.content.find("% mark A"), std::string::npos);
}

TEST(Composition, InvoicesLockedOnlyAgainstEditingArePrinted) {
    Batch batch;
    batch.add("e", encryptPdf(makePdf({markedPage(300, 200, "locked")}), "", "owner"));
    auto composed = compose(batch, "single");
    ASSERT_TRUE(composed.ok()) << composed.error();
    auto sheets = readPages(composed->bytes);  // readable without any password
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].placements.size(), 1u);
    EXPECT_NE(sheets[0].placements[0].form.content.find("% mark locked"), std::string::npos);
}

TEST(Composition, NestedObjectStreamsAreRefusedNotFollowed) {
    // qpdf follows such a chain by recursion until the stack runs out; the
    // file must come back as damaged instead of ending the process.
    for (int depth : {1, 100000}) {
        SCOPED_TRACE(depth);
        Batch batch;
        batch.add("n", nestedObjectStreamsPdf(depth), "application/pdf", "坏.pdf");
        auto composed = compose(batch, "dual");
        ASSERT_FALSE(composed.ok());
        EXPECT_EQ(composed.error(), "读取PDF失败: 坏.pdf: 文件已损坏 (对象流嵌套在另一个对象流中)");
    }
    // Object streams as qpdf writes them are fine.
    Batch batch;
    batch.add("a", makePdf({markedPage(300, 200, "A")}, "1.7", true));
    auto composed = compose(batch, "dual");
    ASSERT_TRUE(composed.ok()) << composed.error();
}

// Places under a temporary folder, and a record of what would be opened.
struct Outputs {
    TempDir root;
    std::vector<std::string> shown;
    std::vector<std::string> opened;
    OutputPlaces places;

    Outputs() {
        places.downloadDir = (root.path() / "home" / "Downloads" / "岫禾发票打印助手-下载").string();
        places.tempDir = (root.path() / "tmp").string();
        fs::create_directories(places.tempDir);
        places.localNow = fixedClock();
        places.showSavedFile = [this](const std::string& path) { shown.push_back(path); };
        places.openPrintFile = [this](const std::string& path) { opened.push_back(path); };
    }
};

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
    fs::permissions(expected, fs::perms(0600));
    batch.ids.push_back("a");
    ASSERT_TRUE(generatePdfFile(batch.request("dual"), batch.lookup(), out.places).ok());
    EXPECT_EQ(readPages(*readWholeFile(expected))[0].placements.size(), 2u) << "holds the later result";
    EXPECT_EQ(out.shown, (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms(0600));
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
    EXPECT_FALSE(fs::exists(out.places.downloadDir));
    EXPECT_TRUE(fs::is_empty(out.places.tempDir));
    EXPECT_TRUE(out.shown.empty());
    EXPECT_TRUE(out.opened.empty());

    // A download directory that cannot be made, and a print file that cannot be written.
    Batch batch;
    batch.add("a", makePdf({markedPage(300, 200, "A")}));
    out.places.downloadDir = out.root.write("blocker", "a file") + "/sub";
    out.places.tempDir = (out.root.path() / "no such dir").string();
    saved = generatePdfFile(batch.request("dual"), batch.lookup(), out.places);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().rfind("创建保存目录失败: ", 0), 0u) << saved.error();
    printed = printPdfFile(batch.request("dual"), batch.lookup(), out.places);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().rfind("写入打印临时文件失败: ", 0), 0u) << printed.error();
    EXPECT_TRUE(out.shown.empty());
    EXPECT_TRUE(out.opened.empty());
}

TEST(PdfOutputs, SavedFileNamesStayInsideTheDownloadDirectory) {
    Outputs out;
    const std::pair<std::string, std::string> names[] = {
        {"岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx", "岫禾发票打印助手-数据导出-2026-01-03_090507.xlsx"},
        {"../../outside.xlsx", "outside.xlsx"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\win.xlsx", "win.xlsx"},
        {"C:evil.xlsx", "evil.xlsx"},
    };
    for (const auto& [given, stored] : names) {
        SCOPED_TRACE(given);
        auto saved = saveGeneratedFile(given, "bytes of " + stored, out.places);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(*saved, out.places.downloadDir + "/" + stored);
        EXPECT_EQ(*readWholeFile(*saved), "bytes of " + stored);
        EXPECT_EQ(out.shown.back(), *saved);
    }
    for (const char* refused : {"", ".", "..", "a/..", "dir/"}) {
        SCOPED_TRACE(refused);
        auto saved = saveGeneratedFile(refused, "x", out.places);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "保存文件失败: 文件名无效");
    }
    EXPECT_EQ(out.shown.size(), std::size(names));
}

TEST(PdfOutputs, BoundOperationsDecodeTheirArguments) {
    TempDir home;
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{home.str(), home.str(), home.str()});

    for (const char* op : {"GeneratePdfFile", "PrintPdfFile"}) {
        SCOPED_TRACE(op);
        auto empty = app.call(op, Json::array({Json::object()}));
        ASSERT_FALSE(empty.ok);
        EXPECT_EQ(empty.error, "文件列表不能为空");
        auto nulls = app.call(op, Json::parse(R"([{"fileIds": null, "layoutMode": null}])"));
        EXPECT_EQ(nulls.error, "文件列表不能为空");
        auto missing = app.call(op, Json::parse(R"([{"fileIds": ["x"], "layoutMode": "dual", "showDivider": true,
                                                     "contentScale": 0.8}])"));
        EXPECT_EQ(missing.error, "文件缓存不存在: x");
        auto mistyped = app.call(op, Json::parse(R"([{"fileIds": ["x"], "contentScale": "0.8"}])"));
        EXPECT_EQ(mistyped.error.rfind("参数无效", 0), 0u) << mistyped.error;
    }
    EXPECT_FALSE(fs::exists(home.path() / "Downloads"));

    auto badBase64 = app.call("SaveGeneratedFile", Json::array({"a.xlsx", "not base64!", "xlsx"}));
    EXPECT_EQ(badBase64.error.rfind("参数无效", 0), 0u) << badBase64.error;
    auto refused = app.call("SaveGeneratedFile", Json::array({"..", base64Encode("x"), "xlsx"}));
    EXPECT_EQ(refused.error, "保存文件失败: 文件名无效");

    auto preview = app.call("PrintPreviewWindow", Json::array());
    EXPECT_TRUE(preview.ok);
    EXPECT_TRUE(preview.value.is_null());
}

}  // namespace
}  // namespace xh::test
