#pragma once
// Keys and certificates made at test time, and the signatures the signed
// fixtures need: no key or certificate is ever stored in the repository.
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace xh::test {

enum class KeyKind { Rsa, Sm2 };

struct TestSigner {
    KeyKind kind = KeyKind::Rsa;
    std::shared_ptr<EVP_PKEY> key;
    std::string certificateDer;  // self-signed X.509, subject CN = the given name (UTF-8), O = "测试单位"
};

// A fresh key (RSA 2048 or SM2) and its self-signed certificate (signed with
// SHA-256 or SM3 respectively).
TestSigner makeSigner(KeyKind kind, const std::string& commonName);

// The raw signature over `data` hashed with `digest` ("SHA1", "SHA256",
// "SM3"): RSA PKCS#1 v1.5, SM2 DER (r, s) with the default user ID.
std::string signRaw(const TestSigner& signer, std::string_view digest, std::string_view data);

// A detached CMS SignedData (DER ContentInfo) over `content`, with signed
// attributes (contentType, messageDigest, signingTime = `signingTime`
// "YYYYMMDDHHMMSSZ") and the signer's certificate.
std::string signCmsDetached(const TestSigner& signer, std::string_view digest, std::string_view content,
                            const std::string& signingTime = "20190508021112Z");

// The variants of that structure that signed files carry, and damaged ones.
struct CmsOptions {
    std::string signingTime = "20190508021112Z";
    bool encapsulate = false;         // the content inside the structure (as adbe.pkcs7.sha1 does)
    bool includeCertificate = true;   // false: a structure whose signer certificate is missing
    bool gbObjectIds = false;         // GB/T 35275's content types instead of PKCS#7's
    std::string digestOid;            // overrides the digest algorithm's OID ("" keeps it)
};
std::string signCms(const TestSigner& signer, std::string_view digest, std::string_view content,
                    const CmsOptions& options);

}  // namespace xh::test
