#include "signature/ofd_signatures.h"

#include <algorithm>
#include <map>
#include <exception>

#include "base/base64.h"
#include "base/text.h"
#include "ofd/ofd_package.h"
#include "ofd/ofd_xml.h"
#include "signature/cms_signed_data.h"
#include "signature/ofd_signature_files.h"
#include "signature/ses_signature.h"
#include "signature/signature_crypto.h"

namespace xh {
namespace {

using ofd::OfdPackage;

// A seal signature with an OFD seal picture is a few hundred kilobytes.
constexpr std::size_t kMaxSignedValueBytes = 16u << 20;
// OFD.xml lists one document body in practice.
constexpr std::size_t kMaxDocBodies = 8;
// How many changed files a reason names before "等".
constexpr std::size_t kNamedFiles = 3;

SignatureStatus worse(SignatureStatus a, SignatureStatus b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// Lowers the check to `status` (when that is worse) and adds the reason.
void downgrade(SignatureCheck& check, SignatureStatus status, const std::string& reason) {
    check.status = worse(check.status, status);
    if (reason.empty()) return;
    if (!check.reason.empty()) check.reason += "；";
    check.reason += reason;
}

std::string namedList(const std::vector<std::string>& files) {
    std::string out;
    for (std::size_t i = 0; i < files.size() && i < kNamedFiles; ++i) out += (i ? "、" : "") + files[i];
    if (files.size() > kNamedFiles) out += " 等 " + std::to_string(files.size()) + " 个文件";
    return out;
}

// CheckMethod by OID or name ("1.2.156.10197.1.401", "sm3", "SHA-256");
// SM3 when the producer wrote none. "" for one not accepted here.
std::string referenceDigest(const std::string& method) {
    if (method.empty()) return "SM3";
    std::string name;
    for (char c : method)
        if (c != '-' && c != '_' && c != ' ') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::string canonical = sig::digestNameOf(name);
    if (canonical.empty()) canonical = sig::digestNameOf(method);
    // MD5 is broken for collisions: a forger could swap a file for another of the same digest.
    if (canonical == "MD5") return {};
    return canonical;
}

// "20201010151120", "2020-10-10T15:11:20", "20201004072855.302Z".
std::string statedTime(const std::string& text) {
    std::string compact;
    for (char c : text)
        if (c != '-' && c != ':' && c != ' ' && c != 'T') compact += c;
    return sig::formatSignatureTime(compact);
}

class Verifier {
public:
    explicit Verifier(OfdPackage& package) : package_(package) {}

    void verifyList(const std::string& listEntry, SignatureReport& report) {
        auto bytes = package_.read(listEntry);
        if (!bytes) {
            report.signatures.push_back(failure(SignatureStatus::Invalid, "无法读取签名列表: " + bytes.error()));
            return;
        }
        bool more = false;
        auto list = sig::parseSignatureList(*bytes, &more);
        if (!list) {
            report.signatures.push_back(failure(SignatureStatus::Invalid, list.error()));
            return;
        }
        for (const sig::OfdSignatureEntry& entry : *list) report.signatures.push_back(verifyOne(listEntry, entry));
        if (more)
            report.signatures.push_back(failure(SignatureStatus::Unsupported, "签名数量过多，只校验了前 " +
                                                                                std::to_string(list->size()) + " 个"));
    }

private:
    static SignatureCheck failure(SignatureStatus status, std::string reason) {
        SignatureCheck check;
        check.status = status;
        check.reason = std::move(reason);
        return check;
    }

    SignatureCheck verifyOne(const std::string& listEntry, const sig::OfdSignatureEntry& entry) {
        auto sigEntry = package_.resolve(listEntry, entry.baseLoc);
        if (!sigEntry) return failure(SignatureStatus::Invalid, "签名描述文件路径无效: " + sigEntry.error());
        auto xml = package_.read(*sigEntry);
        if (!xml) return failure(SignatureStatus::Invalid, "无法读取签名描述文件: " + xml.error());
        auto file = sig::parseSignatureFile(*xml);
        if (!file) return failure(SignatureStatus::Invalid, file.error());

        SignatureCheck check;
        check.status = SignatureStatus::Valid;
        check.signedAt = statedTime(file->signatureDateTime);
        std::vector<std::string> matched = checkReferences(*sigEntry, *file, check);
        const bool valueGood = checkSignedValue(*sigEntry, *xml, *file, check);
        // Matching digests prove a file unchanged only when the list of
        // digests itself is the signer's.
        if (valueGood) check.coveredEntries = std::move(matched);
        return check;
    }

    // Compares every listed file's digest; gives the entries that match.
    std::vector<std::string> checkReferences(const std::string& sigEntry, const sig::OfdSignatureFile& file,
                                             SignatureCheck& check) {
        std::vector<std::string> matched, changed, missing;
        const std::string algorithm = referenceDigest(file.checkMethod);
        if (file.references.empty()) downgrade(check, SignatureStatus::Unsupported, "签名未列出受保护的文件");
        if (algorithm.empty()) {
            downgrade(check, SignatureStatus::Unsupported, "不支持的摘要方法: " + file.checkMethod.substr(0, 64));
        }
        std::string firstPage;
        for (const sig::OfdReference& ref : file.references) {
            auto entry = package_.resolve(sigEntry, ref.fileRef);
            const std::string name = entry ? *entry : ref.fileRef.substr(0, 200);
            if (firstPage.empty() && name.find("/Pages/") != std::string::npos) firstPage = name;
            if (algorithm.empty()) continue;
            if (!entry || !package_.contains(*entry)) {
                missing.push_back(name);
                continue;
            }
            std::string value;
            for (char c : ref.checkValue)
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t') value += c;
            auto expected = base64Decode(value);
            if (!expected) {
                downgrade(check, SignatureStatus::Invalid, "摘要值格式错误: " + name);
                continue;
            }
            auto actual = digestOf(algorithm, *entry);
            if (!actual) {
                downgrade(check, SignatureStatus::Unsupported, actual.error());
                continue;
            }
            (*actual == *expected ? matched : changed).push_back(*entry);
        }
        if (!changed.empty()) downgrade(check, SignatureStatus::Modified, "签名后被修改的文件: " + namedList(changed));
        if (!missing.empty()) downgrade(check, SignatureStatus::Modified, "签名时的文件已缺失: " + namedList(missing));
        const std::size_t count = file.references.size();
        if (count > 0) {
            const std::string first = firstPage.empty() ? (matched.empty() ? file.references[0].fileRef : matched[0])
                                                        : firstPage;
            check.covers = count == 1 ? first : first + " 等 " + std::to_string(count) + " 个文件";
        }
        return matched;
    }

    // The digest of one entry, read once however many signatures list it.
    Result<std::string> digestOf(const std::string& algorithm, const std::string& entry) {
        const std::string key = algorithm + '\n' + asciiLower(entry);
        if (auto it = digests_.find(key); it != digests_.end()) return it->second;
        auto bytes = package_.read(entry);
        if (!bytes) return Error{"无法读取受保护的文件: " + bytes.error()};
        auto value = sig::digest(algorithm, *bytes);
        if (!value) return Error{"不支持的摘要方法: " + algorithm};
        digests_.emplace(key, *value);
        return *value;
    }

    // The SignedValue against Signature.xml; true when it verifies.
    bool checkSignedValue(const std::string& sigEntry, const std::string& xml, const sig::OfdSignatureFile& file,
                          SignatureCheck& check) {
        auto valueEntry = package_.resolve(sigEntry, file.signedValue);
        if (!valueEntry || !package_.contains(*valueEntry)) {
            downgrade(check, SignatureStatus::Invalid, "找不到签名值文件");
            return false;
        }
        auto value = package_.read(*valueEntry);
        if (!value) {
            downgrade(check, SignatureStatus::Invalid, "无法读取签名值文件: " + value.error());
            return false;
        }
        if (value->size() > kMaxSignedValueBytes) {
            downgrade(check, SignatureStatus::Unsupported, "签名值文件过大");
            return false;
        }
        if (sig::looksLikeCmsSignedData(*value)) return checkCms(*value, xml, sigEntry, check);
        return checkSes(*value, xml, sigEntry, check);
    }

    bool checkSes(const std::string& value, const std::string& xml, const std::string& sigEntry,
                  SignatureCheck& check) {
        auto ses = sig::parseSesSignature(value);
        if (!ses) {
            downgrade(check, SignatureStatus::Invalid, "签名值无法解析: " + ses.error());
            return false;
        }
        check.format = ses->version == 4 ? "SES v4" : "SES v1";
        if (!ses->signedAt.empty()) check.signedAt = ses->signedAt;
        if (!ses->sealName.empty() && !check.covers.empty()) check.covers += "（印章: " + ses->sealName + "）";
        auto cert = sig::parseCertificate(ses->certificate);
        if (!cert) {
            downgrade(check, SignatureStatus::Unsupported, "签章人证书无法解析");
            return false;
        }
        check.signer = sig::certificateSigner(cert.get());
        const std::string algorithm = sig::digestOfSignatureAlgorithm(ses->algorithmOid);
        if (algorithm.empty()) {
            downgrade(check, SignatureStatus::Unsupported, "不支持的签名算法: " + ses->algorithmOid);
            return false;
        }
        check.algorithm = sig::algorithmName(cert.get(), algorithm);
        auto hash = sig::digest(algorithm, xml);
        const bool hashGood = hash && *hash == ses->dataHash;
        if (!hashGood) {
            downgrade(check, SignatureStatus::Modified, "签名后被修改的文件: " + sigEntry);
        }
        std::string why;
        switch (sig::verifySignature(cert.get(), algorithm, ses->toSign, ses->signature,
                                     &why)) {
            case sig::Verify::Good: return hashGood;
            case sig::Verify::Bad: downgrade(check, SignatureStatus::Invalid, "签名值验证失败"); return false;
            case sig::Verify::Unsupported:
                downgrade(check, SignatureStatus::Unsupported, why.empty() ? "签名算法无法校验" : why);
                return false;
        }
        return false;
    }

    // What an OFD digital signature signs is the Signature.xml it describes;
    // producers differ on whether the file itself or its SM3 digest is the
    // signed content, so both are accepted.
    bool checkCms(const std::string& value, const std::string& xml, const std::string& sigEntry,
                  SignatureCheck& check) {
        check.format = "CMS";
        auto result = sig::verifyCmsSignedData(value, xml);
        if (result.status == SignatureStatus::Modified) {
            if (auto hash = sig::digest("SM3", xml)) {
                auto overDigest = sig::verifyCmsSignedData(value, *hash);
                if (overDigest.status == SignatureStatus::Valid) result = overDigest;
            }
        }
        check.signer = result.signer;
        check.algorithm = result.algorithm;
        if (!result.signedAt.empty()) check.signedAt = result.signedAt;
        if (result.status == SignatureStatus::Modified) result.reason = "签名后被修改的文件: " + sigEntry;
        if (result.status != SignatureStatus::Valid) downgrade(check, result.status, result.reason);
        return result.status == SignatureStatus::Valid;
    }

    OfdPackage& package_;
    std::map<std::string, std::string> digests_;
};

}  // namespace

SignatureReport verifyOfdSignatures(ofd::OfdPackage& package) {
    SignatureReport report;
    try {
        auto ofdXml = package.read("OFD.xml");
        if (!ofdXml) return report;
        auto root = ofd::parseXml(*ofdXml);
        if (!root) return report;
        Verifier verifier(package);
        std::size_t bodies = 0;
        for (const ofd::XmlNode* body : root->childrenNamed("DocBody")) {
            if (++bodies > kMaxDocBodies) break;
            const std::string list = trimUnicodeSpace(body->childText("Signatures"));
            if (list.empty()) continue;
            auto listEntry = package.resolve("", list);
            // A list named but absent signs nothing: the file reads as unsigned.
            if (!listEntry || !package.contains(*listEntry)) continue;
            verifier.verifyList(*listEntry, report);
        }
    } catch (const std::exception&) {
        SignatureCheck check;
        check.status = SignatureStatus::Unsupported;
        check.reason = "签名数据过大，无法校验";
        report.signatures.push_back(check);
    }
    return report;
}

}  // namespace xh
