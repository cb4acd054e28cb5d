// The composed sheets, taken apart with qpdf: media boxes, the forms' boxes and
// the placement matrices, against placements worked out by hand.
#include <gtest/gtest.h>

#include "core/compose/compose_support.h"
#include "core/compose/sheet_support.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

constexpr double kTolerance = kSheetTolerance;

struct WorkedPlacement {
    const char* mode;
    double width, height;
    double scale;
    bool rotated;
    double left, bottom, drawnWidth, drawnHeight;
};

TEST(SheetLayout, WorkedPlacements) {
    const WorkedPlacement rows[] = {
        {"dual", 600, 400, 0.9583, false, 10, 439.83, 575, 383.33},
        {"dual", 595, 842, 0.6739, true, 13.77, 431, 567.47, 401},
        {"dual", 300, 200, 1, false, 147.5, 531.5, 300, 200},
        {"single", 600, 400, 0.9583, false, 10, 229.33, 575, 383.33},
        {"single", 800, 1200, 0.685, false, 23.5, 10, 548, 822},
        {"quad", 600, 400, 0.6683, false, 10, 312.58, 401, 267.33},
        {"quad", 595, 842, 0.4664, true, 14.15, 307.5, 392.7, 277.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.width) + "x" + std::to_string(row.height));
        Batch batch;
        batch.add("a", makePdf({markedPage(row.width, row.height, "A")}));
        auto sheets = composedSheets(batch, row.mode);
        ASSERT_EQ(sheets.size(), 1u);
        const auto& sheet = sheets[0];
        bool landscape = std::string(row.mode) == "quad";
        EXPECT_EQ(sheet.mediaBox, (Numbers{0, 0, landscape ? 842.0 : 595.0, landscape ? 595.0 : 842.0}));
        EXPECT_FALSE(sheet.hasCropBox);
        EXPECT_FALSE(sheet.hasRotate);
        ASSERT_EQ(sheet.placements.size(), 1u);
        const auto& placed = sheet.placements[0];
        EXPECT_EQ(placed.form.bbox, (Numbers{0, 0, row.width, row.height}));
        expectRect(drawnRect(placed), {row.left, row.bottom, row.drawnWidth, row.drawnHeight});
        EXPECT_NEAR(row.drawnWidth / (row.rotated ? row.height : row.width), row.scale, 0.0001);
        // Turned counter-clockwise, the page's top-left corner ends at the
        // lower left of the drawn invoice; upright, at its upper left.
        auto topLeft = sheetPoint(placed, 0, row.height);
        EXPECT_NEAR(topLeft[0], row.left, kTolerance);
        EXPECT_NEAR(topLeft[1], row.rotated ? row.bottom : row.bottom + row.drawnHeight, kTolerance);
    }
}

TEST(SheetLayout, PagesFillCellsInReadingOrderAcrossSheets) {
    // A two-page invoice straddles the first and second "dual" sheet.
    Batch dual;
    dual.add("one", makePdf({markedPage(300, 200, "A")}));
    dual.add("two", makePdf({markedPage(300, 200, "B1"), markedPage(300, 200, "B2")}));
    auto sheets = composedSheets(dual, "dual");
    ASSERT_EQ(sheets.size(), 2u);
    ASSERT_EQ(sheets[0].placements.size(), 2u);
    EXPECT_EQ(markOf(sheets[0].placements[0]), "A");
    expectRect(drawnRect(sheets[0].placements[0]), {147.5, 531.5, 300, 200});
    EXPECT_EQ(markOf(sheets[0].placements[1]), "B1");
    expectRect(drawnRect(sheets[0].placements[1]), {147.5, 110.5, 300, 200});
    ASSERT_EQ(sheets[1].placements.size(), 1u);  // the lower cell stays blank
    EXPECT_EQ(markOf(sheets[1].placements[0]), "B2");
    expectRect(drawnRect(sheets[1].placements[0]), {147.5, 531.5, 300, 200});

    // Five pages in "quad": two landscape sheets, the fifth page top left.
    Batch quad;
    for (const char* tag : {"P1", "P2", "P3", "P4", "P5"}) quad.add(tag, makePdf({markedPage(300, 200, tag)}));
    sheets = composedSheets(quad, "quad");
    ASSERT_EQ(sheets.size(), 2u);
    ASSERT_EQ(sheets[0].placements.size(), 4u);
    const std::array<double, 2> corners[] = {{60.5, 346.25}, {481.5, 346.25}, {60.5, 48.75}, {481.5, 48.75}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(markOf(sheets[0].placements[i]), "P" + std::to_string(i + 1));
        expectRect(drawnRect(sheets[0].placements[i]), {corners[i][0], corners[i][1], 300, 200});
    }
    EXPECT_EQ(sheets[1].mediaBox, (Numbers{0, 0, 842, 595}));
    ASSERT_EQ(sheets[1].placements.size(), 1u);
    EXPECT_EQ(markOf(sheets[1].placements[0]), "P5");
    expectRect(drawnRect(sheets[1].placements[0]), {60.5, 346.25, 300, 200});
}

