// Image streams are inflated only as far as their dimensions need, and an
// image too large to decode says so instead of looking absent.
#include <gtest/gtest.h>

#include "recognition/pdf_images.h"
#include "recognition/recognition.h"
#include "support/deflate_bomb.h"
#include "support/pdf_builder.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMiB = 1024ull * 1024;

struct LimitCase {
    const char* name;
    test::PdfImage image;
    int handedOver;         // images the walk hands over
    std::string error;      // extractQRFromPDF's message
};

std::vector<LimitCase> limitCases() {
    const std::string bomb = test::zlibZeros(3 * kGiB);
    const std::string grey = "/ColorSpace /DeviceGray /BitsPerComponent 8";
    return {
        // 1 MB of samples in a stream of 3 GiB: the rest is never inflated.
        {"grey samples in a 3 GiB stream", {1000, 1000, grey, bomb, "/FlateDecode", "", 0}, 1,
         "未从 PDF 图片中识别到二维码"},
        {"stencil in a 3 GiB stream", {2000, 2000, "/ImageMask true", bomb, "/FlateDecode", "", 0}, 1,
         "未从 PDF 图片中识别到二维码"},
        {"RGB samples in a 3 GiB stream", {500, 400, "/ColorSpace /DeviceRGB /BitsPerComponent 8", bomb, "/FlateDecode", "", 0},
         1, "未从 PDF 图片中识别到二维码"},
        // A JPEG behind a Flate filter is cut at what a JPEG of that size could take.
        {"deflated JPEG of 3 GiB", {800, 600, grey, bomb, "[/FlateDecode /DCTDecode]", "", 0}, 0,
         "PDF 中未找到嵌入图片"},
        {"absurd dimensions", {100000, 100000, grey, test::flateEncode(std::string(1000, '\0')), "/FlateDecode", "", 0},
         0, "图片尺寸过大 (100000x100000 像素)，无法解码"},
        {"absurd dimensions over a 3 GiB stream", {60000, 40000, grey, bomb, "/FlateDecode", "", 0}, 0,
         "图片尺寸过大 (60000x40000 像素)，无法解码"},
        {"16-bit CMYK samples over the image limit",
         {12000, 10000, "/ColorSpace /DeviceCMYK /BitsPerComponent 16", bomb, "/FlateDecode", "", 0}, 0,
         "图片尺寸过大 (12000x10000 像素)，无法解码"},
    };
}

TEST(PdfImageLimitsTest, StreamsInflateOnlyAsFarAsTheirDimensionsNeed) {
    test::TempDir temp;
    for (const auto& c : limitCases()) {
        SCOPED_TRACE(c.name);
        std::string path = temp.write("bomb.pdf", test::PdfBuilder().page().image(c.image).bytes());
        test::resetPeakResident();
        const std::uint64_t before = test::peakResidentBytes();

        std::vector<QSize> sizes;
        int handed = forEachPDFImage(path, [&](const QImage& image) {
            sizes.push_back(image.size());
            return true;
        });
        auto meta = extractQRFromPDF(path);

        const std::uint64_t growth = test::peakGrowthSince(before);
        EXPECT_EQ(handed, c.handedOver);
        if (handed == 1) EXPECT_EQ(sizes.at(0), QSize(c.image.width, c.image.height));
        ASSERT_FALSE(meta.ok());
        EXPECT_EQ(meta.error().rfind(c.error, 0), 0u) << meta.error();
        // The PDF itself takes a few MB and the decoded image up to 4 MB.
        EXPECT_LT(growth, 48 * kMiB) << growth / kMiB << " MiB";
    }
}

}  // namespace
}  // namespace xh
