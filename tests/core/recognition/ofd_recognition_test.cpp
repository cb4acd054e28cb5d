// Reading an OFD invoice: its QR code from whichever image carries it (PNG,
// JPEG, JBIG2), the structured data where no image does, and clear failures.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "ofd/ofd_document.h"
#include "ofd/ofd_render.h"
#include "recognition/ofd_recognition.h"
#include "recognition/page_geometry.h"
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

// What a ticket or an invoice without a readable code shows comes from its
// attached data; where a code is read, the data adds only what the code lacks.
struct DataCase {
    const char* name;
    std::function<void(OfdBuilder&)> build;
    std::string source, type, number, date;
    InvoiceKind kind;
    std::optional<double> total, exclTax, tax;
    std::string passenger{}, trip{}, travelDate{}, departure{}, arrival{};
    bool refund = false;
};

std::string railTicket(const std::string& number, const std::string& business) {
    const std::string t = "rai";
    return xbrlInstance(t, xbrlFact(t, "ElectronicInvoiceRailwayETicketNumber", number) +
                               xbrlFact(t, "DateOfIssue", "2025-03-06") + xbrlFact(t, "Name", "测试乘客") +
                               xbrlFact(t, "TrainNumber", "D301") + xbrlFact(t, "TravelDate", "2025-03-08") +
                               xbrlFact(t, "DepartureStation", "甲城") + xbrlFact(t, "DestinationStation", "乙城") +
                               xbrlFact(t, "Fare", "8.00", true) + xbrlFact(t, "TotalAmountExcludingTax", "7.34", true) +
                               xbrlFact(t, "TaxAmount", "0.66", true) + xbrlFact(t, "TypeOfBusiness", business));
}

