#include "support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "signature/der_reader.h"
#include "signature/signature_crypto.h"

// The CMS structure is written by hand here rather than with OpenSSL's CMS
// signing, which in OpenSSL 3.0 does not sign with SM2: the verifier under
// test then never meets its own library's encoder.

namespace xh::test {
namespace {

using sig::derEncode;
using sig::encodeOid;
namespace der = sig::der;

constexpr char kSm2DefaultId[] = "1234567812345678";

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test_pki: ") + what);
}

const EVP_MD* mdOf(std::string_view digest) {
    const std::string name = sig::digestNameOf(digest);
    if (name == "SM3") return EVP_sm3();
    if (name == "SHA1") return EVP_sha1();
    if (name == "SHA256") return EVP_sha256();
    if (name == "SHA384") return EVP_sha384();
    if (name == "SHA512") return EVP_sha512();
    throw std::runtime_error("test_pki: unknown digest " + std::string(digest));
}

// A signing context with the SM2 default ID set where the key is SM2.
struct SignContext {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pkey = nullptr;
    SignContext(const TestSigner& signer, std::string_view digest) {
        check(md != nullptr, "EVP_MD_CTX_new");
        if (signer.kind == KeyKind::Sm2) {
            pkey = EVP_PKEY_CTX_new_from_pkey(nullptr, signer.key.get(), nullptr);
            check(pkey != nullptr && EVP_PKEY_CTX_set1_id(pkey, kSm2DefaultId, std::strlen(kSm2DefaultId)) == 1,
                  "SM2 id");
            EVP_MD_CTX_set_pkey_ctx(md, pkey);
        }
        check(EVP_DigestSignInit(md, nullptr, mdOf(digest), nullptr, signer.key.get()) == 1, "DigestSignInit");
    }
    ~SignContext() {
        if (pkey != nullptr) {
            EVP_MD_CTX_set_pkey_ctx(md, nullptr);
            EVP_PKEY_CTX_free(pkey);
        }
        EVP_MD_CTX_free(md);
    }
};

std::string digestOid(std::string_view digest) {
    const std::string name = sig::digestNameOf(digest);
    if (name == "SM3") return "1.2.156.10197.1.401";
    if (name == "SHA1") return "1.3.14.3.2.26";
    if (name == "SHA256") return "2.16.840.1.101.3.4.2.1";
    if (name == "SHA384") return "2.16.840.1.101.3.4.2.2";
    return "2.16.840.1.101.3.4.2.3";
}

std::string algorithmId(const std::string& oid, bool nullParameters) {
    return derEncode(der::kSequence, encodeOid(oid) + (nullParameters ? std::string("\x05\x00", 2) : ""));
}

std::string attribute(const std::string& oid, const std::string& value) {
    return derEncode(der::kSequence, encodeOid(oid) + derEncode(der::kSet, value));
}

template <typename T, typename Encode>
std::string encoded(T* value, Encode encode) {
    unsigned char* out = nullptr;
    int length = encode(value, &out);
    check(length > 0, "i2d");
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return bytes;
}

}  // namespace

TestSigner makeSigner(KeyKind kind, const std::string& commonName) {
    TestSigner signer;
    signer.kind = kind;
    EVP_PKEY* key = kind == KeyKind::Rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                                         : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    check(key != nullptr, "keygen");
    signer.key.reset(key, EVP_PKEY_free);

    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    check(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365 * 10);
    X509_NAME* name = X509_get_subject_name(cert.get());
    auto add = [&](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    };
    if (!commonName.empty()) add("CN", commonName);
    add("O", "测试单位");
    X509_set_issuer_name(cert.get(), name);
    check(X509_set_pubkey(cert.get(), key) == 1, "set_pubkey");
    {
        SignContext ctx(signer, kind == KeyKind::Rsa ? "SHA256" : "SM3");
        check(X509_sign_ctx(cert.get(), ctx.md) > 0, "X509_sign_ctx");
    }
    signer.certificateDer = encoded(cert.get(), i2d_X509);
    return signer;
}

