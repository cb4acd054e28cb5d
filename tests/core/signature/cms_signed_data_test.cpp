#include <gtest/gtest.h>

#include "signature/cms_signed_data.h"
#include "signature/signature_crypto.h"
#include "support/test_pki.h"

namespace xh::sig {
namespace {

using test::CmsOptions;
using test::KeyKind;
using test::TestSigner;

const TestSigner& signerOf(KeyKind kind) {
    static const TestSigner rsa = test::makeSigner(KeyKind::Rsa, "张三");
    static const TestSigner sm2 = test::makeSigner(KeyKind::Sm2, "国家税务总局");
    return kind == KeyKind::Rsa ? rsa : sm2;
}

const std::string kContent = "%PDF-1.7 the bytes the signature covers";

TEST(CmsSignedDataTest, ValidSignaturesReportSignerTimeAndAlgorithm) {
    struct Case {
        KeyKind kind;
        const char* digest;
        const char* algorithm;
        bool gbObjectIds;
    };
    for (const Case& c : {Case{KeyKind::Rsa, "SHA256", "RSA-SHA256", false}, Case{KeyKind::Rsa, "SHA1", "RSA-SHA1", false},
                          Case{KeyKind::Sm2, "SM3", "SM2-SM3", false}, Case{KeyKind::Sm2, "SM3", "SM2-SM3", true}}) {
        CmsOptions options;
        options.gbObjectIds = c.gbObjectIds;
        // A PDF's /Contents is the structure followed by zero padding.
        const std::string der = test::signCms(signerOf(c.kind), c.digest, kContent, options) + std::string(64, '\0');
        CmsVerification result = verifyCmsSignedData(der, kContent);
        SCOPED_TRACE(std::string(c.algorithm) + (c.gbObjectIds ? " GB/T 35275" : ""));
        EXPECT_EQ(result.status, SignatureStatus::Valid) << result.reason;
        EXPECT_EQ(result.algorithm, c.algorithm);
        EXPECT_EQ(result.signer, c.kind == KeyKind::Rsa ? "张三" : "国家税务总局");
        EXPECT_EQ(result.signedAt, "2019-05-08 10:11:12");  // 02:11:12 UTC
    }
}

TEST(CmsSignedDataTest, ChangedContentIsModifiedAndChangedValueIsInvalid) {
    for (KeyKind kind : {KeyKind::Rsa, KeyKind::Sm2}) {
        const char* digestName = kind == KeyKind::Rsa ? "SHA256" : "SM3";
        const std::string der = test::signCmsDetached(signerOf(kind), digestName, kContent);
        std::string changed = kContent;
        changed[5] = '2';
        EXPECT_EQ(verifyCmsSignedData(der, changed).status, SignatureStatus::Modified);
        // The signature value is the last element of the structure.
        std::string flipped = der;
        flipped[flipped.size() - 3] ^= 0x01;
        CmsVerification result = verifyCmsSignedData(flipped, kContent);
        EXPECT_EQ(result.status, SignatureStatus::Invalid);
        EXPECT_FALSE(result.reason.empty());
    }
}

TEST(CmsSignedDataTest, EncapsulatedContentMustBeTheExpectedOne) {
    CmsOptions options;
    options.encapsulate = true;
    const std::string rangesDigest = *digest("SHA1", kContent);
    const std::string der = test::signCms(signerOf(KeyKind::Rsa), "SHA1", rangesDigest, options);
    EXPECT_EQ(verifyCmsSignedData(der, rangesDigest).status, SignatureStatus::Valid);
    EXPECT_EQ(verifyCmsSignedData(der, *digest("SHA1", kContent + "x")).status, SignatureStatus::Modified);
}

TEST(CmsSignedDataTest, WhatCannotBeCheckedIsUnsupportedWithTheReason) {
    CmsOptions noCertificate;
    noCertificate.includeCertificate = false;
    CmsOptions oddDigest;
    oddDigest.digestOid = "1.2.3.4.5";
    struct Case {
        std::string der;
        const char* reasonPart;
    };
    const Case cases[] = {
        {test::signCms(signerOf(KeyKind::Sm2), "SM3", kContent, noCertificate), "证书"},
        {test::signCms(signerOf(KeyKind::Rsa), "SHA256", kContent, oddDigest), "1.2.3.4.5"},
        {"garbage", "CMS"},
        {"", "空"},
    };
    for (const Case& c : cases) {
        CmsVerification result = verifyCmsSignedData(c.der, kContent);
        EXPECT_EQ(result.status, SignatureStatus::Unsupported) << c.reasonPart;
        EXPECT_NE(result.reason.find(c.reasonPart), std::string::npos) << result.reason;
    }
}

}  // namespace
}  // namespace xh::sig
