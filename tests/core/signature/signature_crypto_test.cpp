#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "signature/der_reader.h"
#include "signature/signature_crypto.h"
#include "support/test_pki.h"

namespace xh::sig {
namespace {

using test::KeyKind;
using test::TestSigner;

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

const TestSigner& signerOf(KeyKind kind) {
    static const TestSigner rsa = test::makeSigner(KeyKind::Rsa, "张三");
    static const TestSigner sm2 = test::makeSigner(KeyKind::Sm2, "国家税务总局");
    return kind == KeyKind::Rsa ? rsa : sm2;
}

TEST(SignatureDigestTest, KnownVectorsByNameAndOid) {
    struct Case {
        const char* algorithm;
        const char* expected;
    };
    const Case cases[] = {
        {"SM3", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"1.2.156.10197.1.401", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        {"sha-1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"1.3.14.3.2.26", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"2.16.840.1.101.3.4.2.1", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) {
        auto value = digest(c.algorithm, "abc");
        ASSERT_TRUE(value.has_value()) << c.algorithm;
        EXPECT_EQ(hex(*value), c.expected) << c.algorithm;
    }
    EXPECT_FALSE(digest("WHIRLPOOL", "abc").has_value());
    EXPECT_FALSE(digest("1.2.3.4", "abc").has_value());
    EXPECT_EQ(digestNameOf("1.2.840.113549.1.1.11"), "SHA256");  // sha256WithRSAEncryption names its digest
    EXPECT_EQ(digestNameOf("1.2.156.10197.1.501"), "SM3");       // SM2-with-SM3
}

TEST(SignatureVerifyTest, GoodValuesVerifyAndAnyChangeFails) {
    for (KeyKind kind : {KeyKind::Rsa, KeyKind::Sm2}) {
        const TestSigner& signer = signerOf(kind);
        const char* digestName = kind == KeyKind::Rsa ? "SHA256" : "SM3";
        Certificate cert = parseCertificate(signer.certificateDer);
        ASSERT_TRUE(cert);
        const std::string data = "发票号码 12345678 价税合计 100.50";
        std::string value = test::signRaw(signer, digestName, data);
        SCOPED_TRACE(algorithmName(cert.get(), digestName));

        EXPECT_EQ(verifySignature(cert.get(), digestName, data, value), Verify::Good);
        EXPECT_EQ(verifySignature(cert.get(), digestName, data + " ", value), Verify::Bad);
        std::string flipped = value;
        flipped[flipped.size() / 2] ^= 0x01;
        EXPECT_EQ(verifySignature(cert.get(), digestName, data, flipped), Verify::Bad);
        // A value made with one digest does not pass as another's; SM2 goes with SM3 only.
        EXPECT_EQ(verifySignature(cert.get(), kind == KeyKind::Rsa ? "SHA1" : "SHA256", data, value),
                  kind == KeyKind::Rsa ? Verify::Bad : Verify::Unsupported);
    }
}

TEST(SignatureVerifyTest, Sm2UsesTheDefaultIdAndAcceptsBareRAndS) {
    const TestSigner& signer = signerOf(KeyKind::Sm2);
    Certificate cert = parseCertificate(signer.certificateDer);
    const std::string data = "OFD Signature.xml";
    const std::string value = test::signRaw(signer, "SM3", data);
    // DER SEQUENCE { INTEGER r, INTEGER s } -> the 64 bytes r || s.
    DerElement sequence, r, s;
    ASSERT_TRUE(readDerElement(value, sequence));
    DerReader fields(sequence.content);
    ASSERT_TRUE(fields.next(r) && fields.next(s));
    auto fixed32 = [](std::string_view integer) {
        std::string bytes(integer);
        while (bytes.size() > 32 && bytes.front() == '\0') bytes.erase(bytes.begin());
        return std::string(32 - bytes.size(), '\0') + bytes;
    };
    EXPECT_EQ(verifySignature(cert.get(), "SM3", data, fixed32(r.content) + fixed32(s.content)), Verify::Good);
    EXPECT_EQ(algorithmName(cert.get(), "1.2.156.10197.1.401"), "SM2-SM3");
}

TEST(SignatureVerifyTest, UnknownDigestOrNoCertificateIsUnsupportedWithAReason) {
    Certificate cert = parseCertificate(signerOf(KeyKind::Rsa).certificateDer);
    std::string why;
    EXPECT_EQ(verifySignature(cert.get(), "1.2.3.4", "data", "sig", &why), Verify::Unsupported);
    EXPECT_NE(why.find("1.2.3.4"), std::string::npos);
    why.clear();
    EXPECT_EQ(verifySignature(nullptr, "SHA256", "data", "sig", &why), Verify::Unsupported);
    EXPECT_FALSE(why.empty());
}

TEST(SignatureCertificateTest, SignerIsTheCommonNameElseTheOrganisation) {
    Certificate named = parseCertificate(signerOf(KeyKind::Sm2).certificateDer);
    EXPECT_EQ(certificateSigner(named.get()), "国家税务总局");
    Certificate unnamed = parseCertificate(test::makeSigner(KeyKind::Sm2, "").certificateDer);
    EXPECT_EQ(certificateSigner(unnamed.get()), "测试单位");
    // Garbage and a truncated certificate are no certificate.
    EXPECT_FALSE(parseCertificate("not a certificate"));
    const std::string& der = signerOf(KeyKind::Rsa).certificateDer;
    EXPECT_FALSE(parseCertificate(std::string_view(der).substr(0, der.size() - 1)));
}

TEST(DerReaderTest, ReadsBoundedElementsAndRefusesLengthsBeyondTheBytes) {
    const std::string oid = encodeOid("1.2.156.10197.1.301.1");
    DerElement element;
    ASSERT_TRUE(readDerElement(oid, element));
    EXPECT_EQ(element.tag, der::kOid);
    EXPECT_EQ(oidText(element.content), "1.2.156.10197.1.301.1");

    const std::string big(300, 'x');
    const std::string sequence = derEncode(der::kSequence, derEncode(der::kOctetString, big) + oid);
    ASSERT_TRUE(readDerElement(sequence, element));
    DerReader fields(element.content);
    DerElement octets, second, none;
    EXPECT_TRUE(fields.nextIf(der::kOctetString, octets));
    EXPECT_EQ(octets.content, big);
    EXPECT_FALSE(fields.nextIf(der::kInteger, second));  // not consumed ...
    EXPECT_TRUE(fields.next(second));                      // ... so still there
    EXPECT_FALSE(fields.next(none));
    EXPECT_FALSE(fields.failed());

    for (const std::string& bad : {std::string("\x30\x05\x01\x02", 4), std::string("\x30\x80\x00\x00", 4),
                                  std::string("\x30\x85\x01\x00\x00\x00\x00", 7), std::string("\x1f\x01\x00", 3)}) {
        DerReader reader(bad);
        EXPECT_FALSE(reader.next(element));
        EXPECT_TRUE(reader.failed());
    }
    EXPECT_EQ(oidText(std::string("\x2a\x86", 2)), "");  // ends inside an arc
}

}  // namespace
}  // namespace xh::sig
