// The composition steps one by one: image pages, merging, scaling, dividers.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdint>

#include "compose/pdf_steps.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

using compose::drawDividers;
using compose::imageToPdfBytes;
using compose::mergePdfReaders;
using compose::scaleInvoicePages;

// Feeds each composition step hand-made input and inspects the resulting PDF through qpdf: images
// become pages, documents are merged, pages are scaled and dividers are drawn. The helpers first
// build what the tests need, such as a multi-image TIFF and a PNG with a false size, and give
// access to stream bytes and page objects. Several tests pass text that is no PDF at all, because
// a step with nothing to do must hand its input back without parsing it. Content streams are
// compared as exact text, so number formatting and operator order are part of what is fixed here.
std::string bytesOf(const std::shared_ptr<Buffer>& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// qpdf reads from the caller's memory without copying it, so the string must outlive the returned
// document.
std::unique_ptr<QPDF> open(const std::string& bytes) {
    auto pdf = std::make_unique<QPDF>();
    pdf->processMemoryFile("test", bytes.data(), bytes.size());
    return pdf;
}

// A baseline TIFF of 8-bit grey images, one directory per size, each pixel `level`.
std::string makeTiff(const std::vector<std::pair<int, int>>& sizes, unsigned char level) {
    // The explicit length keeps the embedded zero bytes, which would otherwise end the string
    // after three characters. The last four bytes are the link to the first directory, filled in
    // later.
    std::string out("II*\0\0\0\0\0", 8);
    auto u16 = [&](std::size_t at, unsigned v) {
        out[at] = static_cast<char>(v & 0xFF);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    // Stores the lowest byte first, as the "II" byte order of the header demands.
    auto u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::size_t linkAt = 4;  // where the offset of the next directory goes
    for (auto [w, h] : sizes) {
        std::size_t pixels = out.size();
        out.append(static_cast<std::size_t>(w) * h, static_cast<char>(level));
        // TIFF directories must start at an even offset, so an odd number of pixel bytes gets one
        // byte of padding.
        if (out.size() % 2) out.push_back('\0');
        std::size_t dir = out.size();
        // Patches the previous link now that the directory's offset is known. For a first image of
        // 10 x 20 the pixels take bytes 8 to 207, so the header's link at 4 receives 208.
        u32(linkAt, static_cast<std::uint32_t>(dir));
        // Each row is a tag, a field type and a value, where type 3 is a 16-bit and type 4 a
        // 32-bit number. TIFF requires the tags in ascending order, so a new row must go in its
        // sorted place.
        const std::uint32_t entries[][3] = {{256, 4, static_cast<std::uint32_t>(w)},
                                            {257, 4, static_cast<std::uint32_t>(h)},
                                            {258, 3, 8},
                                            {259, 3, 1},
                                            {262, 3, 1},
                                            {273, 4, static_cast<std::uint32_t>(pixels)},
                                            {277, 3, 1},
                                            {278, 4, static_cast<std::uint32_t>(h)},
                                            {279, 4, static_cast<std::uint32_t>(w * h)}};
        // Reserves the entry count, 12 bytes an entry and the next link: 2 + 108 + 4 = 114 bytes.
        // The zeros in the link end the chain unless another image overwrites them.
        out.append(2 + 12 * std::size(entries) + 4, '\0');
        u16(dir, std::size(entries));
        for (std::size_t i = 0; i < std::size(entries); ++i) {
            std::size_t at = dir + 2 + 12 * i;
            u16(at, entries[i][0]);
            u16(at + 2, entries[i][1]);
            u32(at + 4, 1);
            // A 16-bit value occupies the first two bytes of the four-byte value field; the other
            // two stay zero.
            if (entries[i][1] == 3) u16(at + 8, entries[i][2]);
            else u32(at + 8, entries[i][2]);
        }
        linkAt = dir + 2 + 12 * std::size(entries);
    }
    return out;
}

// Computes the checksum that PNG chunks carry, bit by bit and without a table, so that a changed
// header can be made valid again.
std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    // Reading the bytes as unsigned matters: a signed 0x89 would be extended and flip the upper 24
    // bits as well.
    for (unsigned char c : data) {
        crc ^= c;
        // The subtraction yields a mask of ones when the lowest bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A real PNG whose header claims another size, so only the header is read.
std::string pngClaiming(std::uint32_t w, std::uint32_t h) {
    std::string png = makeImage(4, 4, 0xFF000000, "png");
    // PNG numbers have their highest byte first, the reverse of the TIFF helper.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    put(16, w);  // IHDR data starts after signature (8), length (4) and type (4)
    put(20, h);
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored
    // right behind them at 29. It has to come after both sizes are written, or the header would be
    // rejected as corrupt before its size counts.
    put(29, crc32(png.substr(12, 17)));
    return png;
}

TEST(ImagePages, OnePixelIsOnePointWithTheImageAsOnlyResource) {
    auto pdf = imageToPdfBytes(makeImage(1200, 800, 0xFF336699, "png"));
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    auto pages = readPages(*pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].mediaBox, (Numbers{0, 0, 1200, 800}));
    // An image fills a unit square in PDF, so the matrix has to carry the pixel size for one pixel
    // to measure one point.
    EXPECT_EQ(pages[0].content, "q 1200 0 0 800 0 0 cm /Im0 Do Q\n");

    auto doc = open(*pdf);
    auto resources = QPDFPageDocumentHelper(*doc).getAllPages()[0].getObjectHandle().getKey("/Resources");
    EXPECT_EQ(resources.getKey("/ProcSet").unparse(), "[ /PDF /Text /ImageB /ImageC /ImageI ]");
    EXPECT_EQ(resources.getKey("/XObject").getKeys().size(), 1u);
    auto image = resources.getKey("/XObject").getKey("/Im0");
    EXPECT_EQ(image.getDict().getKey("/Width").getIntValue(), 1200);
    EXPECT_EQ(image.getDict().getKey("/Height").getIntValue(), 800);
    EXPECT_EQ(image.getDict().getKey("/Filter").unparse(), "/FlateDecode");
    // An opaque image must not carry a mask.
    EXPECT_FALSE(image.getDict().hasKey("/SMask"));
    auto pixels = bytesOf(image.getStreamData(qpdf_dl_generalized));
    // Three bytes a pixel: the opaque alpha of the source is dropped, not stored as a fourth
    // component.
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
        // The raw data is the stream before any filter is undone, so equality means the JPEG was
        // neither decoded nor compressed again.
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
    // One alpha byte for each of the 20 x 10 pixels.
    ASSERT_EQ(alpha.size(), 200u);
    EXPECT_EQ(static_cast<unsigned char>(alpha[0]), 0x80);
    auto rgb = bytesOf(image.getStreamData(qpdf_dl_generalized));
    // Red stays at 0xFF beside an alpha of 0x80. Colours multiplied by their alpha would read
    // about 0x80 here and be dimmed a second time by the mask.
    EXPECT_EQ(rgb.substr(0, 3), std::string("\xFF\0\0", 3));
}

TEST(ImagePages, EveryImageOfATiffIsAPageAndWebpIsAccepted) {
    // The three sizes differ, so the page boxes reveal both a missing image and a wrong order.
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
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                          "\x00\x02\x02\x44\x01\x00;",
                          43);
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    std::string damagedPng = makeImage(64, 64, 0xFF123456, "png");
    // Removes the closing 12-byte chunk and four bytes before it. The signature and header
    // survive, so the file is still recognised as PNG and fails in decoding, not as an unknown
    // format.
    damagedPng.resize(damagedPng.size() - 16);
    // The claimed 20000 x 20000 is 400,000,000 pixels, far above the limit, while the file holds a
    // 4 x 4 image. It must be refused for its size, not as a failed decode.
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

// At four bytes a pixel the image needs 5800 x 5800 x 4 = 134,560,000 bytes, just over the
// 134,217,728 of 128 MB, while its 33,640,000 pixels are about a third of what is permitted.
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
    // Frees the pixels before the conversion decodes its own copy, so that two buffers of this
    // size need not exist together.
    large = QImage();
    auto pdf = imageToPdfBytes(encoded.toStdString());
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    EXPECT_EQ(readPages(*pdf)[0].mediaBox, (Numbers{0, 0, 5800, 5800}));
}

TEST(Merge, OneDocumentPassesThroughUnparsed) {
    const std::string notEvenAPdf = "these bytes are handed back as they are";
    auto merged = mergePdfReaders({notEvenAPdf});
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(*merged, notEvenAPdf);
}

TEST(Merge, SeventeenDocumentsKeepTheirOrderAndAPdf20IsAccepted) {
    std::vector<std::string> documents;
    for (int i = 1; i <= 17; ++i) {
        // The second declares PDF 2.0, a version newer than the merged result's.
        documents.push_back(makePdf({markedPage(100, 100, "D" + std::to_string(i))}, i == 2 ? "2.0" : "1.4"));
    }
    // Gives the last document two pages, so 17 documents make 16 + 2 = 18 pages and the order
    // within a document is tested too.
    documents[16] = makePdf({markedPage(100, 100, "D17a"), markedPage(100, 100, "D17b")});
    // The views point into the strings, so the documents must be final before this line and stay
    // alive until the last merge.
    std::vector<std::string_view> views(documents.begin(), documents.end());
    auto merged = mergePdfReaders(views);
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(merged->rfind("%PDF-1.7", 0), 0u);
    auto pages = readPages(*merged);
    ASSERT_EQ(pages.size(), 18u);
    for (int i = 0; i < 16; ++i) {
        // The line break after the number keeps "D1" from also matching "D10" to "D17".
        EXPECT_NE(pages[i].content.find("% mark D" + std::to_string(i + 1) + "\n"), std::string::npos) << i;
    }
    EXPECT_NE(pages[16].content.find("% mark D17a"), std::string::npos);
    EXPECT_NE(pages[17].content.find("% mark D17b"), std::string::npos);

    // One unreadable document fails the whole merge; it is not skipped.
    views[5] = "damaged";
    EXPECT_FALSE(mergePdfReaders(views).ok());
}

TEST(PageScaling, ShrinksAboutTheCentreWithFiveDecimalMatrix) {
    auto input = makePdf({markedPage(600, 400, "A")});
    // Factors of 1 and above, zero and negative ones all mean no scaling, and the input must come
    // back byte for byte.
    for (double s : {1.0, 0.0, -0.5, 1.5}) {
        auto same = scaleInvoicePages(input, s);
        ASSERT_TRUE(same.ok());
        EXPECT_EQ(*same, input) << s;
    }
    EXPECT_EQ(*scaleInvoicePages("not parsed", 1), "not parsed");

    auto scaled = scaleInvoicePages(input, 0.5);
    ASSERT_TRUE(scaled.ok()) << scaled.error();
    auto pages = readPages(*scaled);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].mediaBox, (Numbers{0, 0, 600, 400}));
    // The shift centres the shrunken page: (600 - 300) / 2 = 150 and (400 - 200) / 2 = 100. The
    // original content sits between q and Q, so the matrix ends with it.
    EXPECT_EQ(pages[0].content,
              "q\n0.50000 0.00000 0.00000 0.50000 150.00000 100.00000 cm\n% mark A\n0 0 0 rg 0 0 600 400 re f\n\nQ\n");
}

