#include "support/pdf_signer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "signature/der_reader.h"
#include "signature/signature_crypto.h"

namespace xh::test {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("pdf_signer: ") + what);
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::unique_ptr<QPDF> open(const std::string& pdf) {
    auto q = std::make_unique<QPDF>();
    q->setSuppressWarnings(true);
    q->processMemoryFile("test.pdf", pdf.data(), pdf.size());
    return q;
}

std::string ref(int number) { return std::to_string(number) + " 0 R"; }

// A dictionary's text without `key`, with `entry` added at its end.
std::string replaceEntry(QPDFObjectHandle dict, const std::string& key, const std::string& entry) {
    QPDFObjectHandle copy = dict.shallowCopy();
    copy.removeKey(key);
    std::string text = copy.unparse();
    const std::size_t close = text.rfind(">>");
    check(close != std::string::npos, "dictionary");
    return text.substr(0, close) + " " + entry + " >>";
}

std::string arrayItems(QPDFObjectHandle array) {
    std::string out;
    if (!array.isArray()) return out;
    for (int i = 0; i < array.getArrayNItems(); ++i) out += array.getArrayItem(i).unparse() + " ";
    return out;
}

std::string signatureData(const TestSigner& signer, const PdfSignOptions& options, const std::string& data) {
    CmsOptions cms;
    cms.signingTime = options.signingTime;
    cms.includeCertificate = options.includeCertificate;
    if (options.subFilter == "adbe.x509.rsa_sha1") {
        return sig::derEncode(sig::der::kOctetString, signRaw(signer, options.digest, data));
    }
    if (options.subFilter == "adbe.pkcs7.sha1") {
        cms.encapsulate = true;
        return signCms(signer, options.digest, *sig::digest("SHA1", data), cms);
    }
    return signCms(signer, options.digest, data, cms);
}

}  // namespace

