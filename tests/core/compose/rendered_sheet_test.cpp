// A composed sheet rendered by a real PDF renderer (poppler's pdftoppm): the
// colours drawn by the source invoices must land in their cells, turned and
// clipped as intended. This checks what our own reading of the numbers
// cannot: how a viewer combines the form matrix, its box and the placement.
#include <gtest/gtest.h>

#include <QColor>

#include "core/compose/compose_support.h"
#include "support/pdf_render.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

// Rendering at 36 dpi makes one pixel two points.
constexpr double kPointsPerPixel = 2;

TEST(RenderedSheet, InvoicesLandInTheirCellsTurnedAndClipped) {
    if (!havePdftoppm()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";

    auto red = markedPage(600, 400, "red", "1 0 0");
    // A portrait page, green with a black band along its top edge.
    auto green = markedPage(595, 842, "green", "0 1 0");
    green.content += "0 0 0 rg 0 792 595 50 re f\n";
    auto blue = markedPage(300, 200, "blue", "0 0 1");
    // Yellow everywhere, but only the crop box [100 100 300 300] may show.
    auto cropped = markedPage(600, 400, "yellow", "1 1 0");
    cropped.cropBox = std::array<double, 4>{100, 100, 300, 300};

    Batch batch;
    batch.add("r", makePdf({red})).add("g", makePdf({green})).add("b", makePdf({blue})).add("y", makePdf({cropped}));
    auto composed = compose(batch, "quad", true);
    ASSERT_TRUE(composed.ok()) << composed.error();

    auto render = renderFirstPage(composed->bytes, 36);
    ASSERT_TRUE(render);
    EXPECT_EQ(render->log, "");
    const QImage& image = render->image;
    ASSERT_EQ(image.width(), 421);  // 842 pt landscape

    auto colourAt = [&](double x, double y) {  // sheet points, origin lower left
        return image.pixelColor(static_cast<int>(x / kPointsPerPixel), static_cast<int>((595 - y) / kPointsPerPixel));
    };
    auto expectColour = [&](double x, double y, QColor expected, const char* what) {
        QColor actual = colourAt(x, y);
        EXPECT_NEAR(actual.red(), expected.red(), 40) << what;
        EXPECT_NEAR(actual.green(), expected.green(), 40) << what;
        EXPECT_NEAR(actual.blue(), expected.blue(), 40) << what;
    };
    const QColor white(255, 255, 255);

    // Cell 1: the landscape page, shrunk to (10, 312.58) 401 × 267.33.
    expectColour(210, 446, Qt::red, "red page in the top-left cell");
    expectColour(5, 590, white, "sheet margin");
    // Cell 2: the portrait page turned counter-clockwise, so its top band
    // runs down the left side of (435.15, 307.5) 392.7 × 277.5.
    expectColour(444, 446, Qt::black, "top edge of the turned page on the left");
    expectColour(640, 446, Qt::green, "body of the turned page");
    expectColour(820, 446, Qt::green, "bottom edge of the turned page on the right");
    // Cell 3: natural size, centred at (60.5, 48.75) 300 × 200.
    expectColour(210, 148, Qt::blue, "small page at natural size");
    expectColour(40, 148, white, "beside the small page");
    // Cell 4: only the crop box shows, (531.5, 48.75) 200 × 200.
    expectColour(631, 148, Qt::yellow, "inside the crop box");
    expectColour(480, 148, white, "left of the crop box");
    expectColour(780, 148, white, "right of the crop box");
    expectColour(631, 270, white, "above the crop box");
}

}  // namespace
}  // namespace xh::test
