#include <gtest/gtest.h>

#include <functional>

#include "base/base64.h"
#include "ofd/ofd_package.h"
#include "signature/ofd_signatures.h"
#include "signature/signature_crypto.h"
#include "support/ofd_builder.h"
#include "support/ofd_signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace xh {
namespace {

using test::OfdEntries;
using test::OfdSignatureKind;
using test::OfdSigningOptions;

const char* const kPage = "Doc_0/Pages/Page_0/Content.xml";
const char* const kSignatureXml = "Doc_0/Signs/Sign_0/Signature.xml";
const char* const kSignedValue = "Doc_0/Signs/Sign_0/SignedValue.dat";

OfdEntries invoiceEntries() {
    return test::OfdBuilder()
        .font("1", "宋体", "SimSun")
        .image("50", "qr.png", "\x89PNG\r\n\x1a\n not a real picture", "PNG")
        .page(test::layer(test::textObject("10", "10 10 60 6", "1", 3.5, test::textCode(0, 3, "合计 100.00"))))
        .customData("发票号码", "24112000000048542163")
        .entries();
}

SignatureReport verify(const OfdEntries& entries) {
    test::TempDir dir;
    const std::string path = dir.str() + "/signed.ofd";
    test::writeZip(path, entries);
    auto package = ofd::OfdPackage::open(path);
    EXPECT_TRUE(package.ok()) << package.error();
    if (!package) return {};
    return verifyOfdSignatures(**package);
}

void replaceOnce(std::string& bytes, const std::string& from, const std::string& to) {
    const auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
}

std::string sm3(const std::string& bytes) { return *sig::digest("SM3", bytes); }

class OfdSignaturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sm2_ = new test::TestSigner(test::makeSigner(test::KeyKind::Sm2, "测试签章人"));
        rsa_ = new test::TestSigner(test::makeSigner(test::KeyKind::Rsa, "测试签名人"));
    }
    static void TearDownTestSuite() {
        delete sm2_;
        delete rsa_;
    }
    static OfdEntries signedInvoice(const OfdSigningOptions& options = {}) {
        OfdEntries entries = invoiceEntries();
        test::signOfdEntries(entries, *sm2_, options);
        return entries;
    }
    static test::TestSigner* sm2_;
    static test::TestSigner* rsa_;
};
test::TestSigner* OfdSignaturesTest::sm2_ = nullptr;
test::TestSigner* OfdSignaturesTest::rsa_ = nullptr;

