// Composition failures as the page reads them, mixed sources and the
// suggested name, protected and damaged files.
#include <gtest/gtest.h>

#include "core/compose/compose_support.h"
#include "support/damaged_pdf.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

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

}  // namespace
}  // namespace xh::test
