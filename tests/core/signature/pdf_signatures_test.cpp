#include <gtest/gtest.h>

#include <functional>

#include "signature/pdf_signatures.h"
#include "support/pdf_builder.h"
#include "support/pdf_signer.h"
#include "support/test_pki.h"

namespace xh {
namespace {

using test::KeyKind;
using test::PdfSignOptions;
using test::SignedPdf;
using test::TestSigner;

const TestSigner& rsaSigner() {
    static const TestSigner signer = test::makeSigner(KeyKind::Rsa, "国家税务总局上海市税务局");
    return signer;
}
const TestSigner& sm2Signer() {
    static const TestSigner signer = test::makeSigner(KeyKind::Sm2, "国家税务总局北京市税务局");
    return signer;
}

const std::string& invoicePdf() {
    static const std::string pdf =
        test::PdfBuilder().page(595, 420, "No 12345678 Total 100.50").text(40, 300, 12, "电子发票（普通发票）").bytes();
    return pdf;
}

SignedPdf signedInvoice(PdfSignOptions options = {}) { return test::signPdf(invoicePdf(), rsaSigner(), options); }

std::string describe(const SignatureCheck& check) {
    return std::string(signatureStatusName(check.status)) + " [" + check.format + "] " + check.reason;
}

TEST(PdfSignaturesTest, EachFormatVerifiesWithSignerTimeAlgorithmAndCoverage) {
    struct Case {
        const char* subFilter;
        KeyKind kind;
        const char* digest;
        const char* algorithm;
    };
    const Case cases[] = {
        {"adbe.pkcs7.detached", KeyKind::Rsa, "SHA256", "RSA-SHA256"},
        {"adbe.pkcs7.detached", KeyKind::Sm2, "SM3", "SM2-SM3"},
        {"ETSI.CAdES.detached", KeyKind::Rsa, "SHA256", "RSA-SHA256"},
        {"adbe.pkcs7.sha1", KeyKind::Rsa, "SHA1", "RSA-SHA1"},
        {"adbe.x509.rsa_sha1", KeyKind::Rsa, "SHA1", "RSA-SHA1"},
    };
    for (const Case& c : cases) {
        PdfSignOptions options;
        options.subFilter = c.subFilter;
        options.digest = c.digest;
        // The x509 format carries no signing time of its own: /M is shown, in UTC+8.
        options.date = "D:20190508021112Z";
        const TestSigner& signer = c.kind == KeyKind::Rsa ? rsaSigner() : sm2Signer();
        SignatureReport report = verifyPdfSignatures(test::signPdf(invoicePdf(), signer, options).bytes);
        SCOPED_TRACE(std::string(c.subFilter) + " " + c.algorithm);
        ASSERT_EQ(report.signatures.size(), 1u);
        const SignatureCheck& check = report.signatures[0];
        EXPECT_EQ(check.status, SignatureStatus::Valid) << describe(check);
        EXPECT_EQ(check.format, c.subFilter);
        EXPECT_EQ(check.algorithm, c.algorithm);
        EXPECT_EQ(check.signer, c.kind == KeyKind::Rsa ? "国家税务总局上海市税务局" : "国家税务总局北京市税务局");
        EXPECT_EQ(check.signedAt, "2019-05-08 10:11:12");
        EXPECT_EQ(check.covers, "整个文件");
        EXPECT_EQ(check.reason, "");
    }
}

// Updates appended after signing, as later saves write them.
std::string appended(const SignedPdf& signedPdf, const std::function<std::vector<test::PdfObjectText>(
                                                      const test::PdfLayout&)>& objects,
                     const std::string& trailer = "") {
    return test::appendUpdate(signedPdf.bytes, objects(test::pdfLayout(signedPdf.bytes)), trailer);
}

std::string withEntry(std::string dict, const std::string& entry) { return dict.insert(dict.rfind(">>"), entry + " "), dict; }

TEST(PdfSignaturesTest, TamperingsGiveTheirVerdictAndSayWhy) {
    const SignedPdf base = signedInvoice();
    const std::size_t valueHexEnd = base.contentsBegin + 1 + 2 * base.valueSize;
    auto withOptions = [](const std::function<void(PdfSignOptions&)>& change) {
        PdfSignOptions options;
        change(options);
        return signedInvoice(options).bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        SignatureStatus status;
        const char* reasonPart;
    };
    std::string digitChanged = base.bytes;
    digitChanged[digitChanged.find("12345678")] = '7';
    std::string valueChanged = base.bytes;
    valueChanged[valueHexEnd - 6] = valueChanged[valueHexEnd - 6] == 'A' ? 'B' : 'A';

    const Case cases[] = {
        {"a digit of the page content", digitChanged, SignatureStatus::Modified, "摘要"},
        {"a byte of the signature value", valueChanged, SignatureStatus::Invalid, "公钥"},
        {"an update that redraws the page",
         appended(base, [](const test::PdfLayout& l) {
             return std::vector<test::PdfObjectText>{
                 {l.firstPageContents, test::streamBody("", "BT /F1 10 Tf 40 380 Td (No 12345678 Total 900.50) Tj ET")}};
         }),
         SignatureStatus::Modified, "第1页的页面内容"},
        {"an update that turns the page",
         appended(base, [](const test::PdfLayout& l) {
             return std::vector<test::PdfObjectText>{{l.firstPage, withEntry(l.firstPageBody, "/Rotate 90")}};
         }),
         SignatureStatus::Modified, "第1页的旋转"},
        {"an update that stamps an annotation",
         appended(base, [](const test::PdfLayout& l) {
             std::string page = l.firstPageBody;
             page.insert(page.find("/Annots [") + 9, std::to_string(l.nextObject) + " 0 R ");
             return std::vector<test::PdfObjectText>{
                 {l.nextObject, "<< /Type /Annot /Subtype /Stamp /Rect [100 100 200 200] /F 4 >>"},
                 {l.firstPage, page}};
         }),
         SignatureStatus::Modified, "第1页的批注"},
        {"an update that swaps a font",
         appended(base, [](const test::PdfLayout& l) {
             std::string page = l.firstPageBody;
             page.replace(page.find("/Resources"), 10, "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                                                       "/BaseFont /Courier >> >> >> /Unused");
             return std::vector<test::PdfObjectText>{{l.firstPage, page}};
         }),
         SignatureStatus::Modified, "第1页的资源"},
        {"an update that rewrites a font the unchanged page reaches through an unchanged font",
         appended(base, [&](const test::PdfLayout&) {
             for (const test::PdfObjectText& object : test::pdfObjects(base.bytes)) {
                 // The descendant of the page's indirect Type0 font (not the page, whose direct fonts say CIDFontType0).
                 if (object.body.find("/Subtype /CIDFontType2") == std::string::npos) continue;
                 std::string font = object.body;
                 font.replace(font.find("/DW 1000"), 8, "/DW 500");
                 return std::vector<test::PdfObjectText>{{object.number, font}};
             }
             return std::vector<test::PdfObjectText>{};
         }),
         SignatureStatus::Modified, "第1页的资源"},
        {"an update that changes only the document information",
         appended(base, [](const test::PdfLayout& l) {
             return std::vector<test::PdfObjectText>{{l.nextObject, "<< /Producer (Other) /ModDate (D:20200101) >>"}};
         }, "/Info " + std::to_string(test::pdfLayout(base.bytes).nextObject) + " 0 R"),
         SignatureStatus::Valid, "未改动页面内容"},
        {"an update that writes the page again unchanged",
         appended(base, [](const test::PdfLayout& l) {
             return std::vector<test::PdfObjectText>{{l.firstPage, l.firstPageBody},
                                                     {l.firstPageContents, test::streamBody("", l.firstPageContentData)}};
         }),
         SignatureStatus::Valid, "未改动页面内容"},
        {"an update that drops the form: the page's widget still holds the signature",
         appended(base, [](const test::PdfLayout& l) {
             std::string root = l.rootBody;
             root.replace(root.find("/AcroForm"), 9, "/Dropped");
             return std::vector<test::PdfObjectText>{{l.root, root}};
         }),
         SignatureStatus::Valid, "未改动页面内容"},
        {"ranges that do not start at 0",
         withOptions([](PdfSignOptions& o) { o.adjustRange = [](auto& r) { r[0] = 1, r[1] -= 1; }; }),
         SignatureStatus::Invalid, "文件开头"},
        {"ranges that leave more than the signature value out",
         withOptions([](PdfSignOptions& o) { o.adjustRange = [](auto& r) { r[1] -= 12; }; }),
         SignatureStatus::Invalid, "不是签名值"},
        {"a file cut short", base.bytes.substr(0, base.bytes.size() - 40), SignatureStatus::Modified, "截断"},
        {"a signature value cut short", withOptions([](PdfSignOptions& o) { o.cutValue = true; }),
         SignatureStatus::Invalid, "损坏"},
        {"a CMS without the signer's certificate",
         withOptions([](PdfSignOptions& o) { o.includeCertificate = false; }), SignatureStatus::Unsupported, "证书"},
        {"an x509 signature without /Cert",
         withOptions([](PdfSignOptions& o) {
             o.subFilter = "adbe.x509.rsa_sha1";
             o.digest = "SHA1";
             o.includeCertificate = false;
         }),
         SignatureStatus::Unsupported, "/Cert"},
        {"an unknown SubFilter", withOptions([](PdfSignOptions& o) { o.subFilter = "adbe.example.custom"; }),
         SignatureStatus::Unsupported, "adbe.example.custom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureReport report = verifyPdfSignatures(c.bytes);
        ASSERT_EQ(report.signatures.size(), 1u);
        const SignatureCheck& check = report.signatures[0];
        EXPECT_EQ(check.status, c.status) << describe(check);
        EXPECT_NE(check.reason.find(c.reasonPart), std::string::npos) << describe(check);
    }
}

TEST(PdfSignaturesTest, AfterAnUpdateCoversNamesTheSignedSave) {
    const SignedPdf base = signedInvoice();
    const std::string updated = appended(base, [](const test::PdfLayout& l) {
        return std::vector<test::PdfObjectText>{{l.nextObject, "<< /Producer (Other) >>"}};
    });
    SignatureCheck check = verifyPdfSignatures(updated).overall();
    EXPECT_EQ(check.covers, "第2次保存（共" + std::to_string(base.bytes.size()) + "字节，之后追加" +
                                std::to_string(updated.size() - base.bytes.size()) + "字节）");
}

TEST(PdfSignaturesTest, TwoSignaturesAreBothListedAndTheWorstDecides) {
    const SignedPdf first = signedInvoice();
    PdfSignOptions second;
    second.subFilter = "adbe.pkcs7.detached";
    second.digest = "SM3";
    second.fieldName = "Signature2";
    const SignedPdf both = test::signPdf(first.bytes, sm2Signer(), second);

    SignatureReport report = verifyPdfSignatures(both.bytes);
    ASSERT_EQ(report.signatures.size(), 2u);
    EXPECT_EQ(report.signatures[0].status, SignatureStatus::Valid) << describe(report.signatures[0]);
    EXPECT_EQ(report.signatures[0].algorithm, "RSA-SHA256");
    EXPECT_NE(report.signatures[0].reason.find("未改动页面内容"), std::string::npos);  // the second signature's update
    EXPECT_EQ(report.signatures[1].status, SignatureStatus::Valid) << describe(report.signatures[1]);
    EXPECT_EQ(report.signatures[1].algorithm, "SM2-SM3");
    EXPECT_EQ(report.signatures[1].covers, "整个文件");
    EXPECT_EQ(report.status(), SignatureStatus::Valid);

    std::string broken = both.bytes;
    const std::size_t at = both.contentsBegin + 2 * both.valueSize - 8;
    broken[at] = broken[at] == '0' ? '1' : '0';
    report = verifyPdfSignatures(broken);
    ASSERT_EQ(report.signatures.size(), 2u);
    EXPECT_EQ(report.signatures[0].status, SignatureStatus::Valid) << describe(report.signatures[0]);
    EXPECT_EQ(report.signatures[1].status, SignatureStatus::Invalid) << describe(report.signatures[1]);
    EXPECT_EQ(report.status(), SignatureStatus::Invalid);
    EXPECT_EQ(report.overall().algorithm, "SM2-SM3");
}

TEST(PdfSignaturesTest, UnsignedAndUnreadableFilesGiveAVerdictWithoutThrowing) {
    EXPECT_EQ(verifyPdfSignatures(invoicePdf()).status(), SignatureStatus::Unsigned);
    EXPECT_TRUE(verifyPdfSignatures(invoicePdf()).signatures.empty());
    EXPECT_EQ(verifyPdfSignatures("").status(), SignatureStatus::Unsigned);

    // A file no parser reads, that still speaks of a signature.
    SignatureReport garbage = verifyPdfSignatures("%PDF-1.7\n/ByteRange [0 1 2 3] garbage");
    EXPECT_NE(garbage.status(), SignatureStatus::Valid);
    for (const auto& check : garbage.signatures) EXPECT_FALSE(check.reason.empty());

    // Every prefix of a signed file: cut anywhere, none may throw or pass as valid and whole.
    const std::string signedBytes = signedInvoice().bytes;
    for (std::size_t cut = 0; cut < signedBytes.size(); cut += signedBytes.size() / 37 + 1) {
        SignatureReport report = verifyPdfSignatures(std::string_view(signedBytes).substr(0, cut));
        for (const auto& check : report.signatures) {
            EXPECT_FALSE(check.status == SignatureStatus::Valid && check.covers == "整个文件") << cut;
        }
    }
}

}  // namespace
}  // namespace xh
