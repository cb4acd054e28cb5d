#include "recognition/ofd_recognition.h"

#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "ofd/jbig2.h"
#include "ofd/ofd_document.h"
#include "ofd/ofd_invoice_fields.h"
#include "ofd/ofd_xml.h"
#include "recognition/image_decode.h"
#include "recognition/ofd_printed_fields.h"
#include "recognition/ofd_sources.h"
#include "recognition/qr_decode.h"
#include "signature/ofd_signatures.h"

namespace xh {
namespace {

Result<QImage> decodeMedia(ofd::OfdDocument& document, const ofd::MediaResource& media) {
    auto bytes = document.package().read(media.entry);
    if (!bytes) return Error{bytes.error()};
    if (ofd::isJbig2Media(media, *bytes)) return ofd::decodeJbig2(*bytes);
    return decodeImageBytes(*bytes);
}

struct CodeFound {
    QRMeta meta;
    std::string entry;  // the image file the code was read from
};

// The first image whose QR text reads as an invoice's; the reason of the
// last failure otherwise.
Result<CodeFound> qrFromImages(ofd::OfdDocument& document) {
    std::optional<Error> last;
    for (const auto& media : document.imageResources()) {
        auto image = decodeMedia(document, media);
        if (!image) {
            last = Error{image.error()};
            continue;
        }
        auto text = decodeQRFromImage(*image);
        if (!text) {
            last = Error{text.error()};
            continue;
        }
        auto meta = parseInvoiceQRText(*text);
        if (meta) return CodeFound{std::move(*meta), media.entry};
        last = Error{meta.error()};
    }
    if (!last) return Error{"OFD 中未找到图片"};
    return *last;
}

// ID -> the text a TextObject shows, over every page of the document.
std::map<std::string, std::string> textsById(ofd::OfdDocument& document) {
    std::map<std::string, std::string> texts;
    std::function<void(const ofd::XmlNode&)> walk = [&](const ofd::XmlNode& node) {
        if (node.name == "TextObject") {
            if (const std::string* id = node.attr("ID")) {
                std::string text;
                for (const auto* code : node.childrenNamed("TextCode")) text += code->text;
                texts[*id] += text;
            }
            return;
        }
        for (const auto& child : node.children) walk(child);
    };
    for (const auto& page : document.pages()) {
        auto bytes = document.package().read(page.entry);
        if (!bytes) continue;
        if (auto root = ofd::parseXml(*bytes)) walk(*root);
    }
    return texts;
}

// Each attached invoice file's record with the entry it was read from.
std::vector<std::pair<std::string, InvoiceRecord>> attachedInvoices(ofd::OfdDocument& document) {
    std::vector<std::pair<std::string, InvoiceRecord>> out;
    const std::string& list = document.attachmentsEntry();
    if (list.empty()) return out;
    auto bytes = document.package().read(list);
    if (!bytes) return out;
    auto root = ofd::parseXml(*bytes);
    if (!root) return out;
    for (const auto* attachment : root->childrenNamed("Attachment")) {
        std::string loc = attachment->childText("FileLoc");
        if (loc.empty()) continue;
        auto entry = document.package().resolve(list, loc);
        if (!entry) continue;
        if (auto xml = document.package().read(*entry)) out.emplace_back(*entry, ofd::fieldsFromInvoiceXml(*xml));
    }
    return out;
}

InvoiceRecord fieldsFromCustomTags(ofd::OfdDocument& document) {
    InvoiceRecord fields;
    std::optional<std::map<std::string, std::string>> texts;  // read only when a tag needs them
    auto textOf = [&](std::string_view id) -> std::string {
        if (!texts) texts = textsById(document);
        auto it = texts->find(std::string(id));
        return it == texts->end() ? std::string() : it->second;
    };
    auto readTag = [&](const std::string& entry) {
        auto bytes = document.package().read(entry);
        if (!bytes) return;
        auto root = ofd::parseXml(*bytes);
        if (root && root->name == "CustomTags") {
            // The list: each tag file is named relative to it.
            for (const auto* tag : root->childrenNamed("CustomTag")) {
                std::string loc = tag->childText("FileLoc");
                if (loc.empty()) continue;
                if (auto tagXml = document.package().readRef(entry, loc)) {
                    mergeMissing(fields, ofd::fieldsFromCustomTag(*tagXml, textOf));
                }
            }
            return;
        }
        mergeMissing(fields, ofd::fieldsFromCustomTag(*bytes, textOf));
    };
    for (const auto& entry : document.customTagEntries()) readTag(entry);
    return fields;
}

// What the document keeps beside its pages, split by whether a signature
// vouches for it: OFD.xml's custom data and the attached invoice files
// always (they carry what a QR code lacks, such as a ticket's journey).
struct DataReadings {
    InvoiceRecord intact, other;
};

DataReadings structuredData(ofd::OfdDocument& document, const std::vector<std::string>& intact) {
    DataReadings data;
    auto add = [&](const std::string& entry, const InvoiceRecord& record) {
        mergeMissing(allIntact({entry}, intact) ? data.intact : data.other, record);
    };
    if (auto ofdXml = document.package().read("OFD.xml")) add("OFD.xml", ofd::fieldsFromCustomDatas(*ofdXml));
    for (const auto& [entry, record] : attachedInvoices(document)) add(entry, record);
    data.intact.Source = data.other.Source = "data";
    return data;
}

}  // namespace

Result<QRMeta> extractQRFromOFD(const std::string& path) {
    auto document = ofd::OfdDocument::open(path);
    if (!document) return wrapError("OFD解析失败", document.error());
    QRMeta meta = readOfdRecord(**document);
    if (!meta.Error.empty()) return Error{meta.Error};
    return meta;
}

QRMeta recognizeOfdFile(const std::string& path) {
    auto document = ofd::OfdDocument::open(path);
    if (!document) return QRMeta::failure(wrapError("OFD解析失败", document.error()).message);
    return readOfdRecord(**document);
}

QRMeta readOfdRecord(ofd::OfdDocument& document) {
    SignatureReport signatures;
    QRMeta meta;
    try {
        signatures = verifyOfdSignatures(document.package());
        auto read = extractQRFromOFD(document, &signatures);
        meta = read ? std::move(*read) : QRMeta::failure(read.error());
    } catch (const std::exception& e) {
        meta = QRMeta::failure(std::string("识别发票失败: ") + e.what());
    }
    meta.Signatures = std::move(signatures);
    return meta;
}

Result<QRMeta> extractQRFromOFD(ofd::OfdDocument& document, const SignatureReport* signatures) {
    const std::vector<std::string> intact = intactEntries(signatures);
    auto fromQR = qrFromImages(document);
    PrintedInvoice printed = readPrintedInvoice(document);
    DataReadings data = structuredData(document, intact);
    if (!fromQR) {
        // The custom tags only point at the page's texts, which are read
        // anyway: they count only when the rest leaves the invoice incomplete.
        InvoiceRecord sofar = data.intact;
        mergeMissing(sofar, data.other);
        mergeMissing(sofar, printed.record);
        if (!sofar.complete()) mergeMissing(data.other, fieldsFromCustomTags(document));
    }
    std::vector<SourceReading> readings;
    if (fromQR) readings.push_back({"qr", fromQR->meta, allIntact({fromQR->entry}, intact)});
    readings.push_back({"text", std::move(printed.record), allIntact(printed.entries, intact)});
    readings.push_back({"data", std::move(data.intact), true});
    readings.push_back({"data", std::move(data.other), false});
    QRMeta record = reconcileReadings(std::move(readings));
    if (fromQR) return record;
    if (record.complete()) {
        record.QrError = fromQR.error();
        return record;
    }
    return wrapError("未从 OFD 中识别到发票二维码", fromQR.error());
}

}  // namespace xh
