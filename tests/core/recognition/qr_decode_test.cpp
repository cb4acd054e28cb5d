#include <gtest/gtest.h>

#include "recognition/qr_decode.h"
#include "recognition/qr_image.h"
#include "support/qr_symbol.h"

namespace xh {
namespace {

const std::string kInvoice = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";

TEST(DecodeQRFromImageTest, ReadsTheTextTrimmed) {
    auto text = decodeQRFromImage(test::makeQRImage("  01,10,a,b,1,20250101 \n", 3));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "01,10,a,b,1,20250101");
}

TEST(DecodeQRFromImageTest, BlankSymbolAndNoSymbolFail) {
    auto blank = decodeQRFromImage(test::makeQRImage("   ", 4));
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error(), "二维码内容为空");
    auto none = decodeQRFromImage(test::makeSealImage());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "未找到二维码");
}

TEST(DecodeQRFromImageTest, ACutOutSymbolIsReadByTheGreyAttempt) {
    // Light modules opaque white, dark modules transparent: the reader's own
    // view (transparent as white) is blank, the grey copy (transparent as
    // black) shows the symbol.
    QImage image = test::makeQRImage(kInvoice, 3).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(row[x]) < 128) row[x] = qRgba(0, 0, 0, 0);
        }
    }
    EXPECT_FALSE(tryDecodeQR(image).ok());
    EXPECT_TRUE(tryDecodeQR(enhanceQRContrast(image)).ok());
    auto text = decodeQRFromImage(image);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, kInvoice);
}

TEST(DecodeQRFromImageTest, ASmallBlurredSymbolIsReadAfterEnlargement) {
    QImage image = test::makeQRImage(kInvoice, 4, 4).scaled(60, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_FALSE(tryDecodeQR(image).ok()) << "the fixture no longer needs the enlargement";
    EXPECT_FALSE(tryDecodeQR(normalizeToRGBA(image)).ok());
    auto text = decodeQRFromImage(image);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, kInvoice);
}

TEST(DecodeQRFromImageTest, TransparentBackgroundIsSeenOnWhite) {
    auto text = decodeQRFromImage(test::makeTransparentQRImage(kInvoice));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, kInvoice);
}

}  // namespace
}  // namespace xh