TEST(SheetLayout, RepeatedIdIsPrintedAgainAndUnknownModesComposeAsSingle) {
    Batch batch;
    batch.add("a", makePdf({markedPage(300, 200, "A")}));
    batch.ids.push_back("a");
    for (const char* mode : {"", "Dual", "QUAD", "triple", "single"}) {
        SCOPED_TRACE(mode);
        auto sheets = composedSheets(batch, mode, true);
        ASSERT_EQ(sheets.size(), 2u);
        for (const auto& sheet : sheets) {
            EXPECT_EQ(sheet.mediaBox, (Numbers{0, 0, 595, 842}));
            ASSERT_EQ(sheet.placements.size(), 1u);
            EXPECT_EQ(markOf(sheet.placements[0]), "A");
            expectRect(drawnRect(sheet.placements[0]), {147.5, 321, 300, 200});
            EXPECT_EQ(sheet.content.find("RG"), std::string::npos) << "no dividers outside dual and quad";
        }
    }
}

TEST(SheetLayout, RotatedPagesArePlacedAsAViewerShowsThem) {
    // A landscape-stored 842 × 595 page in "single"; which stored corner
    // shows at the top left of the drawn invoice for each /Rotate.
    struct Case {
        int rotate;
        double cornerX, cornerY;  // stored corner that a viewer shows top left
        std::array<double, 4> drawn;
    };
    const std::array<double, 4> upright = {10, 217.84, 575, 406.32};
    const std::array<double, 4> turned = {10, 14.15, 575, 813.70};
    const Case cases[] = {
        {0, 0, 595, upright}, {90, 0, 0, turned}, {180, 842, 0, upright}, {270, 842, 595, turned}, {-90, 842, 595, turned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Rotate " + std::to_string(c.rotate));
        auto page = markedPage(842, 595, "R");
        page.rotate = c.rotate;
        Batch batch;
        batch.add("r", makePdf({page}));
        auto sheets = composedSheets(batch, "single");
        ASSERT_EQ(sheets.size(), 1u);
        ASSERT_EQ(sheets[0].placements.size(), 1u);
        const auto& placed = sheets[0].placements[0];
        expectRect(drawnRect(placed), c.drawn);
        auto corner = sheetPoint(placed, c.cornerX, c.cornerY);
        EXPECT_NEAR(corner[0], c.drawn[0], kTolerance);
        EXPECT_NEAR(corner[1], c.drawn[1] + c.drawn[3], kTolerance);
    }

    // A portrait page shown upright through /Rotate 90 is landscape to the
    // reader, so "dual" keeps it unturned; a portrait one is turned.
    auto shownLandscape = markedPage(595, 842, "L");
    shownLandscape.rotate = 90;
    Batch batch;
    batch.add("l", makePdf({shownLandscape}));
    auto sheets = composedSheets(batch, "dual");
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].placements.size(), 1u);
    const auto& placed = sheets[0].placements[0];
    expectRect(drawnRect(placed), {13.77, 431, 567.47, 401});
    auto topLeft = sheetPoint(placed, 0, 0);
    EXPECT_NEAR(topLeft[0], 13.77, kTolerance);
    EXPECT_NEAR(topLeft[1], 832, kTolerance);
}

TEST(SheetLayout, CropBoxIsTheSourceRectangle) {
    auto page = markedPage(600, 400, "C");
    page.cropBox = std::array<double, 4>{50, 50, 350, 250};
    Batch batch;
    batch.add("c", makePdf({page}));
    auto sheets = composedSheets(batch, "single");
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_EQ(sheets[0].placements.size(), 1u);
    EXPECT_EQ(sheets[0].placements[0].form.bbox, (Numbers{50, 50, 350, 250}));
    expectRect(drawnRect(sheets[0].placements[0]), {147.5, 321, 300, 200});
}

TEST(SheetLayout, ContentScaleShrinksEachInvoiceAboutItsCentre) {
    Batch batch;
    batch.add("a", makePdf({markedPage(600, 400, "A")}));
    // The placement is that of the unshrunk page: 575 × 383.33 at (10, 229.33).
    for (double scale : {0.0, 1.0, -0.5, 1.5}) {
        SCOPED_TRACE(scale);
        auto sheets = composedSheets(batch, "single", false, scale);
        ASSERT_EQ(sheets.size(), 1u);
        auto lowerLeft = sheetPoint(sheets[0].placements[0], 0, 0);
        EXPECT_NEAR(lowerLeft[0], 10, kTolerance);
        EXPECT_NEAR(lowerLeft[1], 229.33, kTolerance);
    }
    auto sheets = composedSheets(batch, "single", false, 0.5);
    ASSERT_EQ(sheets.size(), 1u);
    const auto& placed = sheets[0].placements[0];
    // The page's own box still clips where the full page would be drawn ...
    expectRect(drawnRect(placed), {10, 229.33, 575, 383.33});
    // ... while its content is half the size about the same centre.
    auto lowerLeft = sheetPoint(placed, 0, 0);
    auto upperRight = sheetPoint(placed, 600, 400);
    EXPECT_NEAR(lowerLeft[0], 153.75, kTolerance);
    EXPECT_NEAR(lowerLeft[1], 325.17, kTolerance);
    EXPECT_NEAR(upperRight[0], 441.25, kTolerance);
    EXPECT_NEAR(upperRight[1], 516.83, kTolerance);
}

