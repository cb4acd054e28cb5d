#include "support/ofd_signing.h"

#include <algorithm>
#include <stdexcept>

#include "base/base64.h"
#include "signature/signature_crypto.h"
#include "support/ses_builder.h"

namespace xh::test {
namespace {

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char* kNs = " xmlns:ofd=\"http://www.ofdspec.org/2016\"";

std::string mustDigest(const std::string& algorithm, const std::string& bytes) {
    auto value = sig::digest(algorithm, bytes);
    if (!value) throw std::invalid_argument("unknown digest " + algorithm);
    return *value;
}

bool isSignatureFile(const std::string& name) { return name.rfind("Doc_0/Signs/", 0) == 0; }

void put(OfdEntries& entries, const std::string& name, std::string bytes) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    if (it == entries.end()) {
        entries.emplace_back(name, std::move(bytes));
    } else {
        it->second = std::move(bytes);
    }
}

std::string signatureXml(const OfdEntries& entries, const OfdSigningOptions& options, const std::string& folder) {
    std::vector<std::string> covered = options.covered;
    if (covered.empty())
        for (const auto& [name, bytes] : entries)
            if (name != "OFD.xml" && !isSignatureFile(name)) covered.push_back(name);
    std::string refs;
    for (const std::string& name : covered) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
        if (it == entries.end()) throw std::invalid_argument("no entry " + name);
        refs += "<ofd:Reference FileRef=\"/" + name + "\"><ofd:CheckValue>" +
                base64Encode(mustDigest(options.checkDigest, it->second)) + "</ofd:CheckValue></ofd:Reference>";
    }
    const std::string method = options.checkMethod.empty() ? "" : " CheckMethod=\"" + options.checkMethod + "\"";
    return std::string(kHeader) + "<ofd:Signature" + kNs +
           "><ofd:SignedInfo><ofd:Provider ProviderName=\"XHTEST\" Company=\"测试单位\" Version=\"1.0\"/>"
           "<ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod><ofd:SignatureDateTime>" +
           options.time + "</ofd:SignatureDateTime><ofd:References" + method + ">" + refs +
           "</ofd:References><ofd:StampAnnot ID=\"1\" PageRef=\"100\" Boundary=\"150 10 40 40\"/></ofd:SignedInfo>"
           "<ofd:SignedValue>/" + folder + "SignedValue.dat</ofd:SignedValue></ofd:Signature>";
}

std::string signedValue(const TestSigner& signer, const OfdSigningOptions& options, const std::string& xml,
                        const std::string& xmlEntry) {
    const bool rsa = signer.kind == KeyKind::Rsa;
    const std::string digest = rsa ? "SHA256" : "SM3";
    if (options.kind == OfdSignatureKind::Cms)
        return signCmsDetached(signer, digest, options.cmsOverDigest ? mustDigest("SM3", xml) : xml, options.time);
    SesSigning signing;
    signing.time = options.time;
    signing.dataHash = mustDigest(digest, xml);
    signing.propertyInfo = "/" + xmlEntry;
    signing.certificate = signer.certificateDer;
    // sha256WithRSAEncryption for an RSA signer, SM2 with SM3 otherwise.
    if (rsa) signing.algorithmOid = std::string("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9);
    signing.sign = [&](const std::string& toSign) { return signRaw(signer, digest, toSign); };
    const SesPictureInfo picture{"png", "\x89PNG\r\n\x1a\n seal picture"};
    return buildSesSignature(options.kind == OfdSignatureKind::SesV1 ? SesVersion::V1 : SesVersion::V4, picture,
                             signing);
}

}  // namespace

std::string& entryBytes(OfdEntries& entries, const std::string& name) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == name; });
    if (it == entries.end()) throw std::invalid_argument("no entry " + name);
    return it->second;
}

void signOfdEntries(OfdEntries& entries, const TestSigner& signer, const OfdSigningOptions& options) {
    int index = 0;
    while (std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.first == "Doc_0/Signs/Sign_" + std::to_string(index) + "/Signature.xml";
    }))
        ++index;
    const std::string folder = "Doc_0/Signs/Sign_" + std::to_string(index) + "/";
    const std::string xml = signatureXml(entries, options, folder);
    const std::string value = signedValue(signer, options, xml, folder + "Signature.xml");
    put(entries, folder + "Signature.xml", xml);
    put(entries, folder + "SignedValue.dat", value);

    // Relative to the list, as some producers write it; a CMS signature is a plain digital signature.
    const std::string item = "<ofd:Signature ID=\"" + std::to_string(index + 1) + "\"" +
                             (options.kind == OfdSignatureKind::Cms ? " Type=\"Sign\"" : "") + " BaseLoc=\"Sign_" +
                             std::to_string(index) + "/Signature.xml\"/>";
    const std::string listName = "Doc_0/Signs/Signatures.xml";
    const bool hasList = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == listName; });
    if (hasList) {
        std::string& list = entryBytes(entries, listName);
        list.insert(list.rfind("</ofd:Signatures>"), item);
    } else {
        put(entries, listName, std::string(kHeader) + "<ofd:Signatures" + kNs + ">" + item + "</ofd:Signatures>");
    }

    std::string& ofd = entryBytes(entries, "OFD.xml");
    if (ofd.find("<ofd:Signatures>") == std::string::npos) {
        const auto at = ofd.find("</ofd:DocBody>");
        if (at == std::string::npos) throw std::invalid_argument("OFD.xml without DocBody");
        ofd.insert(at, "<ofd:Signatures>/Doc_0/Signs/Signatures.xml</ofd:Signatures>");
    }
}

}  // namespace xh::test
