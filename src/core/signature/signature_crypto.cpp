#include "signature/signature_crypto.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace xh::sig {
namespace {

// The standard default signer ID of SM2 signatures (GB/T 32918, GM/T 0009).
constexpr char kSm2DefaultId[] = "1234567812345678";

struct DigestName {
    const char* name;      // as OpenSSL fetches it
    const char* oids[3];   // the digest's own OID, then signature OIDs that name it
};

constexpr DigestName kDigests[] = {
    {"SM3", {"1.2.156.10197.1.401", "1.2.156.10197.1.501", "1.2.156.10197.1.401.1"}},
    {"SHA1", {"1.3.14.3.2.26", "1.2.840.113549.1.1.5", "1.2.840.10045.4.1"}},
    {"SHA256", {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11", "1.2.840.10045.4.3.2"}},
    {"SHA384", {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12", "1.2.840.10045.4.3.3"}},
    {"SHA512", {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13", "1.2.840.10045.4.3.4"}},
    {"MD5", {"1.2.840.113549.2.5", "1.2.840.113549.1.1.4", nullptr}},
};

std::string normalised(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '-' || c == '_' || c == ' ') continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Md = std::unique_ptr<EVP_MD, MdFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

enum class KeyType { Rsa, Sm2, Ecdsa, Other };

bool ecGroupIsSm2(EVP_PKEY* key) {
    char group[64] = {0};
    size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
           std::string_view(group, length) == "SM2";
}

KeyType keyType(EVP_PKEY* key) {
    if (key == nullptr) return KeyType::Other;
    if (EVP_PKEY_is_a(key, "RSA")) return KeyType::Rsa;
    if (EVP_PKEY_is_a(key, "SM2")) return KeyType::Sm2;
    if (EVP_PKEY_is_a(key, "EC")) return ecGroupIsSm2(key) ? KeyType::Sm2 : KeyType::Ecdsa;
    return KeyType::Other;
}

// An EC key on the SM2 curve as an SM2 key: OpenSSL signs and verifies
// with the SM2 scheme only for keys of that type.
Pkey asSm2Key(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "SM2")) {
        EVP_PKEY_up_ref(key);
        return Pkey(key);
    }
    unsigned char point[160];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1) return nullptr;
    char group[] = "SM2";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, length),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* out = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return Pkey(out);
}

// SM2 and ECDSA values are DER (r, s); some producers store the bare 64
// bytes r || s of a 256-bit curve instead.
std::string derSignatureValue(std::string_view signature) {
    if (signature.size() != 64 || static_cast<unsigned char>(signature[0]) == 0x30) return std::string(signature);
    ECDSA_SIG* value = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
    std::string out(signature);
    if (value != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(value, r, s) == 1) {
        r = s = nullptr;
        unsigned char* der = nullptr;
        int length = i2d_ECDSA_SIG(value, &der);
        if (length > 0) out.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(value);
    return out;
}

std::string asn1Utf8(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return "";
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return out;
}

std::string nameEntry(const X509_NAME* name, int nid) {
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return "";
    return asn1Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

}  // namespace

Certificate parseCertificate(std::string_view der) {
    if (der.empty() || der.size() > 1024 * 1024) return nullptr;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
    if (cert == nullptr) return nullptr;
    return Certificate(cert, X509_free);
}

std::string certificateSigner(const X509* cert) {
    if (cert == nullptr) return "";
    const X509_NAME* subject = X509_get_subject_name(cert);
    if (subject == nullptr) return "";
    std::string name = nameEntry(subject, NID_commonName);
    if (name.empty()) name = nameEntry(subject, NID_organizationName);
    if (!name.empty()) return name;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) return "";
    X509_NAME_print_ex(bio, subject, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string out = length > 0 ? std::string(data, static_cast<std::size_t>(length)) : "";
    BIO_free(bio);
    return out;
}

std::string digestNameOf(std::string_view nameOrOid) {
    const std::string wanted = normalised(nameOrOid);
    for (const DigestName& digest : kDigests) {
        if (wanted == digest.name) return digest.name;
        for (const char* oid : digest.oids) {
            if (oid != nullptr && nameOrOid == oid) return digest.name;
        }
    }
    return "";
}

std::optional<std::string> digest(std::string_view algorithm, std::string_view data) {
    const std::string name = digestNameOf(algorithm);
    if (name.empty()) return std::nullopt;
    Md md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    if (!md) return std::nullopt;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out, &length, md.get(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), length);
}

Verify verifySignature(const X509* cert, std::string_view digestAlgorithm, std::string_view data,
                       std::string_view signature, std::string* why) {
    auto unsupported = [&](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return Verify::Unsupported;
    };
    if (cert == nullptr) return unsupported("没有签名者的证书");
    const std::string name = digestNameOf(digestAlgorithm);
    if (name.empty()) return unsupported("不支持的摘要算法 " + std::string(digestAlgorithm));
    Md md(EVP_MD_fetch(nullptr, name.c_str(), nullptr));
    if (!md) return unsupported("本机的 OpenSSL 不提供摘要算法 " + name);
    EVP_PKEY* certKey = X509_get0_pubkey(cert);
    const KeyType type = keyType(certKey);
    if (type == KeyType::Other) return unsupported("不支持的证书公钥类型");

    Pkey key;
    std::string value(signature);
    if (type == KeyType::Sm2) {
        key = asSm2Key(certKey);
        if (!key) return unsupported("无法读取证书中的 SM2 公钥");
    } else {
        EVP_PKEY_up_ref(certKey);
        key.reset(certKey);
    }
    if (type != KeyType::Rsa) value = derSignatureValue(signature);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    if (!ctx) return unsupported("OpenSSL 出错");
    if (type == KeyType::Sm2) {
        pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr);
        if (pctx == nullptr || EVP_PKEY_CTX_set1_id(pctx, kSm2DefaultId, std::strlen(kSm2DefaultId)) != 1) {
            EVP_PKEY_CTX_free(pctx);
            return unsupported("OpenSSL 出错 (SM2)");
        }
        EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx);
    }
    // EVP_MD_CTX_set_pkey_ctx leaves the caller owning pctx.
    auto releasePkeyCtx = [&] {
        if (pctx == nullptr) return;
        EVP_MD_CTX_set_pkey_ctx(ctx.get(), nullptr);
        EVP_PKEY_CTX_free(pctx);
    };
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md.get(), nullptr, key.get()) != 1) {
        releasePkeyCtx();
        return unsupported("证书公钥不能与摘要算法 " + name + " 一起使用");
    }
    int result = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(value.data()), value.size(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
    releasePkeyCtx();
    return result == 1 ? Verify::Good : Verify::Bad;
}

std::string algorithmName(const X509* cert, std::string_view digestAlgorithm) {
    std::string digestName = digestNameOf(digestAlgorithm);
    if (digestName.empty()) digestName = std::string(digestAlgorithm);
    const char* key = "?";
    switch (keyType(cert != nullptr ? X509_get0_pubkey(cert) : nullptr)) {
        case KeyType::Rsa: key = "RSA"; break;
        case KeyType::Sm2: key = "SM2"; break;
        case KeyType::Ecdsa: key = "ECDSA"; break;
        case KeyType::Other: break;
    }
    return std::string(key) + "-" + digestName;
}

}  // namespace xh::sig
