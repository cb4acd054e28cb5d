// Recognition as the worker runs it: the signatures beside the record, and
// the fields where a PDF's QR code and its text layer disagree.
#include <gtest/gtest.h>

#include "recognition/signed_invoice.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using test::PdfBuilder;

// A 数电 invoice: its QR code (`qr`) as an image, and the text layer of
// number 25442000000123456789, 2025-06-05, 价税合计 1,234.56.
std::string digitalInvoicePdf(const std::string& qr) {
    return PdfBuilder()
        .page(595, 420)
        .image(test::flateRgbImage(test::makeQRImage(qr, 3)))
        .text(180, 390, 16, "电子发票（增值税专用发票）")
        .text(400, 370, 9, "发票号码:25442000000123456789")
        .text(400, 358, 9, "开票日期:2025年6月5日")
        .text(30, 250, 9, "项目名称 单价 数量 金额 税率/征收率 税额")
        .text(30, 238, 9, "*信息技术服务*技术服务费 100.00 1 100.00 6% 6.00")
        .text(30, 200, 9, "合计 ￥1,164.68 ￥69.88")
        .text(30, 180, 9, "价税合计(大写) 壹仟贰佰叁拾肆圆伍角陆分 (小写) ￥1,234.56")
        .bytes();
}

QRMeta qrRecord(const std::string& code, const std::string& number, const std::string& date, double amount) {
    QRMeta meta;
    meta.InvoiceCode = code;
    meta.InvoiceNumber = number;
    meta.InvoiceDate = date;
    meta.InvoiceAmount = amount;
    return meta;
}

QRMeta textRecord(const std::string& number, const std::string& date, std::optional<double> exclTax,
                  std::optional<double> total) {
    QRMeta meta = qrRecord("", number, date, 0);
    meta.AmountExclTax = exclTax;
    meta.TotalAmount = total;
    return meta;
}

TEST(QrTextMismatches, ComparesTheAmountTheCodeStates) {
    const QRMeta oldStyle = qrRecord("044031900111", "07099363", "2025-06-16", 100.5);
    const QRMeta digital = qrRecord("", "25442000000123456789", "2025-06-05", 1234.56);
    struct Case {
        const char* what;
        QRMeta qr;
        QRMeta text;
        std::vector<FieldMismatch> expected;
    };
    const Case cases[] = {
        {"old-style, all agree (价税合计 is not what its code states)", oldStyle,
         textRecord("07099363", "2025-06-16", 100.5, 113.57), {}},
        {"old-style 金额", oldStyle, textRecord("07099363", "2025-06-16", 1005.0, 1135.65),
         {{"amountExclTax", {{"qr", "100.50"}, {"text", "1005.00"}}}}},
        {"number and date", oldStyle, textRecord("07099368", "2025-06-18", 100.5, std::nullopt),
         {{"invoiceNumber", {{"qr", "07099363"}, {"text", "07099368"}}},
          {"invoiceDate", {{"qr", "2025-06-16"}, {"text", "2025-06-18"}}}}},
        {"数电 价税合计", digital, textRecord("25442000000123456789", "2025-06-05", 1234.56, 1243.56),
         {{"totalAmount", {{"qr", "1234.56"}, {"text", "1243.56"}}}}},
        {"less than a cent apart", digital, textRecord("", "", std::nullopt, 1234.564), {}},
        {"a text that states nothing", digital, textRecord("", "", std::nullopt, std::nullopt), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(qrTextMismatches(c.qr, c.text), c.expected) << c.what;
}

TEST(SignedInvoice, APdfKeepsItsCodesValuesAndListsWhereItsTextDiffers) {
    test::TempDir dir;
    const std::string agreeing = dir.write("agree.pdf", digitalInvoicePdf("01,32,,25442000000123456789,1234.56,20250605,,AB"));
    const std::string differing = dir.write("differ.pdf", digitalInvoicePdf("01,32,,25442000000123456789,1243.56,20250606,,AB"));

    QRMeta same = recognizeSignedInvoiceFile(agreeing);
    ASSERT_EQ(same.Error, "");
    EXPECT_EQ(same.Source, "qr");
    EXPECT_TRUE(same.Mismatches.empty());
    ASSERT_TRUE(same.Signatures) << "a PDF is always checked";
    EXPECT_EQ(same.Signatures->status(), SignatureStatus::Unsigned);

    QRMeta meta = recognizeSignedInvoiceFile(differing);
    ASSERT_EQ(meta.Error, "");
    EXPECT_EQ(meta.InvoiceAmount, 1243.56) << "the code's value stays";
    EXPECT_EQ(meta.InvoiceDate, "2025-06-06");
    const std::vector<FieldMismatch> expected = {
        {"invoiceDate", {{"qr", "2025-06-06"}, {"text", "2025-06-05"}}},
        {"totalAmount", {{"qr", "1243.56"}, {"text", "1234.56"}}},
    };
    EXPECT_EQ(meta.Mismatches, expected);
}

TEST(SignedInvoice, AnOfdIsCheckedFromTheRenderingsOpeningAndAlone) {
    test::TempDir dir;
    const std::string ofd = (dir.path() / "a.ofd").string();
    test::OfdBuilder()
        .image("50", "qr.png", test::encodeImage(test::makeQRImage("01,32,,25442000000123456789,1234.56,20250605,,AB"), "PNG"))
        .page(test::layer(test::imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")))
        .write(ofd);
    auto rendered = readOfdInvoice(ofd);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(rendered->meta.InvoiceNumber, "25442000000123456789");
    ASSERT_TRUE(rendered->meta.Signatures);
    EXPECT_EQ(rendered->meta.Signatures->status(), SignatureStatus::Unsigned);
    QRMeta alone = recognizeSignedInvoiceFile(ofd);
    ASSERT_TRUE(alone.Signatures);
    EXPECT_TRUE(alone.Mismatches.empty()) << "an OFD's own reader compares its sources";
}

TEST(SignedInvoice, ImagesHaveNoSignaturesAndUnreadableFilesFailAsBefore) {
    test::TempDir dir;
    QImage code = test::makeQRImage("01,32,,25442000000123456789,1234.56,20250605,,AB", 4);
    const std::string png = dir.str() + "/a.png";
    ASSERT_TRUE(code.save(QString::fromStdString(png), "PNG"));
    QRMeta image = recognizeSignedInvoiceFile(png);
    EXPECT_EQ(image.Error, "");
    EXPECT_FALSE(image.Signatures);
    EXPECT_TRUE(image.Mismatches.empty());

    QRMeta missing = recognizeSignedInvoiceFile(dir.str() + "/gone.pdf");
    EXPECT_NE(missing.Error, "");
    EXPECT_FALSE(missing.Signatures) << "a file that cannot be read is not checked";

    QRMeta damaged = recognizeSignedInvoiceFile(dir.write("bad.pdf", "%PDF-1.7 not really"));
    EXPECT_NE(damaged.Error, "");
    ASSERT_TRUE(damaged.Signatures) << "a failed recognition still says what the signatures prove";
}

}  // namespace
}  // namespace xh
