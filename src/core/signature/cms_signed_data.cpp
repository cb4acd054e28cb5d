#include "signature/cms_signed_data.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <vector>

#include "signature/der_reader.h"
#include "signature/signature_crypto.h"

// OpenSSL parses the SignedData; the signature value is checked here over
// the signed attributes as encoded, with SM2's default signer ID, which
// OpenSSL 3.0's own CMS_verify does not apply.

namespace xh::sig {
namespace {

constexpr char kPkcs7SignedData[] = "1.2.840.113549.1.7.2";
// GB/T 35275's own content types: 1.2.156.10197.6.1.4.2.1 data, .2 signedData.
constexpr char kGbSignedData[] = "1.2.156.10197.6.1.4.2.2";
constexpr std::size_t kMaxCmsBytes = 4 * 1024 * 1024;

struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
using Cms = std::unique_ptr<CMS_ContentInfo, CmsFree>;

std::string oidOf(const ASN1_OBJECT* object) {
    char text[128];
    int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof text)) return "";
    return std::string(text, static_cast<std::size_t>(length));
}

std::string bytesOf(const ASN1_STRING* value) {
    if (value == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

Cms parseCms(std::string_view der) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    return Cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
}

// A GB/T 35275 ContentInfo with PKCS#7's content type instead, so OpenSSL
// reads the SignedData inside (the two are laid out alike).
std::string withPkcs7ContentType(std::string_view der) {
    DerElement info, type, content;
    if (!readDerElement(der, info) || info.tag != der::kSequence) return "";
    DerReader fields(info.content);
    if (!fields.nextIf(der::kOid, type) || oidText(type.content) != kGbSignedData ||
        !fields.nextIf(der::context(0), content)) {
        return "";
    }
    return derEncode(der::kSequence, encodeOid(kPkcs7SignedData) + std::string(content.whole));
}

// Signature algorithms a SignerInfo may name for the keys checked here;
// anything else (RSASSA-PSS, DSA, ...) is reported, not guessed at.
bool knownSignatureAlgorithm(const std::string& oid) {
    static const char* const known[] = {
        "1.2.840.113549.1.1.1",  "1.2.840.113549.1.1.5",  "1.2.840.113549.1.1.11", "1.2.840.113549.1.1.12",
        "1.2.840.113549.1.1.13", "1.2.840.113549.1.1.14", "1.2.840.113549.1.1.4",  "1.2.156.10197.1.301",
        "1.2.156.10197.1.301.1", "1.2.156.10197.1.501",   "1.2.840.10045.2.1",     "1.2.840.10045.4.1",
        "1.2.840.10045.4.3.2",   "1.2.840.10045.4.3.3",   "1.2.840.10045.4.3.4",
    };
    for (const char* k : known) {
        if (oid == k) return true;
    }
    return false;
}

// "YYYY-MM-DD HH:MM:SS" in UTC+8, the zone of the invoices' issuers.
std::string chinaTime(const ASN1_TIME* time) {
    std::tm tm{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return "";
    // ASN1_TIME_to_tm gives UTC fields; shift them by eight hours.
    if (OPENSSL_gmtime_adj(&tm, 0, 8 * 3600) != 1) return "";
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return out;
}

std::string signingTimeOf(CMS_SignerInfo* si) {
    int index = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (index < 0) return "";
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, index), 0);
    if (value == nullptr) return "";
    if (value->type == V_ASN1_UTCTIME) return chinaTime(value->value.utctime);
    if (value->type == V_ASN1_GENERALIZEDTIME) return chinaTime(value->value.generalizedtime);
    return "";
}

// The signed attributes as the signature covers them: a SET (tag 0x31) of
// the attributes in the order they were written.
std::string signedAttributesDer(CMS_SignerInfo* si) {
    std::string content;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, i);
        unsigned char* out = nullptr;
        int length = i2d_X509_ATTRIBUTE(attribute, &out);
        if (length <= 0) return "";
        content.append(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
        OPENSSL_free(out);
    }
    return derEncode(der::kSet, content);
}

