// Image invoices as PDF pages: sizes, embedded data, transparency, formats.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdint>

#include "compose/image_pages.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

using namespace std::string_literals;
using compose::imageToPdfBytes;

std::string bytesOf(const std::shared_ptr<Buffer>& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::unique_ptr<QPDF> open(const std::string& bytes) {
    auto pdf = std::make_unique<QPDF>();
    pdf->processMemoryFile("test", bytes.data(), bytes.size());
    return pdf;
}

// A baseline TIFF of 8-bit grey images, one directory per size, each pixel `level`.
std::string makeTiff(const std::vector<std::pair<int, int>>& sizes, unsigned char level) {
    std::string out("II*\0\0\0\0\0", 8);
    auto u16 = [&](std::size_t at, unsigned v) {
        out[at] = static_cast<char>(v & 0xFF);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    auto u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::size_t linkAt = 4;  // where the offset of the next directory goes
    for (auto [w, h] : sizes) {
        std::size_t pixels = out.size();
        out.append(static_cast<std::size_t>(w) * h, static_cast<char>(level));
        if (out.size() % 2) out.push_back('\0');
        std::size_t dir = out.size();
        u32(linkAt, static_cast<std::uint32_t>(dir));
        const std::uint32_t entries[][3] = {{256, 4, static_cast<std::uint32_t>(w)},
                                            {257, 4, static_cast<std::uint32_t>(h)},
                                            {258, 3, 8},
                                            {259, 3, 1},
                                            {262, 3, 1},
                                            {273, 4, static_cast<std::uint32_t>(pixels)},
                                            {277, 3, 1},
                                            {278, 4, static_cast<std::uint32_t>(h)},
                                            {279, 4, static_cast<std::uint32_t>(w * h)}};
        out.append(2 + 12 * std::size(entries) + 4, '\0');
        u16(dir, std::size(entries));
        for (std::size_t i = 0; i < std::size(entries); ++i) {
            std::size_t at = dir + 2 + 12 * i;
            u16(at, entries[i][0]);
            u16(at + 2, entries[i][1]);
            u32(at + 4, 1);
            if (entries[i][1] == 3) u16(at + 8, entries[i][2]);
            else u32(at + 8, entries[i][2]);
        }
        linkAt = dir + 2 + 12 * std::size(entries);
    }
    return out;
}

std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A real PNG whose header claims another size, so only the header is read.
std::string pngClaiming(std::uint32_t w, std::uint32_t h) {
    std::string png = makeImage(4, 4, 0xFF000000, "png");
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, w);  // IHDR data starts after signature (8), length (4) and type (4)
    put(20, h);
    put(29, crc32(png.substr(12, 17)));
    return png;
}

TEST(ImagePages, OnePixelIsOnePointWithTheImageAsOnlyResource) {
    auto pdf = imageToPdfBytes(makeImage(1200, 800, 0xFF336699, "png"));
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    auto pages = readPages(*pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].mediaBox, (Numbers{0, 0, 1200, 800}));
    EXPECT_EQ(pages[0].content, "q 1200 0 0 800 0 0 cm /Im0 Do Q\n");

    auto doc = open(*pdf);
    auto resources = QPDFPageDocumentHelper(*doc).getAllPages()[0].getObjectHandle().getKey("/Resources");
    EXPECT_EQ(resources.getKey("/ProcSet").unparse(), "[ /PDF /Text /ImageB /ImageC /ImageI ]");
    EXPECT_EQ(resources.getKey("/XObject").getKeys().size(), 1u);
    auto image = resources.getKey("/XObject").getKey("/Im0");
    EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), 1200);
    EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), 800);
    EXPECT_EQ(image.getDict().getKey("/Filter").unparse(), "/FlateDecode");
    EXPECT_FALSE(image.getDict().hasKey("/SMask"));
    auto pixels = bytesOf(image.getStreamData(qpdf_dl_generalized));
    ASSERT_EQ(pixels.size(), 1200u * 800 * 3);
    EXPECT_EQ(pixels.substr(0, 3), "\x33\x66\x99");
}