TEST(PageScaling, RotationIsFoldedIntoTheContent) {
    // Content turned clockwise by the page's rotation and moved back into
    // the turned box, whose width and height are tw and th.
    struct Case {
        int rotate;
        const char* turn;
        Numbers mediaBox;
    };
    // For 90 degrees the matrix sends (x, y) to (y, 595 - x): the lower left corner (0, 0) moves
    // to the upper left (0, 595), a clockwise turn in a box of 842 x 595. A rotation of -270 is
    // the same turn and must give the same matrix.
    const Case cases[] = {
        {90, "0.00000 -1.00000 1.00000 0.00000 0.00000 595.00000 cm", {0, 0, 842, 595}},
        {-270, "0.00000 -1.00000 1.00000 0.00000 0.00000 595.00000 cm", {0, 0, 842, 595}},
        {180, "-1.00000 0.00000 0.00000 -1.00000 595.00000 842.00000 cm", {0, 0, 595, 842}},
        {270, "0.00000 1.00000 -1.00000 0.00000 842.00000 0.00000 cm", {0, 0, 842, 595}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotate);
        auto page = markedPage(595, 842, "R");
        page.rotate = c.rotate;
        // The crop box equals the full page, so its removal can be checked without a change of
        // size.
        page.cropBox = std::array<double, 4>{0, 0, 595, 842};
        auto scaled = scaleInvoicePages(makePdf({page}), 0.9);
        ASSERT_TRUE(scaled.ok()) << scaled.error();
        auto pages = readPages(*scaled);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].mediaBox, c.mediaBox);
        // With the turn now in the content, a remaining rotation entry would make viewers turn the
        // page twice.
        EXPECT_FALSE(pages[0].hasRotate);
        EXPECT_FALSE(pages[0].hasCropBox);
        // The scaling stands outside and the turn inside, so points are turned first and then
        // shrunk within the turned box. The shift is left out of the comparison because it differs
        // with the box.
        EXPECT_EQ(pages[0].content.find("q\n0.90000 0.00000 0.00000 0.90000 "), 0u) << pages[0].content;
        EXPECT_NE(pages[0].content.find(std::string("\nq\n") + c.turn + "\n% mark R"), std::string::npos)
            << pages[0].content;
    }
}