TEST(OfdRecognition, ReadsTheDataAttachedToTicketsAndInvoices) {
    const DataCase cases[] = {
        {"railway e-ticket: the seal is the page's only image",
         [](OfdBuilder& b) {
             b.image("50", "seal.png", encodeImage(redSeal(), "PNG"));
             b.page(imagePage("50"));
             b.attachment("rai_issuer_25119110000000000001.xml", railTicket("25119110000000000001", "售"));
         },
         "data", "51", "25119110000000000001", "2025-03-06", InvoiceKind::Railway, 8.0, 7.34, 0.66, "测试乘客", "D301",
         "2025-03-08", "甲城", "乙城"},
        {"railway refund fee ticket",
         [](OfdBuilder& b) {
             b.page(layer(""));
             b.attachment("rai_issuer_25119110000000000003.xml", railTicket("25119110000000000003", "退"));
         },
         "data", "51", "25119110000000000003", "2025-03-06", InvoiceKind::Railway, 8.0, 7.34, 0.66, "测试乘客", "D301",
         "2025-03-08", "甲城", "乙城", true},
        {"air itinerary",
         [](OfdBuilder& b) {
             const std::string t = "atr";
             b.page(layer(""));
             b.attachment(
                 "atr_issuer_25449000000000000002.xml",
                 xbrlInstance(t, xbrlFact(t, "PassengerName", "测试旅客") +
                                     xbrlFact(t, "ElectronicInvoiceAirTransportReceiptNumber", "25449000000000000002") +
                                     xbrlTuple(t, "DetailInformationOfAirTicketTuple",
                                               xbrlFact(t, "DepartureStation", "甲地") +
                                                   xbrlFact(t, "DestinationStation", "乙地") +
                                                   xbrlFact(t, "Flight", "MU5101") + xbrlFact(t, "CarrierDate", "2025-04-01")) +
                                     xbrlFact(t, "VatTaxAmount", "99.09", true) + xbrlFact(t, "TotalAmount", "1250.00", true) +
                                     xbrlFact(t, "IssueDate", "2025-04-02")));
         },
         "data", "61", "25449000000000000002", "2025-04-02", InvoiceKind::Air, 1250.0, {}, 99.09, "测试旅客", "MU5101",
         "2025-04-01", "甲地", "乙地"},
        {"ordinary invoice whose only data is its inv_ord attachment",
         [](OfdBuilder& b) {
             const std::string t = "inv";
             b.page(layer(""));
             b.attachment("inv_ord_issuer_12345678.xml",
                          xbrlInstance(t, xbrlFact(t, "TypeOfInvoice", "增值税电子普通发票") +
                                              xbrlFact(t, "CodeOfInvoice", "044031900111") +
                                              xbrlFact(t, "NumberOfInvoice", "12345678") +
                                              xbrlFact(t, "DateOfIssue", "2021-06-30") +
                                              xbrlFact(t, "TotalAmountExcludingTax", "94.34", true) +
                                              xbrlFact(t, "TotalTaxAmount", "5.66", true) +
                                              xbrlFact(t, "TaxIncludedAmountInFigures", "100.00", true)));
         },
         "data", "10", "12345678", "2021-06-30", InvoiceKind::VatNormal, 100.0, 94.34, 5.66},
        {"QR code completed by the 数电 invoice file of the same number",
         [](OfdBuilder& b) {
             b.image("51", "qrcode.png", encodeImage(makeQRImage(kQR, 3), "PNG"));
             b.page(imagePage("51"));
             b.attachment("25442000000000000777.xml",
                          "<EInvoice><Header><EIid>25442000000000000777</EIid></Header><EInvoiceData><BasicInformation>"
                          "<TotalAmWithoutTax>1092.53</TotalAmWithoutTax><TotalTaxAm>142.03</TotalTaxAm>"
                          "<TotalTax-includedAmount>1234.56</TotalTax-includedAmount><RequestTime>2025-06-01</RequestTime>"
                          "</BasicInformation></EInvoiceData></EInvoice>");
         },
         "qr", "32", "25442000000000000777", "2025-06-05", InvoiceKind::DigitalNormal, 1234.56, 1092.53, 142.03},
        {"QR code beside data of another invoice: the data is left out",
         [](OfdBuilder& b) {
             b.image("51", "qrcode.png", encodeImage(makeQRImage(kQR, 3), "PNG"));
             b.page(imagePage("51"));
             b.attachment("rai_issuer_25119110000000000001.xml", railTicket("25119110000000000001", "售"));
         },
         "qr", "32", "25442000000000000777", "2025-06-05", InvoiceKind::DigitalNormal, 1234.56, {}, {}},
    };
    TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfdBuilder builder;
        c.build(builder);
        std::string path = (temp.path() / (std::string(c.name) + ".ofd")).string();
        builder.write(path);
        auto direct = extractQRFromOFD(path);
        ASSERT_TRUE(direct) << direct.error();
        QRMeta meta = recognizeInvoiceFile(path);
        EXPECT_EQ(toJson(meta), toJson(*direct));
        EXPECT_EQ(meta.Error, "");
        EXPECT_EQ(meta.Source, c.source);
        // A record from the data says why no code was read.
        EXPECT_EQ(meta.QrError.empty(), c.source == "qr") << meta.QrError;
        EXPECT_EQ(meta.InvoiceType, c.type);
        EXPECT_EQ(meta.InvoiceNumber, c.number);
        EXPECT_EQ(meta.InvoiceDate, c.date);
        EXPECT_EQ(meta.kind(), c.kind);
        EXPECT_EQ(meta.TotalAmount, c.total);
        EXPECT_DOUBLE_EQ(meta.InvoiceAmount, *c.total);
        EXPECT_EQ(meta.AmountExclTax, c.exclTax);
        EXPECT_EQ(meta.TaxAmount, c.tax);
        EXPECT_EQ(meta.Passenger, c.passenger);
        EXPECT_EQ(meta.TripNumber, c.trip);
        EXPECT_EQ(meta.TravelDate, c.travelDate);
        EXPECT_EQ(meta.Departure, c.departure);
        EXPECT_EQ(meta.Arrival, c.arrival);
        EXPECT_EQ(meta.Refund, c.refund);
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

// What a PDF draws, without what differs between two renderings of the
// same document (the creation date, the file identifier): each page's media
// box and content.
std::vector<std::string> pagesDrawn(const std::string& pdf) {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("rendered", pdf.data(), pdf.size());
    std::vector<std::string> pages;
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
        Pl_Buffer contents("contents");
        page.pipeContents(&contents);
        auto buffer = contents.getBufferSharedPointer();
        pages.push_back(page.getAttribute("/MediaBox", false).unparse() + "\n" +
                        std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()));
    }
    return pages;
}

