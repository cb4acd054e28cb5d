#include <gtest/gtest.h>

#include <QRgba64>

#include "recognition/qr_image.h"

namespace xh {
namespace {

TEST(UpscaleIfNeededTest, DimensionTable) {
    struct Case {
        int width, height;
        bool enlarged;
        int newWidth, newHeight;
    } cases[] = {
        {300, 200, true, 600, 400},
        {250, 250, true, 600, 600},
        {100, 300, true, 200, 600},
        {601, 100, false, 601, 100},   // longer side above the target: never enlarged
        {100, 1000, false, 100, 1000},
        {600, 600, false, 600, 600},
        {800, 700, false, 800, 700},
        {600, 300, true, 600, 300},    // scale 1: a same-size copy, still a new image
        {1, 1, true, 600, 600},
        {599, 1, true, 600, 2},
        // The scale is a double, and the product rounds up past 600 for these sides.
        {73, 73, true, 601, 601},
        {146, 10, true, 601, 42},
        {149, 149, true, 601, 601},
        {292, 292, true, 601, 601},
        {298, 50, true, 601, 101},
        {577, 577, true, 601, 601},
        {584, 584, true, 601, 601},
        {10, 596, true, 11, 601},
        {75, 75, true, 600, 600},
        {148, 148, true, 600, 600},
        {300, 300, true, 600, 600},
    };
    for (const auto& c : cases) {
        QImage image(c.width, c.height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QImage out = upscaleIfNeeded(image, kQRUpscaleTarget);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(out.cacheKey() != image.cacheKey(), c.enlarged);
        EXPECT_EQ(out.width(), c.newWidth);
        EXPECT_EQ(out.height(), c.newHeight);
        if (c.enlarged) EXPECT_EQ(out.format(), QImage::Format_RGBA8888_Premultiplied);
    }
}

TEST(UpscaleIfNeededTest, SamplesTheNearestSourcePixelRowsAndColumns) {
    // 3 x 2 source of distinct colours, enlarged to 600 x 400: source column
    // x * 3 / 600 and row y * 2 / 400, truncated.
    QImage image(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.setPixel(x, y, qRgb(x * 100, y * 100, 7));
    QImage out = upscaleIfNeeded(image, 600);
    ASSERT_EQ(out.size(), QSize(600, 400));
    struct Probe {
        int x, y, sx, sy;
    } probes[] = {{0, 0, 0, 0}, {199, 199, 0, 0}, {200, 199, 1, 0}, {399, 200, 1, 1}, {400, 0, 2, 0}, {599, 399, 2, 1}};
    for (const auto& p : probes) {
        EXPECT_EQ(out.pixel(p.x, p.y), image.pixel(p.sx, p.sy)) << p.x << "," << p.y;
    }
}

TEST(UpscaleIfNeededTest, EnlargingTheLuminanceEqualsTheLuminanceOfTheEnlargement) {
    QImage image(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, (x + y) * 5));
    auto size = upscaledSize(image.size(), kQRUpscaleTarget);
    ASSERT_TRUE(size);
    EXPECT_EQ(upscaleLuminance(readerLuminance(normalizeToRGBA(image)), *size),
              readerLuminance(upscaleIfNeeded(image, kQRUpscaleTarget)));
}

TEST(EnhanceQRContrastTest, GreyFormulaOnSixteenBitPremultipliedChannels) {
    struct Case {
        QRgba64 colour;  // premultiplied
        int grey;
    } cases[] = {
        {QRgba64::fromRgba64(0xffff, 0xffff, 0xffff, 0xffff), 255},
        {QRgba64::fromRgba64(0, 0, 0, 0xffff), 0},
        {QRgba64::fromRgba64(0xffff, 0, 0, 0xffff), 76},    // 19595 * 65535 >> 24
        {QRgba64::fromRgba64(0, 0xffff, 0, 0xffff), 150},   // 38470 * 65535 >> 24
        {QRgba64::fromRgba64(0, 0, 0xffff, 0xffff), 29},    // 7471 * 65535 >> 24
        {QRgba64::fromRgba64(0x8000, 0x8000, 0x8000, 0xffff), 128},
        {QRgba64::fromRgba64(0x80ff, 0x80ff, 0x80ff, 0xffff), 128},
        {QRgba64::fromRgba64(0x7fff, 0x7fff, 0x7fff, 0xffff), 127},  // no rounding term
        {QRgba64::fromRgba64(0, 0, 0, 0), 0},                        // transparent turns black
        {QRgba64::fromRgba64(0x4000, 0x4000, 0x4000, 0x8000), 64},   // alpha ignored
    };
    QImage image(static_cast<int>(std::size(cases)), 1, QImage::Format_RGBA64_Premultiplied);
    auto* row = reinterpret_cast<QRgba64*>(image.scanLine(0));
    for (std::size_t i = 0; i < std::size(cases); ++i) row[i] = cases[i].colour;
    QImage grey = enhanceQRContrast(image);
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(grey.constScanLine(0)[i], cases[i].grey) << i;
}

TEST(EnhanceQRContrastTest, EightBitChannelsCountTimes257) {
    // c * 257 through the formula; an opaque grey stays itself.
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(200, 200, 200, 255));
    image.setPixel(1, 0, qRgba(255, 0, 0, 255));
    image.setPixel(2, 0, qRgba(10, 20, 30, 0));      // fully transparent: black
    image.setPixel(3, 0, qRgba(255, 255, 255, 128));  // half transparent white: premultiplied to 128
    QImage grey = enhanceQRContrast(image);
    EXPECT_EQ(grey.constScanLine(0)[0], 200);
    EXPECT_EQ(grey.constScanLine(0)[1], 76);
    EXPECT_EQ(grey.constScanLine(0)[2], 0);
    EXPECT_EQ(grey.constScanLine(0)[3], 128);
}

TEST(ReaderLuminanceTest, TransparentReadsWhiteUnlikeTheGreyCopy) {
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));
    image.setPixel(1, 0, qRgba(0, 0, 0, 255));
    image.setPixel(2, 0, qRgba(0, 0, 0, 128));
    auto lum = readerLuminance(image);
    ASSERT_EQ(lum.pixels.size(), 3u);
    EXPECT_EQ(lum.pixels[0], 255);
    EXPECT_EQ(lum.pixels[1], 0);
    EXPECT_EQ(lum.pixels[2], 127);  // half black over white
    EXPECT_EQ(enhanceQRContrast(image).constScanLine(0)[0], 0);
}

