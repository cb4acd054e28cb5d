#include <gtest/gtest.h>

#include <QPolygonF>
#include <QTransform>

#include "recognition/qr_perspective.h"

namespace xh {
namespace {

// A keystone as a camera sees a tilted page: Qt's own quad-to-quad mapping
// is the reference for points inside the quadrilateral, not only its corners.
TEST(HomographyTest, AgreesWithQtInsideAStrongKeystone) {
    const std::array<PlanePoint, 4> square{{{0, 0}, {100, 0}, {0, 100}, {100, 100}}};
    const std::array<PlanePoint, 4> keystone{{{230, 120}, {470, 140}, {90, 610}, {700, 650}}};
    auto h = Homography::between(square, keystone);
    ASSERT_TRUE(h);
    QTransform qt;
    ASSERT_TRUE(QTransform::quadToQuad(QPolygonF({QPointF(0, 0), QPointF(100, 0), QPointF(100, 100), QPointF(0, 100)}),
                                       QPolygonF({QPointF(230, 120), QPointF(470, 140), QPointF(700, 650), QPointF(90, 610)}),
                                       qt));
    for (PlanePoint p : {PlanePoint{0, 0}, {100, 100}, {50, 50}, {10, 80}, {93, 7}}) {
        const PlanePoint got = h->map(p);
        const QPointF want = qt.map(QPointF(p.x, p.y));
        EXPECT_NEAR(got.x, want.x(), 1e-6);
        EXPECT_NEAR(got.y, want.y(), 1e-6);
    }
    // Three corners on a line fix no mapping.
    EXPECT_FALSE(Homography::between(square, {{{0, 0}, {50, 50}, {100, 100}, {0, 100}}}));
}

TEST(WarpImageTest, SamplesBetweenPixelsAndPaintsOutsideWhite) {
    LuminanceImage ramp{4, 1, {0, 100, 200, 40}};
    // Output pixel x shows source x + 0.5: halfway between two pixels.
    auto shift = Homography::between({{{0, 0}, {1, 0}, {0, 1}, {1, 1}}}, {{{0.5, 0}, {1.5, 0}, {0.5, 1}, {1.5, 1}}});
    ASSERT_TRUE(shift);
    auto out = warpImage(ramp, *shift, 5, 1);
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{50, 150, 120, 255, 255}));
}

TEST(StretchContrastTest, FaintPrintSpansTheFullRangeAndFlatPaperStays) {
    // A dot-matrix print: ink at 170 on paper at 220, a little noise.
    LuminanceImage faint{10, 10, std::vector<std::uint8_t>(100, 220)};
    for (int i = 0; i < 30; ++i) faint.pixels[i * 3] = 170;
    faint.pixels[1] = 160;
    faint.pixels[2] = 230;
    auto out = stretchContrast(faint, 0.02, 0.98);
    EXPECT_EQ(out.pixels[0], 0);
    EXPECT_EQ(out.pixels[4], 255);
    EXPECT_EQ(out.pixels[1], 0);
    EXPECT_EQ(out.pixels[2], 255);

    LuminanceImage paper{4, 4, std::vector<std::uint8_t>(16, 200)};
    paper.pixels[5] = 204;
    EXPECT_EQ(stretchContrast(paper, 0.02, 0.98), paper);
}

}  // namespace
}  // namespace xh