TEST(Dividers, ExactLinesOnDualAndQuadSheetsOnly) {
    auto sheet = [](double w, double h, int rotate = 0) {
        TestPage page;
        page.width = w;
        page.height = h;
        page.rotate = rotate;
        page.content = "% sheet\n";
        return makePdf({page});
    };
    // The line crosses at half the sheet's height, 842 / 2 = 421.
    const std::string dual = "q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w 0.00 421.00 m 595.00 421.00 l S Q\n";
    struct Case {
        const char* mode;
        std::string input;
        std::string expected;
    };
    // Dual gets one horizontal line; quad gets a horizontal one at 595 / 2 = 297.5, then a
    // vertical one at 842 / 2 = 421. The sheet of zero width gets no line and keeps its content
    // unchanged.
    const Case cases[] = {
        {"dual", sheet(595, 842), "% sheet\n " + dual},
        {"quad", sheet(842, 595),
         "% sheet\n q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w 0.00 297.50 m 842.00 297.50 l S Q\n"
         "q 0.816 0.835 0.867 RG [4 4] 0 d 0.75 w 421.00 0.00 m 421.00 595.00 l S Q\n"},
        // Width and height as shown: a page turned by 90 degrees swaps them.
        {"dual", sheet(842, 595, 90), "% sheet\n " + dual},
        {"dual", sheet(0, 842), "% sheet\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto drawn = drawDividers(c.input, c.mode, true);
        ASSERT_TRUE(drawn.ok()) << drawn.error();
        EXPECT_EQ(readPages(*drawn)[0].content, c.expected);
    }
    // Nothing to draw: the very same bytes, not even parsed.
    for (auto [mode, flag] : {std::pair{"single", true}, std::pair{"dual", false}, std::pair{"Dual", true},
                              std::pair{"QUAD", true}, std::pair{"", true}}) {
        auto same = drawDividers("unparsed bytes", mode, flag);
        ASSERT_TRUE(same.ok());
        EXPECT_EQ(*same, "unparsed bytes") << mode;
    }
}

}  // namespace
}  // namespace xh::test
