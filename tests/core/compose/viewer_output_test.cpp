// "在PDF程序中打开": composed and handed to the PDF application, unless that
// application is this program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/composed_marker.h"
#include "base/fileio.h"
#include "compose/viewer_output.h"
#include "core/compose/compose_support.h"
#include "core/compose/output_places_support.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

TEST(ViewerOutput, OpensThePrintFileOnlyInAnotherProgram) {
    struct Case {
        const char* name;
        std::optional<bool> isThisProgram;
        Status opens;
        const char* error;  // nullptr: opened
    };
    const Case cases[] = {
        {"another reader", false, {}, nullptr},
        {"unknown", std::nullopt, {}, nullptr},
        {"this program", true, {}, kPdfOpensHereMessage},
        {"the opener fails", false, Error{"no xdg-open"}, "无法打开PDF程序: no xdg-open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs out;
        Batch batch;
        batch.add("a", makePdf({markedPage(300, 200, "A")}));
        std::vector<std::string> opened;
        int asked = 0;
        PdfViewer viewer{[&] {
                             ++asked;
                             return c.isThisProgram;
                         },
                         [&](const std::string& path) {
                             opened.push_back(path);
                             return c.opens;
                         }};
        auto result = openInPdfViewer(batch.request("dual"), batch.lookup(), out.places, viewer);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(out.opened.empty()) << "never through the print path's opener";
        std::string printFile = out.places.tempDir + "/kova_print_20260103_090507.pdf";
        if (c.error == nullptr) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_EQ(*result, printFile);
            EXPECT_EQ(opened, std::vector<std::string>{printFile});
            EXPECT_TRUE(carriesComposedMarker(*readWholeFile(printFile)));
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        if (c.isThisProgram == true) {
            EXPECT_TRUE(opened.empty());
            EXPECT_TRUE(fs::is_empty(out.places.tempDir)) << "nothing composed for a refusal";
        }
    }
}

}  // namespace
}  // namespace xh::test
