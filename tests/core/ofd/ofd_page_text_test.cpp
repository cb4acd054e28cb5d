// The characters an OFD page prints, placed where the renderer places them.
#include "ofd/ofd_page_text.h"

#include <gtest/gtest.h>

#include "ofd/ofd_document.h"
#include "support/ofd_builder.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using namespace xh::test;

struct Placed {
    std::string text;
    double x, y, width, size;
};

std::vector<Placed> placed(const ofd::PageText& page) {
    std::vector<Placed> out;
    for (const auto& c : page.chars) out.push_back({c.text.toStdString(), c.x, c.y, c.width, c.size});
    return out;
}

void expectPlaced(const std::vector<Placed>& got, const std::vector<Placed>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9);
        EXPECT_NEAR(got[i].width, want[i].width, 1e-9);
        EXPECT_NEAR(got[i].size, want[i].size, 1e-9);
    }
}

TEST(OfdPageText, PlacesEachCharacterAsTheRendererDoes) {
    TempDir temp;
    const std::string path = (temp.path() / "text.ofd").string();
    const std::string page =
        // Template first: its text is read as printed beneath the page's.
        layer(textObject("1", "10 20 50 5", "1", 4, textCode(1, 4, "A B中", "g 2 1.5 2")) +
              // Scaled twice by its CTM, inside a page block.
              "<ofd:PageBlock ID=\"2\">" +
              textObject("3", "100 30 50 10", "1", 3, textCode(0, 3, "元"), "CTM=\"2 0 0 2 0 0\"") + "</ofd:PageBlock>" +
              // Hidden text is not printed, so not read.
              textObject("4", "10 60 50 5", "1", 4, textCode(0, 4, "隐藏"), "Visible=\"false\"") +
              // A vertical line: DeltaY alone moves the characters.
              textObject("5", "5 70 5 20", "1", 3, textCode(0, 3, "备注", {}, "4")));
    OfdBuilder()
        .pageArea("0 0 210 140")
        .templatePage("7", layer(textObject("8", "0 0 20 5", "1", 3, textCode(2, 3, "购"))))
        .page(page, "5 5 210 140", "7")
        .write(path);
    auto document = ofd::OfdDocument::open(path);
    ASSERT_TRUE(document) << document.error();
    const ofd::PageText text = ofd::readPageText(**document, (*document)->pages().front());
    EXPECT_DOUBLE_EQ(text.width, 210);
    EXPECT_DOUBLE_EQ(text.height, 140);
    // Positions are taken from the page box's corner (5, 5).
    expectPlaced(placed(text), {
                                   {"购", -3, -2, 3, 3},
                                   {"A", 6, 19, 1.5, 4},
                                   {"B", 9, 19, 2, 4},  // the space took its own delta
                                   {"中", 11, 19, 4, 4},
                                   {"元", 95, 31, 6, 6},
                                   {"备", 0, 68, 3, 3},
                                   {"注", 0, 72, 3, 3},
                               });
    EXPECT_EQ(text.entries, (std::vector<std::string>{"Doc_0/Tpls/Tpl_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"}));

    const ofd::PageText capped = ofd::readPageText(**document, (*document)->pages().front(), 3);
    EXPECT_EQ(capped.chars.size(), 3u);
}

}  // namespace
}  // namespace xh
