#include "support/ofd_builder.h"

#include <algorithm>
#include <cstdio>

#include "support/qr_symbol.h"
#include "support/zip_builder.h"

namespace xh::test {
namespace {

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char* kNs = " xmlns:ofd=\"http://www.ofdspec.org/2016\"";

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

OfdBuilder& OfdBuilder::pageArea(std::string box) {
    pageArea_ = std::move(box);
    return *this;
}

OfdBuilder& OfdBuilder::font(std::string id, std::string fontName, std::string familyName, std::string fontFile) {
    fonts_ += "<ofd:Font ID=\"" + id + "\" FontName=\"" + fontName + "\"";
    if (!familyName.empty()) fonts_ += " FamilyName=\"" + familyName + "\"";
    if (fontFile.empty()) {
        fonts_ += "/>";
    } else {
        std::string name = "font_" + id + ".ttf";
        fonts_ += "><ofd:FontFile>" + name + "</ofd:FontFile></ofd:Font>";
        files_.emplace_back("Doc_0/Res/" + name, std::move(fontFile));
    }
    return *this;
}

OfdBuilder& OfdBuilder::publicRes(std::string xml) {
    publicRes_ += xml;
    return *this;
}

OfdBuilder& OfdBuilder::image(std::string id, std::string fileName, std::string bytes, std::string format) {
    media_ += "<ofd:MultiMedia ID=\"" + id + "\" Type=\"Image\"";
    if (!format.empty()) media_ += " Format=\"" + format + "\"";
    media_ += "><ofd:MediaFile>" + fileName + "</ofd:MediaFile></ofd:MultiMedia>";
    files_.emplace_back("Doc_0/Res/" + fileName, std::move(bytes));
    return *this;
}

OfdBuilder& OfdBuilder::compositeUnit(std::string id, std::string size, std::string objectsXml) {
    auto sizes = size.find(' ');
    composites_ += "<ofd:CompositeGraphicUnit ID=\"" + id + "\" Width=\"" + size.substr(0, sizes) + "\" Height=\"" +
                   size.substr(sizes + 1) + "\"><ofd:Content>" + objectsXml + "</ofd:Content></ofd:CompositeGraphicUnit>";
    return *this;
}

OfdBuilder& OfdBuilder::templatePage(std::string id, std::string layersXml, std::string zOrder) {
    templates_.push_back({std::move(id), {std::move(layersXml), std::move(zOrder)}});
    return *this;
}

OfdBuilder& OfdBuilder::page(std::string layersXml, std::string box, std::string templateId) {
    pages_.push_back(Page{std::move(layersXml), std::move(box), std::move(templateId), {}});
    return *this;
}

OfdBuilder& OfdBuilder::annotations(int page, std::string annotsXml) {
    pages_.at(static_cast<std::size_t>(page)).annots += annotsXml;
    return *this;
}

OfdBuilder& OfdBuilder::signature(int page, std::string boundary, std::string signedValue) {
    seals_.push_back(Seal{page, std::move(boundary), std::move(signedValue)});
    return *this;
}

OfdBuilder& OfdBuilder::customData(std::string name, std::string value) {
    customDatas_.emplace_back(std::move(name), std::move(value));
    return *this;
}

OfdBuilder& OfdBuilder::attachment(std::string fileName, std::string bytes) {
    attachments_.emplace_back(std::move(fileName), std::move(bytes));
    return *this;
}

OfdBuilder& OfdBuilder::overrideEntry(std::string name, std::string bytes) {
    overrides_[std::move(name)] = std::move(bytes);
    return *this;
}

OfdBuilder& OfdBuilder::dropEntry(std::string name) {
    dropped_.push_back(std::move(name));
    return *this;
}

std::vector<std::pair<std::string, std::string>> OfdBuilder::entries() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::string ofd = std::string(kHeader) + "<ofd:OFD" + kNs +
                      " DocType=\"OFD\" Version=\"1.0\"><ofd:DocBody><ofd:DocInfo><ofd:DocID>0</ofd:DocID>";
    if (!customDatas_.empty()) {
        ofd += "<ofd:CustomDatas>";
        for (const auto& [name, value] : customDatas_)
            ofd += "<ofd:CustomData Name=\"" + name + "\">" + value + "</ofd:CustomData>";
        ofd += "</ofd:CustomDatas>";
    }
    ofd += "</ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>";
    if (!seals_.empty()) ofd += "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>";
    ofd += "</ofd:DocBody></ofd:OFD>";
    out.emplace_back("OFD.xml", ofd);

