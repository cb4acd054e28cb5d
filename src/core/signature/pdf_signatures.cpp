#include "signature/pdf_signatures.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>

#include "signature/cms_signed_data.h"
#include "signature/der_reader.h"
#include "signature/pdf_byte_range.h"
#include "signature/pdf_revision_diff.h"
#include "signature/pdf_signature_fields.h"
#include "signature/signature_crypto.h"

// qpdf finds the signature fields; everything a signature proves is then
// checked on the file's own bytes: the ranges, the hex string between them,
// and the revision the ranges end with, opened on its own and compared with
// the whole file when updates were appended after signing.

namespace xh {
namespace {

using namespace sig;

std::string nameValue(QPDFObjectHandle value) {
    if (!value.isName()) return "";
    std::string name = value.getName();
    return name.empty() ? name : name.substr(1);
}

std::string textValue(QPDFObjectHandle value) { return value.isString() ? value.getUTF8Value() : ""; }

std::optional<std::vector<std::int64_t>> byteRangeOf(QPDFObjectHandle dict) {
    QPDFObjectHandle range = dict.getKey("/ByteRange");
    if (!range.isArray() || range.getArrayNItems() != 4) return std::nullopt;
    std::vector<std::int64_t> out;
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = range.getArrayItem(i);
        if (!item.isInteger()) return std::nullopt;
        out.push_back(item.getIntValue());
    }
    return out;
}

// The files opened from the bytes: the whole one and the signed revisions.
class Document {
public:
    explicit Document(std::string_view bytes) : bytes_(bytes) {}

    QPDF& whole() { return *open(bytes_.size()); }
    // The file cut after `end` bytes, as it was when it was signed.
    QPDF& revision(std::size_t end) { return *open(end); }

    // Where the object starts in the file, when it is stored there as text.
    std::optional<std::size_t> offsetOf(QPDF& pdf, QPDFObjGen object) {
        auto table = pdf.getXRefTable();
        auto entry = table.find(object);
        if (entry == table.end() || entry->second.getType() != 1 || entry->second.getOffset() < 0) return std::nullopt;
        return static_cast<std::size_t>(entry->second.getOffset());
    }

    std::string_view bytes() const { return bytes_; }

private:
    std::unique_ptr<QPDF>& open(std::size_t end) {
        auto& pdf = opened_[end];
        if (!pdf) {
            auto made = std::make_unique<QPDF>();
            made->setSuppressWarnings(true);
            made->processMemoryFile(end == bytes_.size() ? "invoice.pdf" : "signed revision", bytes_.data(), end);
            pdf = std::move(made);
        }
        return pdf;
    }