TEST(ImagePages, JpegIsEmbeddedByteForByte) {
    for (auto [argb, space] : {std::pair{0xFF808080u, "/DeviceGray"}, std::pair{0xFF2080C0u, "/DeviceRGB"}}) {
        // Grey pixels written from a grey image give a one-component JPEG.
        QImage image(40, 30, argb == 0xFF808080u ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        image.fill(QColor::fromRgba(argb));
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "jpeg");
        std::string jpeg = encoded.toStdString();

        auto pdf = imageToPdfBytes(jpeg);
        ASSERT_TRUE(pdf.ok()) << pdf.error();
        auto doc = open(*pdf);
        auto page = QPDFPageDocumentHelper(*doc).getAllPages()[0].getObjectHandle();
        EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 40 30 ]");
        auto stored = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        EXPECT_EQ(stored.getDict().getKey("/Filter").unparse(), "/DCTDecode");
        EXPECT_EQ(stored.getDict().getKey("/ColorSpace").unparse(), space);
        EXPECT_EQ(bytesOf(stored.getRawStreamData()), jpeg);
    }
}

TEST(ImagePages, TransparencyBecomesASoftMask) {
    auto pdf = imageToPdfBytes(makeImage(20, 10, 0x80FF0000, "png"));
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    auto doc = open(*pdf);
    auto image = QPDFPageDocumentHelper(*doc).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey(
        "/XObject").getKey("/Im0");
    ASSERT_TRUE(image.getDict().getKey("/SMask").isStream());
    auto mask = image.getDict().getKey("/SMask");
    EXPECT_EQ(mask.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
    auto alpha = bytesOf(mask.getStreamData(qpdf_dl_generalized));
    ASSERT_EQ(alpha.size(), 200u);
    EXPECT_EQ(static_cast<unsigned char>(alpha[0]), 0x80);
    auto rgb = bytesOf(image.getStreamData(qpdf_dl_generalized));
    EXPECT_EQ(rgb.substr(0, 3), std::string("\xFF\0\0", 3));
}

TEST(ImagePages, EveryImageOfATiffIsAPageAndWebpIsAccepted) {
    auto pdf = imageToPdfBytes(makeTiff({{10, 20}, {30, 40}, {50, 60}}, 200));
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    auto pages = readPages(*pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].mediaBox, (Numbers{0, 0, 10, 20}));
    EXPECT_EQ(pages[1].mediaBox, (Numbers{0, 0, 30, 40}));
    EXPECT_EQ(pages[2].mediaBox, (Numbers{0, 0, 50, 60}));

    auto webp = imageToPdfBytes(makeImage(30, 20, 0xFF00FF00, "webp"));
    ASSERT_TRUE(webp.ok()) << webp.error();
    EXPECT_EQ(readPages(*webp)[0].mediaBox, (Numbers{0, 0, 30, 20}));
}

TEST(ImagePages, OtherFormatsAndOversizedImagesAreRefused) {
    // A whole one-pixel GIF; the literal's own length, as it holds NULs.
    const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                            "\x00\x02\x02\x44\x01\x00;"s;
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    std::string damagedPng = makeImage(64, 64, 0xFF123456, "png");
    damagedPng.resize(damagedPng.size() - 16);
    const Case cases[] = {
        {"gif", gif, "不支持的图片格式"},
        {"bmp", makeImage(8, 8, 0xFF000000, "bmp"), "不支持的图片格式"},
        {"pdf", makePdf({markedPage(100, 100, "X")}), "不支持的图片格式"},
        {"empty", "", "不支持的图片格式"},
        {"over 104,857,600 pixels", pngClaiming(20000, 20000), "图片尺寸过大"},
        {"truncated png", damagedPng, "图片解码失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pdf = imageToPdfBytes(c.bytes);
        ASSERT_FALSE(pdf.ok());
        EXPECT_EQ(pdf.error().rfind(c.error, 0), 0u) << pdf.error();
    }
}

TEST(ImagePages, LargeScanWithinThePixelLimitConverts) {
    // 5800 × 5800 decodes to more than Qt's default allocation limit of
    // 128 MB, yet is well within the pixel limit.
    QImage large(5800, 5800, QImage::Format_RGB32);
    large.fill(0xFF204060);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(1);
    ASSERT_TRUE(writer.write(large));
    large = QImage();
    auto pdf = imageToPdfBytes(encoded.toStdString());
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    EXPECT_EQ(readPages(*pdf)[0].mediaBox, (Numbers{0, 0, 5800, 5800}));
}

}  // namespace
}  // namespace xh::test