TEST(SheetLayout, DividersOnEveryDualAndQuadSheet) {
    const std::string dualLine = "q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w 0.00 421.00 m 595.00 421.00 l S Q\n";
    const std::string quadLines =
        "q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w 0.00 297.50 m 842.00 297.50 l S Q\n"
        "q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w 421.00 0.00 m 421.00 595.00 l S Q\n";
    Batch batch;
    for (const char* tag : {"A", "B", "C", "D", "E"}) batch.add(tag, makePdf({markedPage(300, 200, tag)}));
    for (auto [mode, lines] : {std::pair{"dual", dualLine}, std::pair{"quad", quadLines}}) {
        SCOPED_TRACE(mode);
        auto sheets = composedSheets(batch, mode, true);
        ASSERT_EQ(sheets.size(), std::string(mode) == "dual" ? 3u : 2u);
        for (const auto& sheet : sheets) {
            ASSERT_GE(sheet.content.size(), lines.size() + 1);
            EXPECT_EQ(sheet.content.substr(sheet.content.size() - lines.size() - 1), " " + lines);
        }
        for (const auto& sheet : composedSheets(batch, mode, false)) {
            EXPECT_EQ(sheet.content.find("RG"), std::string::npos);
        }
    }
    // Single sheets have no cells to cut apart; modes are matched exactly,
    // so "Dual" and "QUAD" are single too.
    for (const char* mode : {"single", "Dual", "QUAD", ""}) {
        SCOPED_TRACE(mode);
        auto sheets = composedSheets(batch, mode, true);
        ASSERT_EQ(sheets.size(), 5u);
        for (const auto& sheet : sheets) EXPECT_EQ(sheet.content.find("RG"), std::string::npos);
    }
}

TEST(SheetLayout, SourcesOfAnyVersionAndPageCountKeepThePrintOrder) {
    // Seventeen sources, more than any batch the composer might take at once;
    // the second declares PDF 2.0 and the last has two pages.
    Batch batch;
    std::vector<std::string> expected;
    for (int i = 1; i <= 16; ++i) {
        std::string tag = "D" + std::to_string(i);
        batch.add(tag, makePdf({markedPage(100, 100, tag)}, i == 2 ? "2.0" : "1.4"));
        expected.push_back(tag);
    }
    batch.add("D17", makePdf({markedPage(100, 100, "D17a"), markedPage(100, 100, "D17b")}));
    expected.insert(expected.end(), {"D17a", "D17b"});
    auto sheets = composedSheets(batch, "single");
    ASSERT_EQ(sheets.size(), expected.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        ASSERT_EQ(sheets[i].placements.size(), 1u) << i;
        EXPECT_EQ(markOf(sheets[i].placements[0]), expected[i]) << i;
    }
}

TEST(SheetLayout, ContentScaleShrinksAboutTheCentreWhateverTheRotation) {
    // Each corner of the shrunk page lies 0.9 of the way from the page centre
    // to where the corner of the unshrunk page lies, in every layout.
    struct Case {
        const char* mode;
        int rotate;
    };
    const Case cases[] = {{"single", 0}, {"single", 90}, {"dual", 180}, {"quad", 270}, {"dual", -270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.rotate));
        auto page = markedPage(595, 842, "R");
        page.rotate = c.rotate;
        page.cropBox = std::array<double, 4>{0, 0, 595, 842};
        Batch batch;
        batch.add("r", makePdf({page}));
        auto full = composedSheets(batch, c.mode, false, 0);
        auto shrunk = composedSheets(batch, c.mode, false, 0.9);
        ASSERT_EQ(full.size(), 1u);
        ASSERT_EQ(shrunk.size(), 1u);
        const auto& whole = full[0].placements.at(0);
        const auto& scaled = shrunk[0].placements.at(0);
        auto centre = sheetPoint(whole, 297.5, 421);
        for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{595.0, 842.0}, std::pair{0.0, 842.0}}) {
            auto unshrunk = sheetPoint(whole, x, y);
            auto point = sheetPoint(scaled, x, y);
            for (int k = 0; k < 2; ++k) {
                EXPECT_NEAR(point[k], centre[k] + 0.9 * (unshrunk[k] - centre[k]), kTolerance) << x << "," << y;
            }
        }
        // The page keeps its own box: the clip is that of the unshrunk page.
        expectRect(drawnRect(scaled), drawnRect(whole));
    }
}

}  // namespace
}  // namespace xh::test
