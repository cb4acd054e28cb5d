// Generated invoices of every shape through ParseInvoiceMeta: the QR code as
// each kind of PDF image or image file, drawn with vector paths, in phone
// photos; invoices without a QR code read from their text; and the failures
// with their messages.
#include <gtest/gtest.h>

#include <functional>

#include "app/app.h"
#include "recognition/recognition.h"
#include "support/pdf_builder.h"
#include "support/photo_fixtures.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using test::PdfBuilder;
using test::PdfImage;
using test::Placement;
using test::PhotoEffect;
using test::VectorQR;

const std::string kInvoice = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";

QImage qr() { return test::makeQRImage(kInvoice, 3); }
QImage greyQr() { return qr().convertToFormat(QImage::Format_Grayscale8); }

std::string onePagePdf(PdfImage image, Placement where = Placement::Page) {
    return PdfBuilder().page(595, 842, "Invoice").image(std::move(image), where).bytes();
}

PdfImage rawImage(const QImage& image, std::string dict, std::string data, std::string filter = "") {
    return {image.width(), image.height(), std::move(dict), std::move(data), std::move(filter), "", 0};
}

std::string invertBits(std::string bits) {
    for (auto& b : bits) b = static_cast<char>(~b);
    return bits;
}

struct Fixture {
    const char* name;
    std::string fileName;
    std::function<std::string()> bytes;
    std::string text;   // expected qrRawText on success
    std::string error;  // expected error otherwise
    Json fields = Json::object();  // further fields expected, by their JSON keys
};

// A page with the QR code drawn by `operators` near its top-left corner.
std::string drawnQrPdf(const std::string& operators) {
    return PdfBuilder().page(595, 842, "Invoice").content(operators).bytes();
}

// An old-style electronic invoice's text layer: spaced labels, a line item
// before the total, the check code in groups, "´" printed for the yen sign.
std::string oldStyleTextPdf() {
    return PdfBuilder()
        .page(612, 396)
        .text(200, 370, 16, "增值税电子普通发票")
        .text(420, 350, 9, "发 票 代 码： 044031900111")
        .text(420, 338, 9, "发 票 号 码： 07099363")
        .text(420, 326, 9, "开 票 日 期： 2025 年 06 月 16 日")
        .text(420, 314, 9, "校 验 码： 12345 67890 12345 67890")
        .text(30, 250, 9, "货物或应税劳务名称 规格型号 单位 数量 单价 金额 税率 税额")
        .text(30, 238, 9, "*软件*授权费 套 1 8.85 8.85 13% 1.15")
        .text(30, 200, 9, "合 计 ´8.85 ´1.15")
        .text(30, 180, 9, "价税合计（大写） ⊗肆佰壹拾贰圆整")
        .text(400, 180, 9, "（小写） ´412.00")
        .bytes();
}

// A 数电 invoice's text layer: a 20-digit number, half-width brackets and
// colons, "￥" and a thousands separator in the total.
std::string allElectricTextPdf() {
    return PdfBuilder()
        .page(595, 420)
        .text(180, 390, 16, "电子发票（增值税专用发票）")
        .text(400, 370, 9, "发票号码:25442000000123456789")
        .text(400, 358, 9, "开票日期:2025年6月5日")
        .text(30, 250, 9, "项目名称 单价 数量 金额 税率/征收率 税额")
        .text(30, 238, 9, "*信息技术服务*技术服务费 100.00 1 100.00 6% 6.00")
        .text(30, 200, 9, "合计 ￥1,164.68 ￥69.88")
        .text(30, 180, 9, "价税合计(大写) 壹仟贰佰叁拾肆圆伍角陆分 (小写) ￥1,234.56")
        .bytes();
}

std::string twoPages(const std::string& firstPageOperators) {
    return PdfBuilder().page(595, 842, "Invoice").content(firstPageOperators).page(595, 842, "goods list").bytes();
}

// A seal, then a code small and soft enough that only an enlargement reads it.
std::string sealThenSmallBlurredQr() {
    QImage blurred = test::makeQRImage(kInvoice, 4, 4).scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return PdfBuilder().page().image(test::flateRgbImage(test::makeSealImage())).image(test::flateRgbImage(blurred)).bytes();
}

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

