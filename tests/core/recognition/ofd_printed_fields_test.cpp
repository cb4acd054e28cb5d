// An OFD invoice's printed fields from its page text, and which of its
// sources (QR code, page text, data) the record believes when they differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "ofd/ofd_document.h"
#include "recognition/ofd_recognition.h"
#include "recognition/recognition.h"
#include "support/ofd_builder.h"
#include "support/ofd_invoice_pages.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using namespace xh::test;

const std::string kPage = "Doc_0/Pages/Page_0/Content.xml";
const std::string kTemplate = "Doc_0/Tpls/Tpl_0/Content.xml";
const std::string kQrImage = "Doc_0/Res/qrcode.png";

std::string digitalQR(const std::string& amount) {
    return "01,32,,25442000000123456789," + amount + ",20250605,,ABCD";
}

// An OFD whose page prints `print` (labels in the template, values on the page).
OfdBuilder invoiceOfd(const InvoicePrint& print, bool classic = false) {
    InvoiceLayers layers = classic ? classicInvoiceLayers(print) : digitalInvoiceLayers(print);
    OfdBuilder b;
    b.font("1", "宋体", "SimSun").templatePage("1", layers.templateLayers).page(layers.pageLayers, {}, "1");
    return b;
}

OfdBuilder& withQR(OfdBuilder& b, const std::string& text) {
    return b.image("50", "qrcode.png", encodeImage(makeQRImage(text, 3), "PNG"));
}

std::string written(const TempDir& temp, const std::string& name, const OfdBuilder& b) {
    std::string path = (temp.path() / (name + ".ofd")).string();
    b.write(path);
    return path;
}

TEST(OfdPrintedFields, APageAloneGivesTheWholeRecord) {
    InvoicePrint classic;
    classic.number = "12345678";
    classic.code = "044031900111";
    classic.checkCode = "12345 67890 12345 67890";
    classic.date = "2021年06月30日";
    classic.item = "*软件*授权费";
    struct Case {
        const char* name;
        InvoicePrint print;
        bool classic;
        std::string type, date, code, checkCode;
    };
    const Case cases[] = {
        {"数电: 购买方信息 left, 销售方信息 right", InvoicePrint{}, false, "32", "2025-06-05", "", ""},
        {"old style: 购买方 top, 销售方 bottom", classic, true, "10", "2021-06-30", "044031900111",
         "12345678901234567890"},
    };
    TempDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRMeta meta = recognizeInvoiceFile(written(temp, c.classic ? "classic" : "digital", invoiceOfd(c.print, c.classic)));
        ASSERT_EQ(meta.Error, "");
        EXPECT_EQ(meta.Source, "text");
        EXPECT_NE(meta.QrError, "");
        EXPECT_EQ(meta.InvoiceType, c.type);
        EXPECT_EQ(meta.InvoiceNumber, c.print.number);
        EXPECT_EQ(meta.InvoiceCode, c.code);
        EXPECT_EQ(meta.InvoiceCheckCode, c.checkCode);
        EXPECT_EQ(meta.InvoiceDate, c.date);
        EXPECT_EQ(meta.SellerName, c.print.seller);
        EXPECT_EQ(meta.SellerTaxId, c.print.sellerId);
        EXPECT_EQ(meta.BuyerName, c.print.buyer);
        EXPECT_EQ(meta.BuyerTaxId, c.print.buyerId);
        EXPECT_EQ(meta.AmountExclTax, 10000.0);
        EXPECT_EQ(meta.TaxAmount, 600.0);
        EXPECT_EQ(meta.TotalAmount, 10600.0);
        EXPECT_DOUBLE_EQ(meta.worth(), 10600.0);
        EXPECT_EQ(meta.ItemName, c.print.item);
        EXPECT_EQ(meta.Issuer, c.print.issuer);
        EXPECT_EQ(meta.Remark, c.print.remark);
        EXPECT_TRUE(meta.Mismatches.empty());
        // The signatures were checked while reading: an unsigned file says so.
        ASSERT_TRUE(meta.Signatures);
        EXPECT_EQ(meta.Signatures->status(), SignatureStatus::Unsigned);
    }
}