std::string streamBody(const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

PdfLayout pdfLayout(const std::string& pdf) {
    auto q = open(pdf);
    PdfLayout out;
    out.nextObject = static_cast<int>(q->getTrailer().getKey("/Size").getIntValue());
    out.root = q->getRoot().getObjGen().getObj();
    out.rootBody = q->getRoot().unparseResolved();
    auto pages = QPDFPageDocumentHelper(*q).getAllPages();
    check(!pages.empty(), "no page");
    QPDFObjectHandle page = pages[0].getObjectHandle();
    out.firstPage = page.getObjGen().getObj();
    out.firstPageBody = page.unparseResolved();
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isStream() && contents.isIndirect()) {
        out.firstPageContents = contents.getObjGen().getObj();
        auto data = contents.getStreamData(qpdf_dl_generalized);
        out.firstPageContentData.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return out;
}

std::vector<PdfObjectText> pdfObjects(const std::string& pdf) {
    auto q = open(pdf);
    std::vector<PdfObjectText> out;
    for (QPDFObjectHandle object : q->getAllObjects()) {
        out.push_back({object.getObjGen().getObj(),
                       object.isStream() ? object.getDict().unparse() : object.unparseResolved()});
    }
    return out;
}

std::string appendUpdate(const std::string& pdf, const std::vector<PdfObjectText>& objects,
                         const std::string& trailerEntries) {
    auto q = open(pdf);
    QPDFObjectHandle trailer = q->getTrailer();
    int size = static_cast<int>(trailer.getKey("/Size").getIntValue());
    const std::size_t startxref = pdf.rfind("startxref");
    check(startxref != std::string::npos, "startxref");
    const long long previous = std::stoll(pdf.substr(startxref + 9, 24));

    std::string out = pdf;
    if (out.back() != '\n') out += '\n';
    std::vector<std::pair<int, std::size_t>> offsets;
    for (const PdfObjectText& object : objects) {
        offsets.emplace_back(object.number, out.size());
        out += std::to_string(object.number) + " 0 obj\n" + object.body + "\nendobj\n";
        size = std::max(size, object.number + 1);
    }
    std::sort(offsets.begin(), offsets.end());
    const std::size_t xref = out.size();
    out += "xref\n";
    for (const auto& [number, offset] : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += std::to_string(number) + " 1\n" + entry;
    }
    std::string entries = "/Size " + std::to_string(size) + " /Root " + q->getRoot().unparse() + " /Prev " +
                          std::to_string(previous);
    if (trailer.hasKey("/Info") && trailerEntries.find("/Info") == std::string::npos) {
        entries += " /Info " + trailer.getKey("/Info").unparse();
    }
    if (trailer.hasKey("/ID")) entries += " /ID " + trailer.getKey("/ID").unparse();
    out += "trailer\n<< " + entries + " " + trailerEntries + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

SignedPdf signPdf(const std::string& pdf, const TestSigner& signer, const PdfSignOptions& options) {
    auto q = open(pdf);
    const PdfLayout layout = pdfLayout(pdf);
    const int widget = layout.nextObject, value = layout.nextObject + 1;

    QPDFObjectHandle root = q->getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    const std::string rootBody = replaceEntry(
        root, "/AcroForm", "/AcroForm << /Fields [" + arrayItems(form.getKey("/Fields")) + ref(widget) + "] /SigFlags 3 >>");
    QPDFObjectHandle page = QPDFPageDocumentHelper(*q).getAllPages()[0].getObjectHandle();
    const std::string pageBody =
        replaceEntry(page, "/Annots", "/Annots [" + arrayItems(page.getKey("/Annots")) + ref(widget) + "]");
    const std::string widgetBody = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (" + options.fieldName +
                                   ") /F 132 /Rect [0 0 0 0] /P " + ref(layout.firstPage) + " /V " + ref(value) + " >>";
    std::string certEntry;
    if (options.subFilter == "adbe.x509.rsa_sha1" && options.includeCertificate) {
        certEntry = " /Cert <" + hex(signer.certificateDer) + ">";
    }
    const std::string rangePlaceholder = "[0 0000000000 0000000000 0000000000]";
    const std::string valueBody = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /" + options.subFilter + " /M (" +
                                  options.date + ")" + certEntry + " /ByteRange " + rangePlaceholder +
                                  " /Contents <" + std::string(options.reserved * 2, '0') + "> >>";

    SignedPdf out;
    out.bytes = appendUpdate(pdf, {{layout.root, rootBody}, {layout.firstPage, pageBody}, {widget, widgetBody},
                                   {value, valueBody}});
    std::string& bytes = out.bytes;
    const std::size_t object = bytes.find("\n" + std::to_string(value) + " 0 obj", pdf.size());
    const std::size_t rangeAt = bytes.find("/ByteRange [", object) + 11;
    out.contentsBegin = bytes.find("/Contents <", object) + 10;
    out.contentsEnd = bytes.find('>', out.contentsBegin) + 1;

    std::array<std::int64_t, 4> range = {0, static_cast<std::int64_t>(out.contentsBegin),
                                         static_cast<std::int64_t>(out.contentsEnd),
                                         static_cast<std::int64_t>(bytes.size() - out.contentsEnd)};
    if (options.adjustRange) options.adjustRange(range);
    std::string rangeText = "[" + std::to_string(range[0]) + " " + std::to_string(range[1]) + " " +
                            std::to_string(range[2]) + " " + std::to_string(range[3]);
    check(rangeText.size() < rangePlaceholder.size(), "range");
    rangeText += std::string(rangePlaceholder.size() - 1 - rangeText.size(), ' ') + "]";
    bytes.replace(rangeAt, rangeText.size(), rangeText);

    auto part = [&](std::int64_t start, std::int64_t length) {
        const auto from = std::min<std::size_t>(static_cast<std::size_t>(start), bytes.size());
        return bytes.substr(from, static_cast<std::size_t>(length));
    };
    std::string data = signatureData(signer, options, part(range[0], range[1]) + part(range[2], range[3]));
    if (options.cutValue) data.resize(data.size() / 2);
    check(data.size() <= options.reserved, "the signature is larger than the space reserved for it");
    const std::string value_hex = hex(data);
    bytes.replace(out.contentsBegin + 1, value_hex.size(), value_hex);
    out.valueSize = data.size();
    return out;
}

}  // namespace xh::test