std::vector<Fixture> fixtures() {
    return {
        // The QR image in each encoding we read.
        {"FlateRgb", "a.pdf", [] { return onePagePdf(test::flateRgbImage(qr())); }, kInvoice, ""},
        {"Jpeg", "a.pdf", [] { return onePagePdf(test::jpegImage(qr())); }, kInvoice, ""},
        {"GreyJpeg", "a.pdf", [] { return onePagePdf(test::jpegImage(greyQr())); }, kInvoice, ""},
        {"FlateBeforeDct", "a.pdf",
         [] {
             auto image = test::jpegImage(qr());
             image.data = test::flateEncode(image.data);
             image.filter = "[/FlateDecode /DCTDecode]";
             return onePagePdf(image);
         },
         kInvoice, ""},
        {"Grey8Unfiltered", "a.pdf",
         [] { return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceGray /BitsPerComponent 8", test::greySamples(qr()))); },
         kInvoice, ""},
        {"Grey2RunLength", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceGray /BitsPerComponent 2",
                                        test::runLengthEncode(test::greySamples(qr(), 2)), "/RunLengthDecode"));
         },
         kInvoice, ""},
        {"Grey4AsciiHex", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceGray /BitsPerComponent 4",
                                        test::asciiHexEncode(test::greySamples(qr(), 4)), "/ASCIIHexDecode"));
         },
         kInvoice, ""},
        {"Grey16Ascii85", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceGray /BitsPerComponent 16",
                                        test::ascii85Encode(test::greySamples(qr(), 16)), "/ASCII85Decode"));
         },
         kInvoice, ""},
        {"GreyDecodeArrayInverts", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
                                        test::flateEncode(test::greySamples(qr(), 8, true)), "/FlateDecode"));
         },
         kInvoice, ""},
        {"Rgb16Flate", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceRGB /BitsPerComponent 16",
                                        test::flateEncode(test::rgbSamples(qr(), 16)), "/FlateDecode"));
         },
         kInvoice, ""},
        {"CmykLzw", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceCMYK /BitsPerComponent 8",
                                        test::lzwEncode(test::cmykSamples(qr())), "/LZWDecode"));
         },
         kInvoice, ""},
        {"CalRgb", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8",
                                        test::rgbSamples(qr())));
         },
         kInvoice, ""},
        {"CalGray", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8",
                                        test::greySamples(qr())));
         },
         kInvoice, ""},
        {"IccBasedRgb", "a.pdf",
         [] {
             auto image = test::flateRgbImage(qr());
             image.iccComponents = 3;
             return onePagePdf(image);
         },
         kInvoice, ""},
        {"IndexedOneBitLzw", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ColorSpace [/Indexed /DeviceRGB 1 <FFFFFF000000>] /BitsPerComponent 1",
                                        test::lzwEncode(test::darkBits(qr())), "/LZWDecode"));
         },
         kInvoice, ""},
        {"IndexedEightBitOverGrey", "a.pdf",
         [] {
             // Palette entry 0 white, 200 black, everything else grey noise.
             std::string samples = test::greySamples(qr());
             for (auto& s : samples) s = static_cast<char>(static_cast<unsigned char>(s) < 128 ? 200 : 0);
             std::string palette(256, '\x80');
             palette[0] = '\xff';
             palette[200] = '\0';
             return onePagePdf(rawImage(qr(), "/ColorSpace [/Indexed /DeviceGray 255 <" +
                                                  test::asciiHexEncode(palette).substr(0, 512) + ">] /BitsPerComponent 8",
                                        test::flateEncode(samples), "/FlateDecode"));
         },
         kInvoice, ""},
        {"StencilMask", "a.pdf",
         [] {
             return onePagePdf(rawImage(qr(), "/ImageMask true /BitsPerComponent 1",
                                        test::flateEncode(invertBits(test::darkBits(qr()))), "/FlateDecode"));
         },
         kInvoice, ""},
        {"StencilMaskDecodeInverted", "a.pdf",
         [] { return onePagePdf(rawImage(qr(), "/ImageMask true /Decode [1 0]", test::darkBits(qr()))); }, kInvoice, ""},
        {"SoftMaskGivesTheShape", "a.pdf",
         [] {
             // All samples black; only the soft mask draws the symbol.
             QImage black(qr().size(), QImage::Format_RGB32);
             black.fill(Qt::black);
             auto image = test::flateRgbImage(black);
             image.softMask = test::greySamples(qr(), 8, true);
             return onePagePdf(image);
         },
         kInvoice, ""},
        {"InsideFormXObject", "a.pdf", [] { return onePagePdf(test::flateRgbImage(qr()), Placement::Form); }, kInvoice, ""},
        {"InheritedResources", "a.pdf", [] { return onePagePdf(test::flateRgbImage(qr()), Placement::Inherited); },
         kInvoice, ""},
        {"InlineImage", "a.pdf",
         [] {
             return drawnQrPdf(test::inlineImageOperators(qr().width(), qr().height(), "/CS /G /BPC 8 /F /AHx",
                                                          test::asciiHexEncode(test::greySamples(qr())), 40, 700, 100));
         },
         kInvoice, ""},
        {"InlineStencilMask", "a.pdf",
         [] {
             return drawnQrPdf(test::inlineImageOperators(qr().width(), qr().height(), "/IM true /D [1 0] /F /AHx",
                                                          test::asciiHexEncode(test::darkBits(qr())), 40, 700, 100));
         },
         kInvoice, ""},
        {"InlineImageInsideForm", "a.pdf",
         [] {
             // An image XObject of the page holds a seal; the QR code is inline
             // in the content stream after it.
             return PdfBuilder()
                 .page()
                 .image(test::flateRgbImage(test::makeSealImage()))
                 .content(test::inlineImageOperators(qr().width(), qr().height(), "/CS /RGB /BPC 8 /F /Fl",
                                                     test::flateEncode(test::rgbSamples(qr())), 300, 600, 100))
                 .bytes();
         },
         kInvoice, ""},

        // Drawn with vector paths: found on a render of the page.
        {"VectorQrRectangles", "a.pdf", [] { return drawnQrPdf(test::vectorQROperators(kInvoice, VectorQR::Rects, 40, 800, 1.6)); },
         kInvoice, ""},
        {"VectorQrOnePath", "a.pdf",
         [] { return drawnQrPdf(test::vectorQROperators(kInvoice, VectorQR::OnePath, 420, 800, 1.6)); }, kInvoice, ""},
        {"VectorQrTurned", "a.pdf",
         [] { return drawnQrPdf(test::vectorQROperators(kInvoice, VectorQR::Rects, 40, 800, 1.6, 1)); }, kInvoice, ""},
        {"VectorQrLowOnThePage", "a.pdf",
         [] { return drawnQrPdf(test::vectorQROperators(kInvoice, VectorQR::OnePath, 250, 200, 1.6)); }, kInvoice, ""},
        {"VectorQrOnPageOneOfTwo", "a.pdf",
         [] { return twoPages(test::vectorQROperators(kInvoice, VectorQR::Rects, 40, 800, 1.6)); }, kInvoice, ""},
        {"VectorQrBesideASeal", "a.pdf",
         [] {
             return PdfBuilder()
                 .page()
                 .image(test::flateRgbImage(test::makeSealImage()))
                 .content(test::vectorQROperators(kInvoice, VectorQR::OnePath, 420, 800, 1.6))
                 .bytes();
         },
         kInvoice, ""},

        // No QR code at all: the printed fields, by their labels.
        {"OldStyleTextOnly", "a.pdf", oldStyleTextPdf, "", "",
         Json{{"source", "text"}, {"invoiceType", "10"}, {"invoiceCode", "044031900111"}, {"invoiceNumber", "07099363"},
              {"invoiceDate", "2025-06-16"}, {"invoiceAmount", 412.0}, {"invoiceCheckCode", "12345678901234567890"}}},
        {"AllElectricTextOnly", "a.pdf", allElectricTextPdf, "", "",
         Json{{"source", "text"}, {"invoiceType", "31"}, {"invoiceCode", ""}, {"invoiceNumber", "25442000000123456789"},
              {"invoiceDate", "2025-06-05"}, {"invoiceAmount", 1234.56}, {"invoiceCheckCode", ""}}},

        // Which image counts.
        {"SealBeforeQr", "a.pdf",
         [] {
             return PdfBuilder().page().image(test::flateRgbImage(test::makeSealImage())).image(test::flateRgbImage(qr())).bytes();
         },
         kInvoice, ""},
        // The quick look at every image misses this code; the full series reads it.
        {"SmallBlurredQrAfterSeal", "a.pdf", sealThenSmallBlurredQr, kInvoice, ""},
        {"QrOnSecondPage", "a.pdf",
         [] {
             return PdfBuilder().page().image(test::jpegImage(test::makeSealImage())).page().image(test::jpegImage(qr())).bytes();
         },
         kInvoice, ""},
        {"DamagedImageBeforeQr", "a.pdf",
         [] {
             PdfImage broken{120, 120, "/ColorSpace /DeviceRGB /BitsPerComponent 8", "not deflate data", "/FlateDecode", "", 0};
             PdfImage shortData{120, 120, "/ColorSpace /DeviceRGB /BitsPerComponent 8", std::string(100, '\0'), "", "", 0};
             return PdfBuilder().page().image(broken).image(shortData).image(test::flateRgbImage(qr())).bytes();
         },
         kInvoice, ""},
        // A code that is no invoice's is passed over for the one that is.
        {"FirstQrHasFiveFieldsSecondIsTheInvoice", "a.pdf",
         [] {
             return PdfBuilder()
                 .page()
                 .image(test::flateRgbImage(test::makeQRImage("01,10,0123,4567,100.50", 3)))
                 .image(test::flateRgbImage(qr()))
                 .bytes();
         },
         kInvoice, ""},
        // Too small a symbol for an invoice's text: the refusal of what it
        // says shows that the image was read.
        {"Exactly50x50IsTried", "a.pdf",
         [] {
             QImage small = test::makeQRImage("01,04,1,2,3,4", 2, 2);  // 21 modules + 2 x 2 quiet zone
             EXPECT_EQ(small.size(), QSize(50, 50));
             return onePagePdf(test::flateRgbImage(small));
         },
         "", "不是发票二维码: 发票代码“1”应为10位或12位数字"},
        // Too narrow for the image walk, but drawn in a square box the page
        // shows the code whole, and the render reads it.
        {"Only49x300ReadFromTheRender", "a.pdf", [] { return onePagePdf(test::flateRgbImage(qr().scaled(49, 300))); },
         kInvoice, ""},
        {"NoImages", "a.pdf", [] { return PdfBuilder().page(595, 842, "text only").bytes(); }, "", "PDF 中未找到嵌入图片"},
        {"OnlyJpx", "a.pdf",
         [] { return onePagePdf(rawImage(qr(), "/ColorSpace /DeviceRGB /BitsPerComponent 8", "jpx", "/JPXDecode")); }, "",
         "PDF 中未找到嵌入图片"},
        {"NotAPdf", "a.pdf", [] { return std::string("this is not a PDF at all"); }, "", "PDF 中未找到嵌入图片"},
        {"Truncated", "a.pdf", [] { return onePagePdf(test::flateRgbImage(qr())).substr(0, 300); }, "",
         "PDF 中未找到嵌入图片"},
        {"SealOnly", "a.pdf", [] { return onePagePdf(test::flateRgbImage(test::makeSealImage())); }, "",
         "未从 PDF 图片中识别到二维码: 未找到二维码"},
        {"QrOfSpacesOnly", "a.pdf", [] { return onePagePdf(test::flateRgbImage(test::makeQRImage("     ", 4))); }, "",
         "未从 PDF 图片中识别到二维码: 二维码内容为空"},
        {"UpperCasePdfExtension", "A.PDF", [] { return onePagePdf(test::flateRgbImage(qr())); }, kInvoice, ""},

        // Image files.
        {"Png", "a.png", [] { return test::encodeImage(qr(), "PNG"); }, kInvoice, ""},
        {"JpegUpperCase", "a.JPEG", [] { return test::encodeImage(qr(), "JPG", 90); }, kInvoice, ""},
        {"PngHoldingJpegBytes", "a.png", [] { return test::encodeImage(qr(), "JPG", 90); }, kInvoice, ""},
        {"JpgHoldingWebp", "a.jpg", [] { return test::encodeImage(qr(), "WEBP", 100); }, kInvoice, ""},
        {"PngTransparentBackground", "a.png", [] { return test::encodeImage(test::makeTransparentQRImage(kInvoice), "PNG"); },
         kInvoice, ""},
        // Phone photos.
        {"PhotoPerspective", "a.jpg", [] { return test::encodeImage(test::makePhotoLikeQR(kInvoice, PhotoEffect::Perspective), "JPG", 85); },
         kInvoice, ""},
        {"PhotoShadow", "a.jpg", [] { return test::encodeImage(test::makePhotoLikeQR(kInvoice, PhotoEffect::Shadow), "JPG", 85); },
         kInvoice, ""},
        {"PhotoBlur", "a.png", [] { return test::encodeImage(test::makePhotoLikeQR(kInvoice, PhotoEffect::Blur), "PNG"); },
         kInvoice, ""},
        {"PhotoNoise", "a.png", [] { return test::encodeImage(test::makePhotoLikeQR(kInvoice, PhotoEffect::Noise), "PNG"); },
         kInvoice, ""},
        {"PhotoLowResolution", "a.png",
         [] { return test::encodeImage(test::makePhotoLikeQR(kInvoice, PhotoEffect::LowResolution), "PNG"); }, kInvoice, ""},
        {"PhotoSmallInLarge", "a.jpg",
         [] { return test::encodeImage(test::makePhotoLikeQR(kInvoice, PhotoEffect::SmallInLarge), "JPG", 90); }, kInvoice, ""},
        {"ImageWithoutQr", "a.png", [] { return test::encodeImage(test::makeSealImage(), "PNG"); }, "",
         "未从图片中识别到二维码: 未找到二维码"},
        {"ImageQrOfSpacesOnly", "a.png", [] { return test::encodeImage(test::makeQRImage(" \t ", 4), "PNG"); }, "",
         "未从图片中识别到二维码: 二维码内容为空"},
        {"ImageQrWithFiveFields", "a.jpg", [] { return test::encodeImage(test::makeQRImage("01,10,1,2,3", 4), "JPG", 95); },
         "", "发票二维码字段数量不足，需要至少6个字段，当前5个"},
        {"UndecodableImage", "a.jpg", [] { return std::string("no image here"); }, "", "解码图片失败: 无法识别的图片格式"},
        {"TruncatedPng", "a.png", [] { return test::encodeImage(qr(), "PNG").substr(0, 60); }, "",
         "解码图片失败: 图片数据无效或已损坏"},
        {"GifExtension", "a.gif", [] { return test::encodeImage(qr(), "PNG"); }, "", "不支持的文件格式: gif"},
        {"NoExtension", "invoice", [] { return test::encodeImage(qr(), "PNG"); }, "", "不支持的文件格式: "},
        {"DotOnlyInFolderName", "v1.2/invoice", [] { return test::encodeImage(qr(), "PNG"); }, "", "不支持的文件格式: "},
    };
}