// Without signatures: the code's number, date and amounts stand, the page's
// over the data's; every difference is listed.
TEST(OfdPrintedFields, SourcesThatDisagreeAreListed) {
    InvoicePrint edited;
    edited.exclTax = "18867.92";
    edited.tax = "1132.08";
    edited.total = "20000.00";
    struct Case {
        const char* name;
        std::function<OfdBuilder()> build;
        std::string source;
        double total;
        std::vector<FieldMismatch> mismatches;
    };
    const Case cases[] = {
        {"the sources agree",
         [] {
             OfdBuilder b = invoiceOfd({});
             withQR(b, digitalQR("10600.00")).customData("发票号码", "25442000000123456789").customData("价税合计", "10600.00");
             return b;
         },
         "qr", 10600, {}},
        {"OFD.xml's total edited: the printed one stands",
         [] {
             OfdBuilder b = invoiceOfd({});
             b.customData("发票号码", "25442000000123456789").customData("开票日期", "2025年06月05日");
             b.customData("价税合计", "20600.00");
             return b;
         },
         "data", 10600, {{"totalAmount", {{"text", "10600.00"}, {"data", "20600.00"}}}}},
        {"the page's total edited: the code's stands",
         [&] {
             OfdBuilder b = invoiceOfd(edited);
             withQR(b, digitalQR("10000.00"));
             return b;
         },
         "qr", 10000, {{"totalAmount", {{"qr", "10000.00"}, {"text", "20000.00"}}}}},
        {"OFD.xml names another number: listed, its other fields left out",
         [] {
             OfdBuilder b = invoiceOfd({});
             withQR(b, digitalQR("10600.00")).customData("发票号码", "25442000000999999999").customData("价税合计", "1.00");
             return b;
         },
         "qr", 10600,
         {{"invoiceNumber", {{"qr", "25442000000123456789"}, {"text", "25442000000123456789"}, {"data", "25442000000999999999"}}}}},
    };
    TempDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QRMeta meta = recognizeInvoiceFile(written(temp, c.name, c.build()));
        ASSERT_EQ(meta.Error, "");
        EXPECT_EQ(meta.Source, c.source);
        EXPECT_EQ(meta.InvoiceNumber, "25442000000123456789");
        EXPECT_EQ(meta.TotalAmount, c.total);
        EXPECT_DOUBLE_EQ(meta.worth(), c.total);
        EXPECT_DOUBLE_EQ(meta.InvoiceAmount, c.total);
        EXPECT_EQ(meta.Mismatches, c.mismatches);
        // Whatever the amounts, the parties are the page's.
        EXPECT_EQ(meta.SellerName, "杭州庚辛网络科技有限公司");
        EXPECT_EQ(meta.BuyerTaxId, "91310000MA1FL0ABCD");
    }
}

SignatureCheck signatureOver(SignatureStatus status, std::vector<std::string> entries) {
    SignatureCheck check;
    check.status = status;
    check.coveredEntries = std::move(entries);
    return check;
}

// What a signature vouches for wins over what it does not.
TEST(OfdPrintedFields, SignedSourcesWin) {
    InvoicePrint edited;
    edited.exclTax = "18867.92";
    edited.tax = "1132.08";
    edited.total = "20000.00";
    const std::string attached = "25442000000123456789.xml";
    const std::string invoiceXml =
        "<EInvoice><Header><EIid>25442000000123456789</EIid></Header><EInvoiceData><BasicInformation>"
        "<TotalAmWithoutTax>10000.00</TotalAmWithoutTax><TotalTaxAm>600.00</TotalTaxAm>"
        "<TotalTax-includedAmount>10600.00</TotalTax-includedAmount><IssueTime>2025-06-05</IssueTime>"
        "</BasicInformation></EInvoiceData></EInvoice>";
    TempDir temp;
    // The code replaced after signing; the page as signed.
    OfdBuilder replacedCode = invoiceOfd({});
    withQR(replacedCode, digitalQR("10000.00"));
    const std::string codeReplaced = written(temp, "code", replacedCode);
    // The page edited after signing; the attached invoice file as signed.
    OfdBuilder editedPage = invoiceOfd(edited);
    editedPage.attachment(attached, invoiceXml);
    const std::string pageEdited = written(temp, "page", editedPage);

    const FieldMismatch codeAndPage{"totalAmount", {{"qr", "10000.00"}, {"text", "10600.00"}}};
    const FieldMismatch pageAndData{"totalAmount", {{"text", "20000.00"}, {"data", "10600.00"}}};
    struct Case {
        const char* name;
        const std::string& path;
        std::optional<SignatureCheck> signature;
        double total;
        const FieldMismatch& mismatch;
    };
    const Case cases[] = {
        {"signed page over an unsigned code", codeReplaced, signatureOver(SignatureStatus::Valid, {kPage, kTemplate}),
         10600, codeAndPage},
        {"entries named from the root, in another case", codeReplaced,
         signatureOver(SignatureStatus::Valid, {"/" + kPage, "doc_0/tpls/tpl_0/content.xml"}), 10600, codeAndPage},
        {"unsigned: the code", codeReplaced, std::nullopt, 10000, codeAndPage},
        {"a signature whose value fails vouches for nothing", codeReplaced,
         signatureOver(SignatureStatus::Invalid, {kPage, kTemplate}), 10000, codeAndPage},
        {"the page counts as signed only with its template", codeReplaced, signatureOver(SignatureStatus::Valid, {kPage}),
         10000, codeAndPage},
        {"the code's image signed, the page not", codeReplaced,
         signatureOver(SignatureStatus::Modified, {kQrImage, kTemplate}), 10000, codeAndPage},
        // A signature that found the page changed still vouches for the entries that match.
        {"signed attached data over the edited page", pageEdited,
         signatureOver(SignatureStatus::Modified, {kTemplate, "Doc_0/Attachs/" + attached}), 10600, pageAndData},
        {"unsigned: the page over the data", pageEdited, std::nullopt, 20000, pageAndData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = ofd::OfdDocument::open(c.path);
        ASSERT_TRUE(document) << document.error();
        SignatureReport report;
        if (c.signature) report.signatures.push_back(*c.signature);
        auto meta = extractQRFromOFD(**document, &report);
        ASSERT_TRUE(meta) << meta.error();
        EXPECT_EQ(meta->TotalAmount, c.total);
        EXPECT_DOUBLE_EQ(meta->worth(), c.total);
        EXPECT_FALSE(meta->Signatures) << "the caller keeps the report it gave";
        EXPECT_NE(std::find(meta->Mismatches.begin(), meta->Mismatches.end(), c.mismatch), meta->Mismatches.end());
    }
}

}  // namespace
}  // namespace xh