    std::string doc = std::string(kHeader) + "<ofd:Document" + kNs + "><ofd:CommonData><ofd:MaxUnitID>999</ofd:MaxUnitID>" +
                      "<ofd:PageArea><ofd:PhysicalBox>" + pageArea_ + "</ofd:PhysicalBox></ofd:PageArea>" +
                      "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>";
    for (std::size_t i = 0; i < templates_.size(); ++i)
        doc += "<ofd:TemplatePage ID=\"" + templates_[i].first + "\" BaseLoc=\"Tpls/Tpl_" + std::to_string(i) +
               "/Content.xml\"/>";
    doc += "</ofd:CommonData><ofd:Pages>";
    for (std::size_t i = 0; i < pages_.size(); ++i)
        doc += "<ofd:Page ID=\"" + std::to_string(100 + i) + "\" BaseLoc=\"Pages/Page_" + std::to_string(i) +
               "/Content.xml\"/>";
    doc += "</ofd:Pages>";
    bool anyAnnots = std::any_of(pages_.begin(), pages_.end(), [](const Page& p) { return !p.annots.empty(); });
    if (anyAnnots) doc += "<ofd:Annotations>Annots/Annotations.xml</ofd:Annotations>";
    if (!attachments_.empty()) doc += "<ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments>";
    doc += "</ofd:Document>";
    out.emplace_back("Doc_0/Document.xml", doc);

    out.emplace_back("Doc_0/PublicRes.xml", std::string(kHeader) + "<ofd:Res" + kNs +
                                                " BaseLoc=\"Res\"><ofd:ColorSpaces><ofd:ColorSpace ID=\"1\" Type=\"RGB\"/>"
                                                "</ofd:ColorSpaces><ofd:Fonts>" +
                                                fonts_ + "</ofd:Fonts>" + publicRes_ + "</ofd:Res>");
    std::string docRes = std::string(kHeader) + "<ofd:Res" + kNs + " BaseLoc=\"Res\"><ofd:MultiMedias>" + media_ +
                         "</ofd:MultiMedias>";
    if (!composites_.empty()) docRes += "<ofd:CompositeGraphicUnits>" + composites_ + "</ofd:CompositeGraphicUnits>";
    docRes += "</ofd:Res>";
    out.emplace_back("Doc_0/DocumentRes.xml", docRes);
    for (std::size_t i = 0; i < templates_.size(); ++i)
        out.emplace_back("Doc_0/Tpls/Tpl_" + std::to_string(i) + "/Content.xml",
                         std::string(kHeader) + "<ofd:Page" + kNs + "><ofd:Content>" + templates_[i].second.first +
                             "</ofd:Content></ofd:Page>");
    std::string annotList;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const Page& p = pages_[i];
        std::string xml = std::string(kHeader) + "<ofd:Page" + kNs + ">";
        if (!p.box.empty()) xml += "<ofd:Area><ofd:PhysicalBox>" + p.box + "</ofd:PhysicalBox></ofd:Area>";
        if (!p.templateId.empty()) {
            std::string zOrder = "Background";
            for (const auto& t : templates_)
                if (t.first == p.templateId) zOrder = t.second.second;
            xml += "<ofd:Template TemplateID=\"" + p.templateId + "\" ZOrder=\"" + zOrder + "\"/>";
        }
        xml += "<ofd:Content>" + p.layers + "</ofd:Content></ofd:Page>";
        out.emplace_back("Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml", xml);
        if (!p.annots.empty()) {
            annotList += "<ofd:Page PageID=\"" + std::to_string(100 + i) + "\"><ofd:FileLoc>Page_" + std::to_string(i) +
                         "/Annotation.xml</ofd:FileLoc></ofd:Page>";
            out.emplace_back("Doc_0/Annots/Page_" + std::to_string(i) + "/Annotation.xml",
                             std::string(kHeader) + "<ofd:PageAnnot" + kNs + ">" + p.annots + "</ofd:PageAnnot>");
        }
    }
    if (!annotList.empty())
        out.emplace_back("Doc_0/Annots/Annotations.xml",
                         std::string(kHeader) + "<ofd:Annotations" + kNs + ">" + annotList + "</ofd:Annotations>");
    if (!seals_.empty()) {
        std::string list = std::string(kHeader) + "<ofd:Signatures" + kNs + "><ofd:MaxSignId>" +
                           std::to_string(seals_.size()) + "</ofd:MaxSignId>";
        for (std::size_t i = 0; i < seals_.size(); ++i) {
            std::string folder = "Doc_0/Signs/Sign_" + std::to_string(i) + "/";
            list += "<ofd:Signature ID=\"" + std::to_string(i + 1) + "\" BaseLoc=\"/" + folder + "Signature.xml\"/>";
            out.emplace_back(folder + "Signature.xml",
                             std::string(kHeader) + "<ofd:Signature" + kNs + "><ofd:SignedInfo><ofd:StampAnnot ID=\"1\" PageRef=\"" +
                                 std::to_string(100 + seals_[i].page) + "\" Boundary=\"" + seals_[i].boundary +
                                 "\"/></ofd:SignedInfo><ofd:SignedValue>/" + folder +
                                 "SignedValue.dat</ofd:SignedValue></ofd:Signature>");
            out.emplace_back(folder + "SignedValue.dat", seals_[i].value);
        }
        out.emplace_back("Doc_0/Signs/Signatures.xml", list + "</ofd:Signatures>");
    }
    if (!attachments_.empty()) {
        std::string list = std::string(kHeader) + "<ofd:Attachments" + kNs + ">";
        for (std::size_t i = 0; i < attachments_.size(); ++i) {
            const auto& [name, bytes] = attachments_[i];
            list += "<ofd:Attachment ID=\"" + std::to_string(900 + i) + "\" Name=\"" + name.substr(0, name.rfind('.')) +
                    "\" Format=\"xml\" Size=\"" + std::to_string(bytes.size()) + "\" Visible=\"false\"><ofd:FileLoc>" +
                    name + "</ofd:FileLoc></ofd:Attachment>";
            out.emplace_back("Doc_0/Attachs/" + name, bytes);
        }
        out.emplace_back("Doc_0/Attachs/Attachments.xml", list + "</ofd:Attachments>");
    }
    for (const auto& f : files_) out.push_back(f);

