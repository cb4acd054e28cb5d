// Reading an OFD invoice: its QR code from whichever image carries it (PNG,
// JPEG, JBIG2), the structured data where no image does, and clear failures.
#include <gtest/gtest.h>

#include <functional>

#include "recognition/ofd_recognition.h"
#include "recognition/recognition.h"
#include "support/jbig2_encoder.h"
#include "support/ofd_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using namespace xh::test;

const std::string kQR = "01,32,,25442000000000000777,1234.56,20250605,,ABCD";

QImage redSeal() {
    QImage seal(60, 60, QImage::Format_RGB32);
    seal.fill(QColor(220, 30, 30));
    return seal;
}

std::string imagePage(const std::string& resourceId) {
    return layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", resourceId));
}

struct Case {
    const char* name;
    std::function<void(OfdBuilder&)> build;
    std::string number, date, type, rawText;  // expected on success
    double amount = 0;
    std::string errorPrefix;  // expected on failure
};

TEST(OfdRecognition, FindsTheInvoiceInImagesOrStructuredData) {
    const Case cases[] = {
        {"QR as PNG after a seal picture",
         [](OfdBuilder& b) {
             b.image("50", "seal.png", encodeImage(redSeal(), "PNG"));
             b.image("51", "qrcode.png", encodeImage(makeQRImage(kQR, 3), "PNG"));
             b.page(imagePage("51"));
         },
         "25442000000000000777", "2025-06-05", "32", kQR, 1234.56, ""},
        {"QR as JPEG",
         [](OfdBuilder& b) {
             b.image("50", "qr.jpg", encodeImage(makeQRImage(kQR, 4), "JPG", 95), "JPEG");
             b.page(imagePage("50"));
         },
         "25442000000000000777", "2025-06-05", "32", kQR, 1234.56, ""},
        {"QR as JBIG2",
         [](OfdBuilder& b) {
             b.image("50", "image_80.jb2", encodeJbig2File(bitmapFromImage(makeQRImage(kQR, 3))), "GBIG2");
             b.page(imagePage("50"));
         },
         "25442000000000000777", "2025-06-05", "32", kQR, 1234.56, ""},
        {"no QR: the custom data",
         [](OfdBuilder& b) {
             b.image("50", "seal.png", encodeImage(redSeal(), "PNG"));
             b.customData("发票号码", "99999951").customData("开票日期", "2020年10月10日");
             b.customData("价税合计", "318.00").customData("合计金额", "300.00").customData("发票代码", "050001700111");
             b.page(imagePage("50"));
         },
         "99999951", "2020-10-10", "", "", 318.0, ""},
        {"no QR and no amount",
         [](OfdBuilder& b) {
             b.customData("发票号码", "99999951").customData("开票日期", "2020年10月10日");
             b.page(layer(""));
         },
         "", "", "", "", 0, "未从 OFD 中识别到发票二维码"},
    };
    TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfdBuilder builder;
        c.build(builder);
        std::string path = (temp.path() / (std::string(c.name) + ".ofd")).string();
        builder.write(path);
        QRMeta meta = recognizeInvoiceFile(path);
        if (!c.errorPrefix.empty()) {
            EXPECT_EQ(meta.Error.rfind(c.errorPrefix, 0), 0u) << meta.Error;
            EXPECT_EQ(meta.InvoiceNumber, "");
            continue;
        }
        EXPECT_EQ(meta.Error, "");
        EXPECT_EQ(meta.InvoiceNumber, c.number);
        EXPECT_EQ(meta.InvoiceDate, c.date);
        EXPECT_EQ(meta.InvoiceType, c.type);
        EXPECT_DOUBLE_EQ(meta.InvoiceAmount, c.amount);
        EXPECT_EQ(meta.QrRawText, c.rawText);
    }
}

TEST(OfdRecognition, ADamagedPackageFailsWithTheReason) {
    TempDir temp;
    QRMeta notZip = recognizeInvoiceFile(temp.write("坏.ofd", "%PDF-1.7 not an OFD"));
    EXPECT_EQ(notZip.Error.rfind("OFD解析失败: 无法解压OFD文件", 0), 0u) << notZip.Error;

    std::string noRoot = (temp.path() / "无根.ofd").string();
    OfdBuilder().page(layer("")).dropEntry("OFD.xml").write(noRoot);
    EXPECT_EQ(recognizeInvoiceFile(noRoot).Error, "OFD解析失败: 缺少OFD.xml");
}

}  // namespace
}  // namespace xh