class InvoiceFixtureTest : public ::testing::TestWithParam<Fixture> {
protected:
    test::TempDir temp;
    App app{std::make_shared<FileCache>()};
};

TEST_P(InvoiceFixtureTest, ParseInvoiceMetaGivesTheTextOrTheMessage) {
    const Fixture& f = GetParam();
    std::string path = temp.write(f.fileName, f.bytes());
    app.filePathCache().set("id-1", path);
    auto result = app.call("ParseInvoiceMeta", Json::array({"id-1"}));
    ASSERT_TRUE(result.ok) << result.error;
    const Json& meta = result.value;
    if (!f.text.empty()) {
        EXPECT_FALSE(meta.contains("error")) << meta.dump();
        EXPECT_EQ(meta["qrRawText"], f.text);
        EXPECT_EQ(meta["source"], "qr");
    } else if (!f.fields.empty()) {
        EXPECT_FALSE(meta.contains("error")) << meta.dump();
        EXPECT_EQ(meta["qrRawText"], "");
    } else {
        EXPECT_EQ(meta.value("error", ""), f.error);
        EXPECT_EQ(meta["qrRawText"], "");
        EXPECT_EQ(meta["invoiceAmount"], 0);
        EXPECT_FALSE(meta.contains("source"));
    }
    for (const auto& [key, value] : f.fields.items()) EXPECT_EQ(meta[key], value) << key;
}

TEST(ExtractQRFromPDFTest, ImagesBeyondTheKeptBudgetAreDecodedAgainForTheFullSeries) {
    test::TempDir temp;
    const std::string path = temp.write("a.pdf", sealThenSmallBlurredQr());
    for (std::size_t budget : {std::size_t{0}, kKeptImageBytes}) {
        auto meta = extractQRFromPDF(path, budget);
        ASSERT_TRUE(meta.ok()) << "budget " << budget << ": " << meta.error();
        EXPECT_EQ(meta->QrRawText, kInvoice) << "budget " << budget;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InvoiceFixtureTest, ::testing::ValuesIn(fixtures()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xh