TEST_F(OfdSignaturesTest, AnUntouchedPackageVerifiesInEveryFormat) {
    struct Case {
        const char* name;
        OfdSigningOptions options;
        bool rsa;
        const char* format;
        const char* algorithm;
    };
    OfdSigningOptions v1, cms, cmsDigest, sha256, sha1Oid, noMethod;
    v1.kind = OfdSignatureKind::SesV1;
    cms.kind = cmsDigest.kind = OfdSignatureKind::Cms;
    cmsDigest.cmsOverDigest = true;
    sha256.checkMethod = "SHA-256";
    sha256.checkDigest = "SHA256";
    sha1Oid.checkMethod = "1.3.14.3.2.26";
    sha1Oid.checkDigest = "SHA1";
    noMethod.checkMethod = "";
    const Case cases[] = {
        {"SES v4, SM2", {}, false, "SES v4", "SM2-SM3"},
        {"SES v1, SM2", v1, false, "SES v1", "SM2-SM3"},
        {"SES v4, RSA", {}, true, "SES v4", "RSA-SHA256"},
        {"CMS over the file", cms, false, "CMS", "SM2-SM3"},
        {"CMS over its SM3 digest", cmsDigest, false, "CMS", "SM2-SM3"},
        {"SHA-256 references by name", sha256, false, "SES v4", "SM2-SM3"},
        {"SHA-1 references by OID", sha1Oid, false, "SES v4", "SM2-SM3"},
        {"no CheckMethod: SM3", noMethod, false, "SES v4", "SM2-SM3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfdEntries entries = invoiceEntries();
        test::signOfdEntries(entries, c.rsa ? *rsa_ : *sm2_, c.options);
        const SignatureReport report = verify(entries);
        ASSERT_EQ(report.signatures.size(), 1u);
        const SignatureCheck& check = report.signatures[0];
        EXPECT_EQ(check.status, SignatureStatus::Valid) << check.reason;
        EXPECT_EQ(check.format, c.format);
        EXPECT_EQ(check.algorithm, c.algorithm);
        EXPECT_EQ(check.signer, c.rsa ? "测试签名人" : "测试签章人");
        // 00:00 UTC is 08:00 in China.
        EXPECT_EQ(check.signedAt, "2020-01-01 08:00:00");
        EXPECT_EQ(check.covers.rfind(std::string(kPage) + " 等 5 个文件", 0), 0u) << check.covers;
        EXPECT_EQ(check.coveredEntries.size(), 5u);
        EXPECT_NE(std::find(check.coveredEntries.begin(), check.coveredEntries.end(), kPage),
                  check.coveredEntries.end());
    }
}

TEST_F(OfdSignaturesTest, TamperingGivesTheVerdictItDeserves) {
    struct Case {
        const char* name;
        OfdSigningOptions options;
        std::function<void(OfdEntries&)> tamper;
        SignatureStatus status;
        const char* reasonNames;  // a file the reason must name, or ""
    };
    OfdSigningOptions hmac, cms;
    hmac.checkMethod = "HMAC-SM3";
    cms.kind = OfdSignatureKind::Cms;
    const auto changePage = [](OfdEntries& e) { replaceOnce(test::entryBytes(e, kPage), "100.00", "900.00"); };
    // The forger changes the page and writes its new digest into Signature.xml.
    const auto rewriteReference = [&](OfdEntries& e) {
        const std::string before = sm3(test::entryBytes(e, kPage));
        changePage(e);
        replaceOnce(test::entryBytes(e, kSignatureXml), base64Encode(before), base64Encode(sm3(test::entryBytes(e, kPage))));
    };
    const Case cases[] = {
        {"a digit of the page", {}, changePage, SignatureStatus::Modified, kPage},
        {"a digit of the page, CMS", cms, changePage, SignatureStatus::Modified, kPage},
        {"one byte of the signature value", {},
         [](OfdEntries& e) { test::entryBytes(e, kSignedValue).back() ^= 0x01; }, SignatureStatus::Invalid, ""},
        {"one byte of the signature value, CMS", cms,
         [](OfdEntries& e) {
             std::string& value = test::entryBytes(e, kSignedValue);
             value[value.size() - 3] ^= 0x01;
         },
         SignatureStatus::Invalid, ""},
        {"the page with its reference rewritten", {}, rewriteReference, SignatureStatus::Modified, kSignatureXml},
        {"the page with its reference rewritten, CMS", cms, rewriteReference, SignatureStatus::Modified, kSignatureXml},
        {"reference and the signed hash of Signature.xml rewritten", {},
         [&](OfdEntries& e) {
             const std::string before = sm3(test::entryBytes(e, kSignatureXml));
             rewriteReference(e);
             replaceOnce(test::entryBytes(e, kSignedValue), before, sm3(test::entryBytes(e, kSignatureXml)));
         },
         SignatureStatus::Invalid, ""},
        {"OFD.xml, which no signature covers", {},
         [](OfdEntries& e) { replaceOnce(test::entryBytes(e, "OFD.xml"), "24112000000048542163", "99999999999999999999"); },
         SignatureStatus::Valid, ""},
        {"a signed file taken out", {},
         [](OfdEntries& e) {
             e.erase(std::find_if(e.begin(), e.end(), [](const auto& x) { return x.first == "Doc_0/Res/qr.png"; }));
         },
         SignatureStatus::Modified, "Doc_0/Res/qr.png"},
        {"the signature value cut in half", {},
         [](OfdEntries& e) {
             std::string& value = test::entryBytes(e, kSignedValue);
             value.resize(value.size() / 2);
         },
         SignatureStatus::Invalid, ""},
        {"the signature value file gone", {},
         [](OfdEntries& e) {
             e.erase(std::find_if(e.begin(), e.end(), [](const auto& x) { return x.first == kSignedValue; }));
         },
         SignatureStatus::Invalid, ""},
        {"a keyed CheckMethod", hmac, [](OfdEntries&) {}, SignatureStatus::Unsupported, ""},
        {"Signature.xml that is not XML", {},
         [](OfdEntries& e) { test::entryBytes(e, kSignatureXml) = "<ofd:Signature><ofd:Signed"; },
         SignatureStatus::Invalid, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfdEntries entries = signedInvoice(c.options);
        c.tamper(entries);
        const SignatureReport report = verify(entries);
        ASSERT_EQ(report.signatures.size(), 1u);
        const SignatureCheck& check = report.signatures[0];
        EXPECT_EQ(check.status, c.status) << check.reason;
        EXPECT_NE(check.reason.find(c.reasonNames), std::string::npos) << check.reason;
        if (c.status != SignatureStatus::Valid) {
            EXPECT_FALSE(check.reason.empty());
        }
    }
}

TEST_F(OfdSignaturesTest, OnlyFilesWhoseDigestsMatchASignedListCountAsCovered) {
    OfdEntries entries = signedInvoice();
    replaceOnce(test::entryBytes(entries, kPage), "100.00", "900.00");
    auto modified = verify(entries).signatures.at(0);
    EXPECT_EQ(modified.coveredEntries.size(), 4u);
    EXPECT_EQ(std::find(modified.coveredEntries.begin(), modified.coveredEntries.end(), kPage),
              modified.coveredEntries.end());

    // A signature value that fails vouches for none of the digests it lists.
    entries = signedInvoice();
    test::entryBytes(entries, kSignedValue).back() ^= 0x01;
    EXPECT_TRUE(verify(entries).signatures.at(0).coveredEntries.empty());
}

TEST_F(OfdSignaturesTest, EverySignatureIsListedAndTheWorstDecides) {
    OfdEntries entries = invoiceEntries();
    OfdSigningOptions cms;
    cms.kind = OfdSignatureKind::Cms;
    test::signOfdEntries(entries, *sm2_);
    test::signOfdEntries(entries, *sm2_, cms);
    ASSERT_EQ(verify(entries).status(), SignatureStatus::Valid);

    test::entryBytes(entries, "Doc_0/Signs/Sign_1/SignedValue.dat").back() ^= 0x01;
    const SignatureReport report = verify(entries);
    ASSERT_EQ(report.signatures.size(), 2u);
    EXPECT_EQ(report.signatures[0].status, SignatureStatus::Valid);
    EXPECT_EQ(report.signatures[1].status, SignatureStatus::Invalid);
    EXPECT_EQ(report.status(), SignatureStatus::Invalid);
}

TEST_F(OfdSignaturesTest, APackageWithoutSignaturesIsUnsigned) {
    EXPECT_TRUE(verify(invoiceEntries()).signatures.empty());
    // OFD.xml naming a list the package lacks signs nothing either.
    OfdEntries entries = signedInvoice();
    entries.erase(std::find_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.first == "Doc_0/Signs/Signatures.xml"; }));
    EXPECT_EQ(verify(entries).status(), SignatureStatus::Unsigned);
}

}  // namespace
}  // namespace xh