// The worker answers a drop's OFD from one opening of the file: the PDF, the
// record and the pages equal what the rendering, the recognition and the
// reading of the pages gave when each opened the file itself.
TEST(OfdRecognition, OneOpeningGivesThePdfTheRecordAndThePages) {
    struct OpeningCase {
        const char* name;
        std::function<void(OfdBuilder&)> build;
    };
    const OpeningCase cases[] = {
        {"QR code, two pages of two sizes",
         [](OfdBuilder& b) {
             b.image("50", "seal.png", encodeImage(redSeal(), "PNG"));
             b.image("51", "qrcode.png", encodeImage(makeQRImage(kQR, 3), "PNG"));
             b.page(imagePage("51"));
             b.page(layer(pathObject("10", "0 0 50 50", "M 0 0 L 50 50 C")), "0 0 210 297");
         }},
        {"QR code and the data it lacks",
         [](OfdBuilder& b) {
             b.image("51", "qrcode.png", encodeImage(makeQRImage(kQR, 3), "PNG"));
             b.customData("发票号码", "25442000000000000777").customData("合计税额", "56.56");
             b.page(imagePage("51"), "0 0 240 140");
         }},
        {"no code: the custom data",
         [](OfdBuilder& b) {
             b.customData("发票号码", "99999951").customData("开票日期", "2020年10月10日");
             b.customData("价税合计", "318.00").customData("合计金额", "300.00").customData("发票代码", "050001700111");
             b.font("1", "宋体", "宋体");
             b.page(layer(textObject("5", "10 10 80 10", "1", 5, textCode(0, 4, "电子发票"))));
         }},
        {"no invoice at all",
         [](OfdBuilder& b) { b.page(layer(pathObject("10", "0 0 50 50", "M 0 0 L 50 50 C"))); }},
    };
    TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfdBuilder builder;
        c.build(builder);
        std::string path = (temp.path() / (std::string(c.name) + ".ofd")).string();
        builder.write(path);

        // As the worker was asked before: render, then recognise, then the pages.
        auto before = ofd::OfdDocument::openings();
        auto separatePdf = ofd::renderOfdToPdf(path);
        QRMeta separate = recognizeInvoiceFile(path);
        separate.Pages = readPageGeometry(path);
        EXPECT_EQ(ofd::OfdDocument::openings() - before, 3u);
        ASSERT_TRUE(separatePdf) << separatePdf.error();

        before = ofd::OfdDocument::openings();
        auto once = readOfdInvoice(path);
        EXPECT_EQ(ofd::OfdDocument::openings() - before, 1u);
        ASSERT_TRUE(once) << once.error();
        EXPECT_EQ(toJson(once->meta), toJson(separate));
        // The signatures were checked in the same reading, invoice or not.
        EXPECT_TRUE(once->meta.Signatures);
        ASSERT_TRUE(once->meta.Pages);
        EXPECT_EQ(once->meta.Pages, separate.Pages);
        EXPECT_EQ(pagesDrawn(once->pdf), pagesDrawn(*separatePdf));
    }
}

TEST(OfdRecognition, AnOfdThatCannotRenderFailsAsTheRenderingDoes) {
    TempDir temp;
    std::string noPage = (temp.path() / "无页.ofd").string();
    OfdBuilder().page(layer("")).dropEntry("Doc_0/Pages/Page_0/Content.xml").write(noPage);
    std::string noRoot = (temp.path() / "无根.ofd").string();
    OfdBuilder().page(layer("")).dropEntry("OFD.xml").write(noRoot);
    for (const std::string& path : {temp.write("坏.ofd", "%PDF-1.7 not an OFD"), noPage, noRoot}) {
        SCOPED_TRACE(path);
        auto rendered = ofd::renderOfdToPdf(path);
        ASSERT_FALSE(rendered);
        auto before = ofd::OfdDocument::openings();
        auto once = readOfdInvoice(path);
        EXPECT_EQ(ofd::OfdDocument::openings() - before, 1u);
        ASSERT_FALSE(once);
        EXPECT_EQ(once.error(), rendered.error());
    }
}

}  // namespace
}  // namespace xh