Certificate signerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* si) {
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    if (certs == nullptr) return nullptr;
    Certificate found;
    const int count = sk_X509_num(certs);
    for (int i = 0; i < count && !found; ++i) {
        X509* cert = sk_X509_value(certs, i);
        if (CMS_SignerInfo_cert_cmp(si, cert) == 0) {
            X509_up_ref(cert);
            found = Certificate(cert, X509_free);
        }
    }
    sk_X509_pop_free(certs, X509_free);
    return found;
}

}  // namespace

CmsVerification verifyCmsSignedData(std::string_view der, std::string_view content) {
    CmsVerification out;
    auto unsupported = [&](std::string reason) {
        out.status = SignatureStatus::Unsupported;
        out.reason = std::move(reason);
        return out;
    };
    if (der.empty() || der.find_first_not_of('\0') == std::string_view::npos) {
        out.malformed = true;
        return unsupported("签名数据为空");
    }
    if (der.size() > kMaxCmsBytes) return unsupported("签名数据过大");

    Cms cms = parseCms(der);
    if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) cms.reset();
    if (!cms) {
        const std::string rewritten = withPkcs7ContentType(der);
        if (!rewritten.empty()) cms = parseCms(rewritten);
        if (cms && OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) cms.reset();
    }
    if (!cms) {
        out.malformed = true;
        return unsupported("签名数据不是可读的 CMS/PKCS#7 SignedData 结构");
    }

    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1) return unsupported("签名数据中没有签名者");
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);

    X509_ALGOR* digestAlgorithm = nullptr;
    X509_ALGOR* signatureAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, &signatureAlgorithm);
    const ASN1_OBJECT* object = nullptr;
    if (digestAlgorithm == nullptr || signatureAlgorithm == nullptr) return unsupported("签名者信息不完整");
    X509_ALGOR_get0(&object, nullptr, nullptr, digestAlgorithm);
    const std::string digestOid = oidOf(object);
    const std::string digestName = digestNameOf(digestOid);
    if (digestName.empty()) return unsupported("不支持的摘要算法（" + digestOid + "）");
    X509_ALGOR_get0(&object, nullptr, nullptr, signatureAlgorithm);
    const std::string signatureOid = oidOf(object);
    if (!knownSignatureAlgorithm(signatureOid)) return unsupported("不支持的签名算法（" + signatureOid + "）");

    Certificate cert = signerCertificate(cms.get(), si);
    if (!cert) return unsupported("签名中没有签名者的证书");
    out.signer = certificateSigner(cert.get());
    out.algorithm = algorithmName(cert.get(), digestName);
    out.signedAt = signingTimeOf(si);

    // An encapsulated content (adbe.pkcs7.sha1 keeps the digest of the
    // ranges there) is what was signed; it must be the expected content.
    ASN1_OCTET_STRING** encapsulated = CMS_get0_content(cms.get());
    std::string signedContent(content);
    if (encapsulated != nullptr && *encapsulated != nullptr) {
        signedContent = bytesOf(*encapsulated);
        if (!content.empty() && signedContent != content) {
            out.status = SignatureStatus::Modified;
            out.reason = "签名所含的内容与文件不符";
        }
    }

    const std::string value = bytesOf(CMS_SignerInfo_get0_signature(si));
    std::string why;
    Verify result;
    if (CMS_signed_get_attr_count(si) > 0) {
        const std::string attributes = signedAttributesDer(si);
        if (attributes.empty()) return unsupported("签名属性无法编码");
        result = verifySignature(cert.get(), digestName, attributes, value, &why);
        if (result == Verify::Good) {
            auto* stated = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
                si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
            auto actual = digest(digestName, signedContent);
            if (stated == nullptr) return unsupported("签名属性中没有消息摘要");
            if (!actual || bytesOf(stated) != *actual) {
                out.status = SignatureStatus::Modified;
                out.reason = "签名覆盖的内容与签名时的摘要不符";
                return out;
            }
        }
    } else {
        result = verifySignature(cert.get(), digestName, signedContent, value, &why);
    }
    if (result == Verify::Unsupported) return unsupported(why);
    if (result == Verify::Bad) {
        out.status = SignatureStatus::Invalid;
        out.reason = "签名值与签名者证书的公钥不符";
        return out;
    }
    if (out.status != SignatureStatus::Modified) out.status = SignatureStatus::Valid;
    return out;
}

}  // namespace xh::sig
