// The compact number syntaxes of OFD content, read without drawing anything.
#include <gtest/gtest.h>

#include <limits>

#include "ofd/ofd_path_data.h"

namespace xh::ofd {
namespace {

TEST(OfdPathData, DeltasExpandTheCompressedForm) {
    struct Case {
        const char* text;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"1 2.5 3", {1, 2.5, 3}},
        {"g 3 4.2", {4.2, 4.2, 4.2}},
        {"1 g 2 3 \n 5", {1, 3, 3, 5}},
        {"g 2", {}},                    // cut short: nothing made up
        {"g -4 1 7", {7}},              // a negative count repeats nothing
        {"nan inf 2", {0, 0, 2}},       // values that are not finite become 0
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(expandDeltas(c.text), c.expected) << c.text;
    // A count beyond any real line of text is capped rather than allocated.
    EXPECT_EQ(expandDeltas("g 999999999999 1").size(), 100000u);
}

TEST(OfdPathData, EveryCommandBuildsItsSegments) {
    QPainterPath path = parsePathData("M 0 0 L 10 0 Q 15 5 10 10 B 5 12 2 12 0 10 A 5 5 0 0 1 0 0 C S 20 20 L 30 20");
    EXPECT_EQ(path.fillRule(), Qt::WindingFill);
    // Two subpaths: the closed shape and the segment after the new start. The
    // arc from (0 10) back to (0 0) is a half circle of radius 5 out to x = -5.
    QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.left(), -5, 1e-6);
    EXPECT_NEAR(bounds.right(), 30, 1e-6);
    EXPECT_NEAR(bounds.bottom(), 20, 1e-6);
    EXPECT_TRUE(path.contains(QPointF(8, 5)));
    EXPECT_FALSE(path.contains(QPointF(25, 10)));

    // A command without enough numbers ends the path where it is.
    QPainterPath cut = parsePathData("M 0 0 L 10 0 L 10");
    EXPECT_NEAR(cut.boundingRect().right(), 10, 1e-6);
    EXPECT_NEAR(cut.boundingRect().height(), 0, 1e-6);
    EXPECT_TRUE(parsePathData("X 1 2").isEmpty());
}

}  // namespace
}  // namespace xh::ofd
