#pragma once
// What a file's digital signatures prove: for each signature, whether the
// bytes it covers are unchanged since it was made and whether its value
// verifies under the certificate it carries. No certificate chain is judged
// (there is no root store of the tax authorities here): "valid" means
// "unchanged since the signer signed it", not a check with the tax office.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace xh {

// Ordered from best to worst for a file's verdict (the worst of its
// signatures); Unsigned only when the file has none.
enum class SignatureStatus {
    Valid,        // 签名有效
    Unsigned,     // 无签名
    Unsupported,  // 无法校验: unknown algorithm, keyed digest, no certificate, ...
    Modified,     // 签名后被修改: a covered file or byte range changed
    Invalid,      // 签名无效: the signature value does not verify
};

struct SignatureCheck {
    SignatureStatus status = SignatureStatus::Unsigned;
    std::string format;     // "adbe.x509.rsa_sha1", "adbe.pkcs7.detached", "SES v4", "SES v1", "CMS", ...
    std::string signer;     // the certificate subject's common name (else its organisation)
    std::string signedAt;   // "2019-05-08 10:11:12" as the signature states it (UTC+8 where a zone is given), or ""
    std::string algorithm;  // "RSA-SHA1", "RSA-SHA256", "SM2-SM3", ...
    std::string covers;     // in the user's words: "整个文件（第1次保存）", "Doc_0/Pages/Page_0/Content.xml 等 6 个文件"
    std::string reason;     // why it is not valid; on a valid one an optional note (an update that touched only metadata)
    // OFD: the package entries (canonical paths) this signature covers whose
    // digests matched; PDF: empty. Lets a reader prefer signed content.
    std::vector<std::string> coveredEntries;
};

struct SignatureReport {
    std::vector<SignatureCheck> signatures;  // in file order; empty: unsigned
    // The worst signature (status, and its details); unsigned when none.
    SignatureCheck overall() const;
    SignatureStatus status() const { return overall().status; }
};

// "valid", "modified", "invalid", "unsigned", "unsupported".
const char* signatureStatusName(SignatureStatus status);
// "签名有效", "签名后被修改", "签名无效", "无签名", "无法校验".
const char* signatureStatusLabel(SignatureStatus status);
bool signatureStatusFromName(const std::string& name, SignatureStatus& out);
// Whether the verdict should stop a reimbursement desk: modified or invalid.
inline bool signatureFailed(SignatureStatus status) {
    return status == SignatureStatus::Modified || status == SignatureStatus::Invalid;
}

// {"status", "signer", "signedAt", "algorithm", "covers", "reason", "format"}
// (empty strings left out; coveredEntries never, it is internal).
Json toJson(const SignatureCheck& check);
// Back from that form; nothing when the status is missing or unknown.
std::optional<SignatureCheck> signatureCheckFromJson(const Json& json);

}  // namespace xh