TEST(ReaderLuminanceTest, OpaqueEightBitImagesMatchTheirGreyAndRGBACopies) {
    // Why the decoder skips those two readings for such images.
    QImage rgb(64, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; ++x) rgb.setPixel(x, y, qRgb(x * 4, 255 - x * 3, (x * 37 + y * 50) % 256));
    QImage indexed = rgb.convertToFormat(QImage::Format_Indexed8);
    QImage mono = rgb.convertToFormat(QImage::Format_Mono);
    for (const QImage& image : {rgb, rgb.convertToFormat(QImage::Format_RGB888), rgb.convertToFormat(QImage::Format_Grayscale8),
                                indexed, mono}) {
        SCOPED_TRACE(image.format());
        EXPECT_EQ(readerLuminance(image), readerLuminance(enhanceQRContrast(image)));
        EXPECT_EQ(readerLuminance(image), readerLuminance(normalizeToRGBA(image)));
    }
}

TEST(NormalizeToRGBATest, RGBAIsReturnedItselfOthersCopiedByHighByte) {
    QImage rgba(2, 2, QImage::Format_RGBA8888_Premultiplied);
    rgba.fill(Qt::red);
    EXPECT_EQ(normalizeToRGBA(rgba).cacheKey(), rgba.cacheKey());

    QImage wide(1, 1, QImage::Format_RGBA64_Premultiplied);
    reinterpret_cast<QRgba64*>(wide.scanLine(0))[0] = QRgba64::fromRgba64(0x12ff, 0x3400, 0xabcd, 0xffff);
    QImage copy = normalizeToRGBA(wide);
    ASSERT_EQ(copy.format(), QImage::Format_RGBA8888_Premultiplied);
    const uchar* p = copy.constScanLine(0);
    EXPECT_EQ(p[0], 0x12);
    EXPECT_EQ(p[1], 0x34);
    EXPECT_EQ(p[2], 0xab);
    EXPECT_EQ(p[3], 0xff);

    QImage grey(1, 1, QImage::Format_Grayscale8);
    grey.fill(77);
    QImage greyCopy = normalizeToRGBA(grey);
    const uchar* g = greyCopy.constScanLine(0);
    EXPECT_EQ((std::vector<int>{g[0], g[1], g[2], g[3]}), (std::vector<int>{77, 77, 77, 255}));
}

}  // namespace
}  // namespace xh
