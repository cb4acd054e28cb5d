#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ofd/ofd_package.h"
#include "ofd/ofd_xml.h"

namespace xh::ofd {

// A rectangle in millimetres, OFD's "x y w h".
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
    bool valid() const { return w > 0 && h > 0; }
};
// "x y w h"; nullopt unless four numbers.
std::optional<Box> parseBox(const std::string& text);
// Whitespace-separated numbers; stops at the first thing that is not one.
std::vector<double> parseNumbers(const std::string& text);

// A MultiMedia resource (images, also the JBIG2 QR of many invoices).
struct MediaResource {
    std::string id;
    std::string type;    // "Image", "Audio", "Video"
    std::string format;  // as declared, may be empty: "PNG", "JPEG", "JB2", "GBIG2"...
    std::string entry;   // canonical package entry of the media file
};

// A media file holding JBIG2: by its bytes (the JBIG2 file id) or, for a
// bare segment stream, by the format it declares ("JB2", "JBIG2", "GBIG2").
bool isJbig2Media(const MediaResource& media, std::string_view bytes);
// A JPEG by its declared format or its file name.
bool isJpegMedia(const MediaResource& media);

struct FontResource {
    std::string id;
    std::string fontName;
    std::string familyName;
    bool bold = false;
    bool italic = false;
    bool serif = false;
    bool fixedWidth = false;
    std::string fontFileEntry;  // empty when the package carries no font file
};

struct ColorSpaceResource {
    std::string id;
    std::string type = "RGB";  // "RGB", "GRAY", "CMYK"
    int bitsPerComponent = 8;
    std::vector<std::string> palette;  // Palette/CV values, for indexed colours
};

// An element together with the entry of the file it came from (to resolve
// the references written inside it).
struct SourcedNode {
    XmlNode node;
    std::string baseEntry;
};

// Every kind of resource an object may name by ID. A page's own PageRes are
// merged over the document's in a copy for that page.
struct Resources {
    std::map<std::string, FontResource> fonts;
    std::map<std::string, ColorSpaceResource> colorSpaces;
    std::map<std::string, XmlNode> drawParams;
    std::map<std::string, MediaResource> media;
    std::map<std::string, SourcedNode> compositeUnits;
    std::vector<std::string> mediaOrder;  // media IDs in declaration order
    // Loads one resource file (PublicRes, DocumentRes, PageRes) into these maps.
    // A damaged resource file is skipped, as a page renders better without it
    // than not at all; the return says why it was skipped.
    Status loadFile(OfdPackage& package, const std::string& entry);
};

struct PageRef {
    std::string id;
    std::string entry;  // canonical Content.xml entry
};

struct TemplateRef {
    std::string id;
    std::string entry;
    std::string zOrder;  // "Background" (default) or "Foreground"
};

// A signature as listed in Signatures.xml (shown, never verified).
struct SignatureRef {
    std::string id;
    std::string entry;  // canonical Signature.xml entry
};

// The first document of an OFD package: OFD.xml -> DocBody -> DocRoot -> Document.xml.
class OfdDocument {
public:
    // Errors: "缺少OFD.xml", "OFD.xml格式错误: ...", "缺少文档根节点",
    // "找不到文档文件: <entry>", "OFD文件中没有页面", "路径越出OFD包: <ref>".
    static Result<std::shared_ptr<OfdDocument>> load(std::shared_ptr<OfdPackage> package);
    // OfdPackage::open + load.
    static Result<std::shared_ptr<OfdDocument>> open(const std::string& path, PackageLimits limits = {});
    // How many times open() has run in this process, whatever came of it:
    // the tests count with it that a drop reads each OFD file only once.
    static std::uint64_t openings();

    OfdPackage& package() { return *package_; }
    std::shared_ptr<OfdPackage> sharedPackage() const { return package_; }

    // OFD.xml DocInfo/CustomDatas: Name -> value (发票号码, 开票日期, 合计金额 ... on invoices).
    const std::map<std::string, std::string>& customDatas() const { return customDatas_; }
    // Every Image MultiMedia of the document resources, in declaration order.
    std::vector<MediaResource> imageResources() const;

    const std::string& documentEntry() const { return documentEntry_; }
    const Box& pageArea() const { return pageArea_; }
    const std::vector<PageRef>& pages() const { return pages_; }
    const std::map<std::string, TemplateRef>& templates() const { return templates_; }
    const Resources& resources() const { return resources_; }
    // Page ID -> entries of that page's annotation files.
    const std::map<std::string, std::vector<std::string>>& pageAnnotations() const { return pageAnnotations_; }
    const std::vector<SignatureRef>& signatures() const { return signatures_; }
    // Custom tag file entries listed by Document.xml (CustomTags.xml's entry first).
    const std::vector<std::string>& customTagEntries() const { return customTagEntries_; }
    // Attachment list entry (Attachments.xml), empty when none.
    const std::string& attachmentsEntry() const { return attachmentsEntry_; }

private:
    std::shared_ptr<OfdPackage> package_;
    std::map<std::string, std::string> customDatas_;
    std::string documentEntry_;
    Box pageArea_{0, 0, 210, 297};
    std::vector<PageRef> pages_;
    std::map<std::string, TemplateRef> templates_;
    Resources resources_;
    std::map<std::string, std::vector<std::string>> pageAnnotations_;
    std::vector<SignatureRef> signatures_;
    std::vector<std::string> customTagEntries_;
    std::string attachmentsEntry_;
};

}  // namespace xh::ofd