std::string signRaw(const TestSigner& signer, std::string_view digest, std::string_view data) {
    SignContext ctx(signer, digest);
    size_t length = 0;
    check(EVP_DigestSign(ctx.md, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
          "DigestSign size");
    std::string out(length, '\0');
    check(EVP_DigestSign(ctx.md, reinterpret_cast<unsigned char*>(out.data()), &length,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1,
          "DigestSign");
    out.resize(length);
    return out;
}

std::string signCmsDetached(const TestSigner& signer, std::string_view digest, std::string_view content,
                            const std::string& signingTime) {
    CmsOptions options;
    options.signingTime = signingTime;
    return signCms(signer, digest, content, options);
}

std::string signCms(const TestSigner& signer, std::string_view digest, std::string_view content,
                    const CmsOptions& options) {
    const std::string& signingTime = options.signingTime;
    const std::string dataType = options.gbObjectIds ? "1.2.156.10197.6.1.4.2.1" : "1.2.840.113549.1.7.1";
    const std::string signedDataType = options.gbObjectIds ? "1.2.156.10197.6.1.4.2.2" : "1.2.840.113549.1.7.2";
    auto messageDigest = sig::digest(digest, content);
    check(messageDigest.has_value(), "digest");
    // RFC 5652: UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
    const bool utc = signingTime.size() == 15 && signingTime.compare(0, 4, "1950") >= 0 &&
                     signingTime.compare(0, 4, "2050") < 0;
    const std::string time = derEncode(utc ? der::kUtcTime : der::kGeneralizedTime,
                                       utc ? signingTime.substr(2) : signingTime);
    std::vector<std::string> attributes = {
        attribute("1.2.840.113549.1.9.3", encodeOid(dataType)),
        attribute("1.2.840.113549.1.9.5", time),
        attribute("1.2.840.113549.1.9.4", derEncode(der::kOctetString, *messageDigest)),
    };
    std::sort(attributes.begin(), attributes.end());  // DER orders a SET OF by its encodings
    std::string attributeBytes;
    for (const std::string& a : attributes) attributeBytes += a;
    const std::string signature = signRaw(signer, digest, derEncode(der::kSet, attributeBytes));

    const unsigned char* at = reinterpret_cast<const unsigned char*>(signer.certificateDer.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &at, static_cast<long>(signer.certificateDer.size())), X509_free);
    check(cert != nullptr, "certificate");
    const std::string issuerAndSerial =
        derEncode(der::kSequence, encoded(X509_get_issuer_name(cert.get()), i2d_X509_NAME) +
                                      encoded(X509_get_serialNumber(cert.get()), i2d_ASN1_INTEGER));
    const bool rsa = signer.kind == KeyKind::Rsa;
    const std::string encapsulated =
        options.encapsulate ? derEncode(der::context(0), derEncode(der::kOctetString, content)) : "";
    const std::string digestAlgorithm =
        algorithmId(options.digestOid.empty() ? digestOid(digest) : options.digestOid, rsa);
    const std::string signerInfo = derEncode(
        der::kSequence, derEncode(der::kInteger, std::string(1, '\x01')) + issuerAndSerial + digestAlgorithm +
                            derEncode(der::context(0), attributeBytes) +
                            algorithmId(rsa ? "1.2.840.113549.1.1.1" : "1.2.156.10197.1.301.1", rsa) +
                            derEncode(der::kOctetString, signature));
    const std::string signedData = derEncode(
        der::kSequence, derEncode(der::kInteger, std::string(1, '\x01')) + derEncode(der::kSet, digestAlgorithm) +
                            derEncode(der::kSequence, encodeOid(dataType) + encapsulated) +
                            (options.includeCertificate ? derEncode(der::context(0), signer.certificateDer) : "") +
                            derEncode(der::kSet, signerInfo));
    return derEncode(der::kSequence, encodeOid(signedDataType) + derEncode(der::context(0), signedData));
}

}  // namespace xh::test
