#include <gtest/gtest.h>

#include <set>

#include "ofd/jbig2.h"
#include "recognition/qr_decode.h"
#include "support/jbig2_encoder.h"
#include "support/qr_symbol.h"

namespace xh::ofd {
namespace {

using test::Bitmap;
using test::Jbig2Organisation;
using test::Jbig2Segment;

// A small picture with ink along the edges and a diagonal, so that rows,
// columns and orientation all show in the decoded pixels.
Bitmap markerBitmap(int width, int height) {
    Bitmap b{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    auto set = [&](int x, int y) { b.pixels[std::size_t(y) * width + x] = 1; };
    for (int x = 0; x < width; ++x) set(x, 0);                  // top row
    for (int y = 0; y < height; ++y) set(0, y);                 // left column
    for (int i = 0; i < std::min(width, height); ++i) set(i, i);  // diagonal
    for (int y = height / 2; y < height; ++y)                   // a block at the bottom right
        for (int x = width * 3 / 4; x < width; ++x) set(x, y);
    return b;
}

std::string segmentBytes(const Jbig2Segment& s) { return test::segmentHeader(s) + s.data; }

Jbig2Segment asPage(Jbig2Segment s, std::uint32_t page, bool longField) {
    s.page = s.page == 0 ? 0 : page;
    s.longPageField = longField;
    return s;
}

TEST(Jbig2ForPdfTest, KeepsThePageSegmentsAndDropsTheFileFrame) {
    const Bitmap bitmap = markerBitmap(37, 21);
    const auto segments = test::singlePageSegments(bitmap);
    // In PDF's embedded organisation: page information and region, as in the
    // file, without end-of-page and end-of-file.
    const std::string expected = segmentBytes(segments[0]) + segmentBytes(segments[1]);
    struct Case {
        const char* name;
        Jbig2Organisation organisation;
        bool pageCountKnown;
    };
    for (const Case& c : {Case{"sequential", Jbig2Organisation::Sequential, true},
                          Case{"sequential, page count unknown", Jbig2Organisation::Sequential, false},
                          Case{"random access", Jbig2Organisation::RandomAccess, true}}) {
        SCOPED_TRACE(c.name);
        auto image = jbig2ForPdf(test::jbig2File(segments, c.organisation, c.pageCountKnown));
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(image->width, 37);
        EXPECT_EQ(image->height, 21);
        EXPECT_EQ(image->pdfStream, expected);
        EXPECT_TRUE(image->globals.empty());
    }
    // Some producers store the segments alone, already without the file header.
    std::string bare;
    for (const auto& s : segments) bare += segmentBytes(s);
    auto image = jbig2ForPdf(bare);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->pdfStream, expected);
}

TEST(Jbig2ForPdfTest, SplitsGlobalsAndRenumbersThePageAsOne) {
    const Bitmap bitmap = markerBitmap(16, 16);
    for (bool longField : {false, true}) {
        for (auto organisation : {Jbig2Organisation::Sequential, Jbig2Organisation::RandomAccess}) {
            SCOPED_TRACE(std::string(longField ? "4-byte" : "1-byte") + " page field, " +
                         (organisation == Jbig2Organisation::Sequential ? "sequential" : "random access"));
            auto page = test::singlePageSegments(bitmap);
            Jbig2Segment global{0, 62, 0, test::commentExtensionData("Title", "global")};
            Jbig2Segment info = asPage(page[0], 3, longField);
            info.number = 1;
            Jbig2Segment region = asPage(page[1], 3, longField);
            region.number = 2;
            region.referredTo = {0};
            Jbig2Segment endOfPage = asPage(page[2], 3, longField);
            endOfPage.number = 3;
            // A second page's segments are not part of the image.
            Jbig2Segment otherInfo{4, 48, 4, test::pageInformationData(8, 8)};
            Jbig2Segment endOfFile{5, 51, 0, {}};
            auto image = jbig2ForPdf(
                test::jbig2File({global, info, region, endOfPage, otherInfo, endOfFile}, organisation));
            ASSERT_TRUE(image.ok()) << image.error();
            EXPECT_EQ(image->globals, segmentBytes(global));
            Jbig2Segment infoOne = info, regionOne = region;
            infoOne.page = regionOne.page = 1;
            EXPECT_EQ(image->pdfStream, segmentBytes(infoOne) + segmentBytes(regionOne));
            EXPECT_EQ(image->width, 16);
            EXPECT_EQ(image->height, 16);
        }
    }
}

TEST(Jbig2ForPdfTest, AnUnknownRegionLengthIsMeasuredFromItsEndMarker) {
    const Bitmap bitmap = markerBitmap(24, 12);
    auto segments = test::singlePageSegments(bitmap);
    segments[1].unknownLength = true;
    // The region's data ends with 0xFFAC and its row count.
    segments[1].data += std::string("\x00\x00\x00\x0c", 4);
    auto image = jbig2ForPdf(test::jbig2File(segments, Jbig2Organisation::Sequential));
    ASSERT_TRUE(image.ok()) << image.error();
    Jbig2Segment known = segments[1];
    known.unknownLength = false;
    EXPECT_EQ(image->pdfStream, segmentBytes(segments[0]) + segmentBytes(known));
}

TEST(Jbig2ForPdfTest, DamagedFilesFailWithAChineseMessage) {
    const std::string good = test::encodeJbig2File(markerBitmap(20, 20));
    const std::string goodRandom = test::encodeJbig2File(markerBitmap(20, 20), Jbig2Organisation::RandomAccess);
    Jbig2Segment hugeInfo{0, 48, 1, test::pageInformationData(200000, 200000)};
    Jbig2Segment region{1, 38, 1, test::immediateGenericRegionData(markerBitmap(4, 4))};
    Jbig2Segment noPage{0, 62, 0, test::commentExtensionData("a", "b")};
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", "", "JBIG2 数据为空"},
        {"file header only", good.substr(0, 9), "JBIG2 数据已截断"},
        {"cut inside a segment header", good.substr(0, 18), "JBIG2 数据已截断"},
        {"cut inside the region data", good.substr(0, good.size() - 30), "JBIG2 数据已截断"},
        {"random access cut in the data", goodRandom.substr(0, goodRandom.size() - 5), "JBIG2 数据已截断"},
        {"random access without end of file", goodRandom.substr(0, 13 + 11), "JBIG2 数据已截断"},
        {"no page information", test::jbig2File({noPage}, Jbig2Organisation::Sequential), "JBIG2 数据中没有页面信息"},
        {"huge declared page", test::jbig2File({hugeInfo, region}, Jbig2Organisation::Sequential),
         "JBIG2 图像尺寸过大 (200000x200000)"},
        {"text", "not an image at all", "JBIG2 数据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = jbig2ForPdf(c.bytes);
        ASSERT_FALSE(image.ok());
        EXPECT_EQ(image.error().rfind(c.message, 0), 0u) << image.error();
        auto pixels = decodeJbig2(c.bytes);
        ASSERT_FALSE(pixels.ok());
        EXPECT_EQ(pixels.error(), image.error());
    }
    // A shorter prefix of a valid file holds the page only when it ends
    // between two segments after the page information; every other one is
    // refused, never read past.
    const auto segments = test::singlePageSegments(markerBitmap(20, 20));
    std::set<std::size_t> segmentEnds;
    std::size_t end = 13;
    for (const auto& s : segments) segmentEnds.insert(end += segmentBytes(s).size());
    ASSERT_EQ(end, good.size());
    for (std::size_t n = 0; n < good.size(); ++n) {
        auto image = jbig2ForPdf(std::string_view(good).substr(0, n));
        if (segmentEnds.count(n)) {
            EXPECT_TRUE(image.ok()) << n;
        } else {
            ASSERT_FALSE(image.ok()) << n;
            EXPECT_EQ(image.error().rfind("JBIG2 数据", 0), 0u) << image.error();
        }
    }
}

TEST(DecodeJbig2Test, GivesThePixelsOfTheEncodedBitmap) {
    for (auto organisation : {Jbig2Organisation::Sequential, Jbig2Organisation::RandomAccess}) {
        const Bitmap bitmap = markerBitmap(41, 29);
        auto image = decodeJbig2(test::encodeJbig2File(bitmap, organisation));
        ASSERT_TRUE(image.ok()) << image.error();
        ASSERT_EQ(image->format(), QImage::Format_Grayscale8);
        ASSERT_EQ(image->size(), QSize(41, 29));
        // Known places first, for a readable failure...
        EXPECT_LT(qGray(image->pixel(0, 0)), 64);     // ink
        EXPECT_LT(qGray(image->pixel(10, 10)), 64);   // on the diagonal
        EXPECT_GT(qGray(image->pixel(20, 5)), 192);   // paper
        EXPECT_LT(qGray(image->pixel(40, 28)), 64);   // the block
        // ...then every pixel.
        int wrong = 0;
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                wrong += (qGray(image->pixel(x, y)) < 128) != bitmap.at(x, y);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(DecodeJbig2Test, AQrSymbolCodedAsJbig2IsReadable) {
    const std::string text = "01,32,,25442000000127444519,21800.00,20250307,,8C1D";
    const Bitmap bitmap = test::bitmapFromImage(test::makeQRImage(text, 3, 4));
    for (bool withGlobals : {false, true}) {
        auto segments = test::singlePageSegments(bitmap);
        if (withGlobals) {
            for (auto& s : segments) ++s.number;
            segments.insert(segments.begin(), Jbig2Segment{0, 62, 0, test::commentExtensionData("Producer", "test")});
        }
        auto image = decodeJbig2(test::jbig2File(segments, Jbig2Organisation::Sequential));
        ASSERT_TRUE(image.ok()) << image.error();
        auto read = decodeQRFromImage(*image);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(*read, text);
    }
}

}  // namespace
}  // namespace xh::ofd