    for (auto& entry : out) {
        auto it = overrides_.find(entry.first);
        if (it != overrides_.end()) entry.second = it->second;
    }
    for (const auto& [name, bytes] : overrides_) {
        // Compared through a reference: clang 14 cannot capture a structured binding.
        const std::string& wanted = name;
        bool present = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == wanted; });
        if (!present) out.emplace_back(name, bytes);
    }
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](const auto& e) {
                                 return std::find(dropped_.begin(), dropped_.end(), e.first) != dropped_.end();
                             }),
              out.end());
    return out;
}

void OfdBuilder::write(const std::string& path) const { writeZip(path, entries()); }

std::string textObject(const std::string& id, const std::string& boundary, const std::string& font, double size,
                       const std::string& textCode, const std::string& extraAttributes, const std::string& children) {
    return "<ofd:TextObject ID=\"" + id + "\" Boundary=\"" + boundary + "\" Font=\"" + font + "\" Size=\"" + num(size) +
           "\"" + (extraAttributes.empty() ? "" : " " + extraAttributes) + ">" + children + textCode +
           "</ofd:TextObject>";
}

std::string textCode(double x, double y, const std::string& text, const std::string& deltaX, const std::string& deltaY) {
    std::string out = "<ofd:TextCode X=\"" + num(x) + "\" Y=\"" + num(y) + "\"";
    if (!deltaX.empty()) out += " DeltaX=\"" + deltaX + "\"";
    if (!deltaY.empty()) out += " DeltaY=\"" + deltaY + "\"";
    return out + ">" + text + "</ofd:TextCode>";
}

std::string pathObject(const std::string& id, const std::string& boundary, const std::string& data,
                       const std::string& extraAttributes, const std::string& children) {
    return "<ofd:PathObject ID=\"" + id + "\" Boundary=\"" + boundary + "\"" +
           (extraAttributes.empty() ? "" : " " + extraAttributes) + ">" + children + "<ofd:AbbreviatedData>" + data +
           "</ofd:AbbreviatedData></ofd:PathObject>";
}

std::string imageObject(const std::string& id, const std::string& boundary, const std::string& ctm,
                        const std::string& resourceId) {
    return "<ofd:ImageObject ID=\"" + id + "\" Boundary=\"" + boundary + "\" CTM=\"" + ctm + "\" ResourceID=\"" +
           resourceId + "\"/>";
}

std::string layer(const std::string& objects, const std::string& attributes) {
    return "<ofd:Layer ID=\"9\"" + (attributes.empty() ? "" : " " + attributes) + ">" + objects + "</ofd:Layer>";
}