    std::string_view bytes_;
    std::map<std::size_t, std::unique_ptr<QPDF>> opened_;
};

void applyCms(const CmsVerification& cms, SignatureCheck& check) {
    check.status = cms.status;
    check.signer = cms.signer;
    check.signedAt = cms.signedAt;
    check.algorithm = cms.algorithm;
    check.reason = cms.reason;
    if (cms.malformed) {
        check.status = SignatureStatus::Invalid;
        check.reason = "签名数据已损坏：" + cms.reason;
    }
}

// adbe.x509.rsa_sha1: a PKCS#1 value in an OCTET STRING, the signer's
// certificate first in /Cert. The value names its digest inside, so the
// digests a signer may use are tried in turn.
void verifyX509(QPDFObjectHandle dict, std::string_view contents, std::string_view signedData, SignatureCheck& check) {
    QPDFObjectHandle certs = dict.getKey("/Cert");
    QPDFObjectHandle first = certs.isArray() && certs.getArrayNItems() > 0 ? certs.getArrayItem(0) : certs;
    if (!first.isString()) {
        check.status = SignatureStatus::Unsupported;
        check.reason = "签名字典中没有签名者的证书（/Cert）";
        return;
    }
    Certificate cert = parseCertificate(first.getStringValue());
    if (!cert) {
        check.status = SignatureStatus::Unsupported;
        check.reason = "签名者的证书（/Cert）无法读取";
        return;
    }
    check.signer = certificateSigner(cert.get());
    check.algorithm = algorithmName(cert.get(), "SHA1");
    DerElement value;
    if (!readDerElement(contents, value) || value.tag != der::kOctetString) {
        check.status = SignatureStatus::Invalid;
        check.reason = "签名数据已损坏：签名值不是 DER 编码的 OCTET STRING";
        return;
    }
    bool anyBad = false;
    std::string why;
    for (const char* digestName : {"SHA1", "SHA256", "SHA384", "SHA512", "SM3"}) {
        Verify result = verifySignature(cert.get(), digestName, signedData, value.content, &why);
        if (result == Verify::Good) {
            check.status = SignatureStatus::Valid;
            check.algorithm = algorithmName(cert.get(), digestName);
            return;
        }
        anyBad = anyBad || result == Verify::Bad;
    }
    check.status = anyBad ? SignatureStatus::Invalid : SignatureStatus::Unsupported;
    check.reason = anyBad ? "签名值与签名者证书的公钥不符" : why;
}

void verifyValue(QPDFObjectHandle dict, const std::string& subFilter, const ByteRangeCheck& range,
                 std::string_view file, SignatureCheck& check) {
    const std::string data = signedBytes(file, range);
    if (subFilter == "adbe.pkcs7.detached" || subFilter == "ETSI.CAdES.detached") {
        applyCms(verifyCmsSignedData(range.contents, data), check);
    } else if (subFilter == "adbe.pkcs7.sha1") {
        applyCms(verifyCmsSignedData(range.contents, digest("SHA1", data).value_or("")), check);
    } else if (subFilter == "adbe.x509.rsa_sha1") {
        verifyX509(dict, range.contents, data, check);
    } else {
        check.status = SignatureStatus::Unsupported;
        check.reason = subFilter.empty() ? "签名字典没有写明签名格式（/SubFilter）" : "不支持的签名格式 " + subFilter;
    }
}

// What the updates appended after the signed revision did to the pages.
void judgeLaterUpdates(Document& doc, const ByteRangeCheck& range, SignatureCheck& check) {
    const std::string after = "第" + std::to_string(range.signedEnd) + "字节之后追加的更新";
    RevisionDiff diff;
    try {
        diff = compareRevisions(doc.revision(range.signedEnd), doc.whole());
    } catch (const std::exception&) {
        diff = {RevisionDiff::Kind::Unknown, "签名时的版本无法单独读取"};
    }
    switch (diff.kind) {
        case RevisionDiff::Kind::Same:
            if (check.reason.empty()) check.reason = after + "未改动页面内容（只涉及文档信息、元数据或新的签名）";
            break;
        case RevisionDiff::Kind::Changed:
            check.status = SignatureStatus::Modified;
            check.reason = "签名后被修改：" + after + "改动了" + diff.what;
            break;
        case RevisionDiff::Kind::Unknown:
            if (check.status == SignatureStatus::Valid) {
                check.status = SignatureStatus::Unsupported;
                check.reason = "无法判断" + after + "是否改动了页面：" + diff.what;
            }
            break;
    }
}

SignatureCheck verifyField(Document& doc, PdfSignatureField field) {
    const std::string_view file = doc.bytes();
    SignatureCheck check;
    QPDFObjectHandle dict = field.value;
    const std::string subFilter = nameValue(dict.getKey("/SubFilter"));
    check.format = subFilter.empty() ? nameValue(dict.getKey("/Filter")) : subFilter;
    if (nameValue(dict.getKey("/Type")) == "DocTimeStamp") {
        check.status = SignatureStatus::Unsupported;
        check.reason = "这是文档时间戳（" + subFilter + "），不是签名，不做校验";
        return check;
    }

    const auto declared = byteRangeOf(dict);
    std::optional<std::size_t> objectBegin = doc.offsetOf(doc.whole(), field.holder);
    // A dictionary written again after signing (a full re-save) is looked
    // for where the signed revision has it.
    if (declared && objectBegin && declared->size() == 4 && (*declared)[1] >= 0 &&
        *objectBegin >= static_cast<std::size_t>((*declared)[1]) && (*declared)[2] >= 0 && (*declared)[3] >= 0) {
        const std::uint64_t end = static_cast<std::uint64_t>((*declared)[2]) + static_cast<std::uint64_t>((*declared)[3]);
        if (end <= file.size()) {
            try {
                objectBegin = doc.offsetOf(doc.revision(static_cast<std::size_t>(end)), field.holder);
            } catch (const std::exception&) {
                objectBegin.reset();
            }
        }
    }
    const ByteRangeCheck range = checkByteRange(file, declared, objectBegin);
    if (!range.ok) {
        check.status = range.status;
        check.reason = range.reason;
    } else if (!doc.whole().isEncrypted() && dict.getKey("/Contents").isString() &&
               dict.getKey("/Contents").getStringValue() != range.contents) {
        check.status = SignatureStatus::Invalid;
        check.reason = "签名范围留出的签名值与签名字典的 /Contents 不是同一个";
    } else {
        verifyValue(dict, subFilter, range, file, check);
        if (check.status != SignatureStatus::Invalid && check.status != SignatureStatus::Modified &&
            hasAppendedUpdate(file, range.signedEnd)) {
            judgeLaterUpdates(doc, range, check);
        }
        if (!hasAppendedUpdate(file, range.signedEnd)) {
            check.covers = "整个文件";
        } else {
            check.covers = "第" + std::to_string(revisionNumber(file, range.signedEnd)) + "次保存（共" +
                           std::to_string(range.signedEnd) + "字节，之后追加" +
                           std::to_string(file.size() - range.signedEnd) + "字节）";
        }
    }
    if (check.signedAt.empty()) check.signedAt = pdfDateText(textValue(dict.getKey("/M")));
    if (check.signer.empty()) check.signer = textValue(dict.getKey("/Name"));
    if (check.signer.empty()) check.signer = field.name;
    return check;
}

std::size_t positionOf(PdfSignatureField field) {
    auto range = byteRangeOf(field.value);
    return range && (*range)[1] >= 0 ? static_cast<std::size_t>((*range)[1]) : SIZE_MAX;
}

}  // namespace

