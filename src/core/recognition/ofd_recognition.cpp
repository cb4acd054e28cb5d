#include "recognition/ofd_recognition.h"

#include <functional>
#include <map>
#include <optional>

#include "ofd/jbig2.h"
#include "ofd/ofd_document.h"
#include "ofd/ofd_invoice_fields.h"
#include "ofd/ofd_xml.h"
#include "recognition/image_decode.h"
#include "recognition/qr_decode.h"

namespace xh {
namespace {

Result<QImage> decodeMedia(ofd::OfdDocument& document, const ofd::MediaResource& media) {
    auto bytes = document.package().read(media.entry);
    if (!bytes) return Error{bytes.error()};
    if (ofd::isJbig2Media(media, *bytes)) return ofd::decodeJbig2(*bytes);
    return decodeImageBytes(*bytes);
}

// The first image whose QR text reads as an invoice's; the reason of the
// last failure otherwise.
Result<QRMeta> qrFromImages(ofd::OfdDocument& document) {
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
        if (meta) return meta;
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

InvoiceRecord fieldsFromAttachments(ofd::OfdDocument& document) {
    InvoiceRecord fields;
    const std::string& list = document.attachmentsEntry();
    if (list.empty()) return fields;
    auto bytes = document.package().read(list);
    if (!bytes) return fields;
    auto root = ofd::parseXml(*bytes);
    if (!root) return fields;
    for (const auto* attachment : root->childrenNamed("Attachment")) {
        std::string loc = attachment->childText("FileLoc");
        if (loc.empty()) continue;
        auto xml = document.package().readRef(list, loc);
        if (xml) mergeMissing(fields, ofd::fieldsFromInvoiceXml(*xml));
    }
    return fields;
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

// Everything the document keeps beside its pages: OFD.xml's custom data and
// the attached invoice files always (they carry what a QR code lacks, such
// as a ticket's journey); the custom tags, which need every page's texts,
// only when asked and the rest leaves the invoice incomplete.
InvoiceRecord structuredData(ofd::OfdDocument& document, bool withTags) {
    InvoiceRecord data;
    if (auto ofdXml = document.package().read("OFD.xml")) data = ofd::fieldsFromCustomDatas(*ofdXml);
    mergeMissing(data, fieldsFromAttachments(document));
    if (withTags && !data.complete()) mergeMissing(data, fieldsFromCustomTags(document));
    data.Source = "data";
    return data;
}

}  // namespace

Result<QRMeta> extractQRFromOFD(const std::string& path) {
    auto document = ofd::OfdDocument::open(path);
    if (!document) return wrapError("OFD解析失败", document.error());
    return extractQRFromOFD(**document);
}

Result<QRMeta> extractQRFromOFD(ofd::OfdDocument& document) {
    auto fromQR = qrFromImages(document);
    // Where a code was read the tags add nothing it lacks: they only point
    // at the page's texts for the fields a code has.
    InvoiceRecord data = structuredData(document, !fromQR);
    if (fromQR) {
        // The code's fields win; the data completes them, unless it speaks
        // of another invoice.
        if (data.InvoiceNumber.empty() || data.InvoiceNumber == fromQR->InvoiceNumber) mergeMissing(*fromQR, data);
        return fromQR;
    }
    if (data.complete()) {
        data.QrError = fromQR.error();
        return data;
    }
    return wrapError("未从 OFD 中识别到发票二维码", fromQR.error());
}

}  // namespace xh