std::string rgb(const std::string& element, int r, int g, int b) {
    return "<ofd:" + element + " Value=\"" + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) +
           "\"/>";
}

std::string xbrlInstance(const std::string& taxonomy, const std::string& factsXml) {
    std::string out = std::string(kHeader) +
                      "<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\" "
                      "xmlns:link=\"http://www.xbrl.org/2003/linkbase\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "xmlns:iso4217=\"http://www.xbrl.org/2003/iso4217\"";
    if (!taxonomy.empty())
        out += " xmlns:" + taxonomy + "=\"http://xbrl.mof.gov.cn/taxonomy/2021-11-30/" + taxonomy + "\"";
    out += "><link:schemaRef xlink:type=\"simple\" xlink:href=\"" + (taxonomy.empty() ? "x" : taxonomy) +
           "_issuer_entry_point_2021-11-30.xsd\"/>"
           "<xbrli:context id=\"ctx\"><xbrli:entity><xbrli:identifier scheme=\"http://xbrl.mof.gov.cn\">"
           "91110000000000000X</xbrli:identifier></xbrli:entity><xbrli:period><xbrli:instant>2025-01-01"
           "</xbrli:instant></xbrli:period></xbrli:context>"
           "<xbrli:unit id=\"CNY\"><xbrli:measure>iso4217:CNY</xbrli:measure></xbrli:unit>";
    return out + factsXml + "</xbrli:xbrl>";
}

std::string xbrlFact(const std::string& taxonomy, const std::string& name, const std::string& value, bool amount) {
    std::string tag = taxonomy.empty() ? name : taxonomy + ":" + name;
    return "<" + tag + " contextRef=\"ctx\"" + (amount ? " unitRef=\"CNY\" decimals=\"2\"" : "") + ">" + value +
           "</" + tag + ">";
}

std::string xbrlTuple(const std::string& taxonomy, const std::string& name, const std::string& factsXml) {
    std::string tag = taxonomy.empty() ? name : taxonomy + ":" + name;
    return "<" + tag + ">" + factsXml + "</" + tag + ">";
}

void writeSampleInvoiceOfd(const std::string& path) {
    std::string png = encodeImage(makeQRImage("01,32,,24112000000048542163,4449.00,20240528,,F3A1", 4), "PNG");
    std::string lines;
    for (int i = 0; i < 8; ++i)
        lines += pathObject(std::to_string(10 + i), "4.5 " + std::to_string(30 + i * 12) + " 201 0.4", "M 0 0.2 L 201 0.2");
    lines += pathObject("30", "4.3 30 0.4 94", "M 0.2 0 L 0.2 94");
    lines += pathObject("31", "205.3 30 0.4 94", "M 0.2 0 L 0.2 94");
    std::string labels;
    const char* words[] = {"购买方信息", "销售方信息", "项目名称", "规格型号", "单位", "数量", "单价", "金额", "税率/征收率", "税额"};
    int y = 40;
    for (const char* w : words) {
        labels += textObject(std::to_string(y), "10 " + std::to_string(y) + " 60 6", "2", 3.175,
                             textCode(0, 3.6, w, "g 5 3.175"));
        y += 8;
    }
    std::string content =
        layer(textObject("200", "70 8 80 10", "3", 6.35, textCode(0, 6, "电子发票（普通发票）", "g 9 6.35")) +
              textObject("201", "170 10 38 5", "4", 3.175, textCode(0, 3.6, "24112000000048542163", "g 19 1.5875")) +
              textObject("202", "170 16 38 5", "4", 3.175, textCode(0, 3.6, "2024年05月28日", "g 4 1.5875 3.175 g 2 1.5875 3.175 g 2 1.5875")) +
              imageObject("203", "10 5 20 20", "20 0 0 20 0 0", "50"));
    OfdBuilder()
        .font("2", "楷体", "楷体")
        .font("3", "黑体", "SimHei")
        .font("4", "宋体", "SimSun")
        .image("50", "qr.png", png, "PNG")
        .templatePage("1", layer(lines + labels, "DrawParam=\"5\""))
        .publicRes("<ofd:DrawParams><ofd:DrawParam ID=\"5\" LineWidth=\"0.25\"><ofd:StrokeColor Value=\"128 0 0\"/>"
                   "<ofd:FillColor Value=\"128 0 0\"/></ofd:DrawParam></ofd:DrawParams>")
        .page(content, "0 0 210 140", "1")
        .customData("发票号码", "24112000000048542163")
        .write(path);
}

}  // namespace xh::test
