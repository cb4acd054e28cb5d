#include <gtest/gtest.h>

#include "recognition/pdf_images.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

test::PdfImage greyImage(int side) {
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(side);  // the grey level tells the images apart
    return {side, side, "/ColorSpace /DeviceGray /BitsPerComponent 8", test::greySamples(image), "", "", 0};
}

// An inline image of the given side, grey level as above.
std::string inlineGrey(int side) {
    test::PdfImage image = greyImage(side);
    return test::inlineImageOperators(side, side, "/CS /G /BPC 8 /F /AHx", test::asciiHexEncode(image.data), 300, 300, 50);
}

TEST(ScanPDFImagesTest, ImagesInPageOrderIncludingFormsWithoutSmallOnesThenInlineImages) {
    test::TempDir temp;
    std::string path = temp.write(
        "a.pdf", test::PdfBuilder()
                     .page().image(greyImage(60), test::Placement::Form).content(inlineGrey(90))
                     .page().image(greyImage(70)).image(greyImage(30)).content(inlineGrey(49))
                     .page(595, 842, "no images").content(inlineGrey(100))
                     .page().image(greyImage(49)).image(greyImage(80), test::Placement::Form)
                     .bytes());
    auto images = scanPDFImages(path);
    std::vector<int> sides;
    for (const auto& image : images) {
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(image.pixelColor(0, 0).red(), image.width());
        sides.push_back(image.width());
    }
    EXPECT_EQ(sides, (std::vector<int>{60, 70, 80, 90, 100}));
}

TEST(ScanPDFImagesTest, UnreadableFilesGiveNoImages) {
    test::TempDir temp;
    for (const std::string& bytes : {std::string(), std::string("%PDF-1.7\n%%EOF\n"), std::string(5000, '\xff')}) {
        EXPECT_TRUE(scanPDFImages(temp.write("bad.pdf", bytes)).empty());
    }
    EXPECT_TRUE(scanPDFImages(temp.str() + "/missing.pdf").empty());
    EXPECT_TRUE(scanPDFImages(temp.str()).empty());  // a folder
}

TEST(ScanPDFImagesTest, TheWalkStopsWhenTheVisitorHasWhatItWants) {
    test::TempDir temp;
    std::string path = temp.write("a.pdf", test::PdfBuilder().page().image(greyImage(60)).page().image(greyImage(70)).bytes());
    int seen = 0;
    EXPECT_EQ(forEachPDFImage(path, [&](const QImage&) { return ++seen < 1; }), 1);
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace xh
