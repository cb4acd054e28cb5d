#include "signature/ofd_signature_files.h"

#include "base/text.h"
#include "ofd/ofd_xml.h"

namespace xh::sig {
namespace {

// A signature list or description is a few kilobytes; a very large one is
// not a real package's.
constexpr std::size_t kMaxXmlBytes = 4u << 20;

}  // namespace

Result<std::vector<OfdSignatureEntry>> parseSignatureList(std::string_view xml, bool* more) {
    if (more) *more = false;
    if (xml.size() > kMaxXmlBytes) return Error{"签名列表文件过大"};
    auto root = ofd::parseXml(xml);
    if (!root) return wrapError("签名列表文件无法解析", root.error());
    if (root->name != "Signatures") return Error{"签名列表文件不是 Signatures"};
    std::vector<OfdSignatureEntry> out;
    for (const ofd::XmlNode* node : root->childrenNamed("Signature")) {
        if (out.size() >= kMaxOfdSignatures) {
            if (more) *more = true;
            break;
        }
        out.push_back({node->attrOr("ID"), trimUnicodeSpace(node->attrOr("Type", "Seal")),
                       trimUnicodeSpace(node->attrOr("BaseLoc"))});
    }
    return out;
}

Result<OfdSignatureFile> parseSignatureFile(std::string_view xml) {
    if (xml.size() > kMaxXmlBytes) return Error{"签名描述文件过大"};
    auto root = ofd::parseXml(xml);
    if (!root) return wrapError("签名描述文件无法解析", root.error());
    const ofd::XmlNode* info = root->child("SignedInfo");
    if (root->name != "Signature" || !info) return Error{"签名描述文件缺少 SignedInfo"};
    OfdSignatureFile out;
    if (const ofd::XmlNode* provider = info->child("Provider")) {
        out.provider = provider->attrOr("ProviderName");
        std::string company = provider->attrOr("Company");
        if (!company.empty() && company != out.provider) out.provider += " (" + company + ")";
    }
    out.signatureMethod = trimUnicodeSpace(info->childText("SignatureMethod"));
    out.signatureDateTime = trimUnicodeSpace(info->childText("SignatureDateTime"));
    if (const ofd::XmlNode* refs = info->child("References")) {
        out.checkMethod = trimUnicodeSpace(refs->attrOr("CheckMethod"));
        for (const ofd::XmlNode* ref : refs->childrenNamed("Reference")) {
            if (out.references.size() >= kMaxOfdReferences) return Error{"签名描述文件列出的文件过多"};
            out.references.push_back({trimUnicodeSpace(ref->attrOr("FileRef")), ref->childText("CheckValue")});
        }
    }
    out.signedValue = trimUnicodeSpace(root->childText("SignedValue"));
    if (out.signedValue.empty()) return Error{"签名描述文件缺少 SignedValue"};
    return out;
}

}  // namespace xh::sig