SignatureReport verifyPdfSignatures(std::string_view pdfBytes) {
    SignatureReport report;
    // Without these words no signature dictionary can be read from the
    // file: its byte ranges point at text that must be there as written.
    const bool mayBeSigned = pdfBytes.find("/ByteRange") != std::string_view::npos ||
                             pdfBytes.find("/ObjStm") != std::string_view::npos;
    if (!mayBeSigned) return report;
    Document doc(pdfBytes);
    std::vector<PdfSignatureField> fields;
    try {
        fields = findSignatureFields(doc.whole());
    } catch (const std::exception&) {
        if (pdfBytes.find("/ByteRange") == std::string_view::npos) return report;
        SignatureCheck check;
        check.status = SignatureStatus::Unsupported;
        check.reason = "文件结构损坏，无法读取其中的签名";
        report.signatures.push_back(check);
        return report;
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const PdfSignatureField& a, const PdfSignatureField& b) { return positionOf(a) < positionOf(b); });
    for (PdfSignatureField field : fields) {
        try {
            report.signatures.push_back(verifyField(doc, field));
        } catch (const std::exception&) {
            SignatureCheck check;
            check.status = SignatureStatus::Unsupported;
            check.format = nameValue(field.value.getKey("/SubFilter"));
            check.reason = "签名所在的对象已损坏，无法读取";
            report.signatures.push_back(check);
        }
    }
    return report;
}

}  // namespace xh
