#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xh::test {

// Builds small OFD packages for tests: one document, its pages, resources,
// templates, annotations and signatures, written as the producers of real
// invoices lay them out (Doc_0/..., "ofd:" prefixed elements).
class OfdBuilder {
public:
    OfdBuilder& pageArea(std::string box);
    // <ofd:Font ...>; `fontFile` bytes, when given, go into the package as its font file.
    OfdBuilder& font(std::string id, std::string fontName, std::string familyName, std::string fontFile = {});
    // Further PublicRes items, e.g. "<ofd:DrawParams>...</ofd:DrawParams>".
    OfdBuilder& publicRes(std::string xml);
    // A MultiMedia image resource stored as Doc_0/Res/<fileName>.
    OfdBuilder& image(std::string id, std::string fileName, std::string bytes, std::string format = {});
    // A CompositeGraphicUnit: width, height and the inner objects.
    OfdBuilder& compositeUnit(std::string id, std::string size, std::string objectsXml);
    OfdBuilder& templatePage(std::string id, std::string layersXml, std::string zOrder = "Background");
    // A page: the layers inside <ofd:Content>; `box` empty uses the page area;
    // `templateId` empty has no template.
    OfdBuilder& page(std::string layersXml, std::string box = {}, std::string templateId = {});
    // Annotations of a page (0-based): "<ofd:Annot>...</ofd:Annot>" elements.
    OfdBuilder& annotations(int page, std::string annotsXml);
    // A seal on a page (0-based) at `boundary`, its SignedValue.dat holding `signedValue`.
    OfdBuilder& signature(int page, std::string boundary, std::string signedValue);
    OfdBuilder& customData(std::string name, std::string value);
    // A file attached to the document (Doc_0/Attachs/<fileName>), listed in
    // Doc_0/Attachs/Attachments.xml as the invoice platforms list their XML.
    OfdBuilder& attachment(std::string fileName, std::string bytes);
    // Replaces (or with `drop`, removes) an entry of the finished package.
    OfdBuilder& overrideEntry(std::string name, std::string bytes);
    OfdBuilder& dropEntry(std::string name);

    std::vector<std::pair<std::string, std::string>> entries() const;
    void write(const std::string& path) const;

private:
    struct Page {
        std::string layers, box, templateId, annots;
    };
    std::string pageArea_ = "0 0 210 140";
    std::string fonts_, publicRes_, media_, composites_;
    std::vector<std::pair<std::string, std::string>> files_;  // resource files: entry, bytes
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> templates_;  // id -> (layers, zorder)
    std::vector<Page> pages_;
    struct Seal {
        int page;
        std::string boundary, value;
    };
    std::vector<Seal> seals_;
    std::vector<std::pair<std::string, std::string>> customDatas_;
    std::vector<std::pair<std::string, std::string>> attachments_;  // file name, bytes
    std::map<std::string, std::string> overrides_;
    std::vector<std::string> dropped_;
};

// Object snippets with the attributes tests vary.
std::string textObject(const std::string& id, const std::string& boundary, const std::string& font, double size,
                       const std::string& textCode, const std::string& extraAttributes = {},
                       const std::string& children = {});
std::string textCode(double x, double y, const std::string& text, const std::string& deltaX = {},
                     const std::string& deltaY = {});
std::string pathObject(const std::string& id, const std::string& boundary, const std::string& data,
                       const std::string& extraAttributes = {}, const std::string& children = {});
std::string imageObject(const std::string& id, const std::string& boundary, const std::string& ctm,
                        const std::string& resourceId);
std::string layer(const std::string& objects, const std::string& attributes = {});
std::string rgb(const std::string& element, int r, int g, int b);  // <ofd:FillColor Value="r g b"/>

// An e-voucher XBRL instance as the invoice platforms attach it: the
// schema reference, one context and the CNY unit, then the facts, under the
// namespace of `taxonomy` ("rai", "atr", "inv", "einv"; empty for an
// instance that declares none). Facts come from the helpers below.
std::string xbrlInstance(const std::string& taxonomy, const std::string& factsXml);
// <rai:Name contextRef="ctx">value</rai:Name>; an amount (`amount` true)
// also carries its unit and decimals.
std::string xbrlFact(const std::string& taxonomy, const std::string& name, const std::string& value,
                     bool amount = false);
// A tuple such as atr:DetailInformationOfAirTicketTuple around `factsXml`.
std::string xbrlTuple(const std::string& taxonomy, const std::string& name, const std::string& factsXml);

// An invoice-like one-page OFD (template lines, Chinese text, a QR PNG), for benchmarks.
void writeSampleInvoiceOfd(const std::string& path);

}  // namespace xh::test
