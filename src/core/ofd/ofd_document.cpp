#include "ofd/ofd_document.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "base/text.h"

namespace xh::ofd {

std::vector<double> parseNumbers(const std::string& text) {
    std::vector<double> out;
    const char* p = text.c_str();
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ',') ++p;
        if (!*p) break;
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p) break;
        out.push_back(v);
        p = end;
    }
    return out;
}

std::optional<Box> parseBox(const std::string& text) {
    auto n = parseNumbers(text);
    if (n.size() < 4) return std::nullopt;
    // Beyond a kilometre is damage, and would overflow whoever rasterises it.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(n[static_cast<std::size_t>(i)]) || std::fabs(n[static_cast<std::size_t>(i)]) > 1e6) return std::nullopt;
    return Box{n[0], n[1], n[2], n[3]};
}

namespace {

bool isTrue(const XmlNode& node, std::string_view key) {
    const std::string* v = node.attr(key);
    return v && (*v == "true" || *v == "1");
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

Status Resources::loadFile(OfdPackage& package, const std::string& entry) {
    auto bytes = package.read(entry);
    if (!bytes) return Error{bytes.error()};
    auto root = parseXml(*bytes);
    if (!root) return Error{root.error()};
    // Files named inside a resource file are relative to its BaseLoc folder.
    std::string base = entry;
    if (const std::string* baseLoc = root->attr("BaseLoc"); baseLoc && !baseLoc->empty()) {
        auto folder = package.resolve(entry, *baseLoc);
        if (folder) base = *folder + "/";
    }
    auto fileEntry = [&](const std::string& ref) -> std::string {
        auto resolved = package.resolve(base, ref);
        return resolved ? *resolved : std::string();
    };
    for (const auto& group : root->children) {
        for (const auto& item : group.children) {
            std::string id = item.attrOr("ID");
            if (id.empty()) continue;
            if (item.name == "Font") {
                FontResource font;
                font.id = id;
                font.fontName = item.attrOr("FontName");
                font.familyName = item.attrOr("FamilyName");
                font.bold = isTrue(item, "Bold");
                font.italic = isTrue(item, "Italic");
                font.serif = isTrue(item, "Serif");
                font.fixedWidth = isTrue(item, "FixedWidth");
                if (std::string file = item.childText("FontFile"); !file.empty()) font.fontFileEntry = fileEntry(file);
                fonts[id] = std::move(font);
            } else if (item.name == "ColorSpace") {
                ColorSpaceResource cs;
                cs.id = id;
                cs.type = upper(item.attrOr("Type", "RGB"));
                cs.bitsPerComponent = std::atoi(item.attrOr("BitsPerComponent", "8").c_str());
                if (cs.bitsPerComponent <= 0 || cs.bitsPerComponent > 16) cs.bitsPerComponent = 8;
                if (const XmlNode* palette = item.child("Palette"))
                    for (const XmlNode* cv : palette->childrenNamed("CV")) cs.palette.push_back(cv->text);
                colorSpaces[id] = std::move(cs);
            } else if (item.name == "DrawParam") {
                drawParams[id] = item;
            } else if (item.name == "MultiMedia") {
                MediaResource media;
                media.id = id;
                media.type = item.attrOr("Type");
                media.format = item.attrOr("Format");
                if (std::string file = item.childText("MediaFile"); !file.empty()) media.entry = fileEntry(file);
                if (!media.entry.empty()) {
                    if (!this->media.count(id)) mediaOrder.push_back(id);
                    this->media[id] = std::move(media);
                }
            } else if (item.name == "CompositeGraphicUnit") {
                compositeUnits[id] = SourcedNode{item, base};
            }
        }
    }
    return Status::success();
}

namespace {
std::atomic<std::uint64_t> openingCount{0};
}  // namespace

std::uint64_t OfdDocument::openings() { return openingCount.load(std::memory_order_relaxed); }

Result<std::shared_ptr<OfdDocument>> OfdDocument::open(const std::string& path, PackageLimits limits) {
    openingCount.fetch_add(1, std::memory_order_relaxed);
    auto package = OfdPackage::open(path, limits);
    if (!package) return Error{package.error()};
    return load(*package);
}

Result<std::shared_ptr<OfdDocument>> OfdDocument::load(std::shared_ptr<OfdPackage> package) {
    auto doc = std::make_shared<OfdDocument>();
    doc->package_ = package;
    if (!package->contains("OFD.xml")) return Error{"缺少OFD.xml"};
    auto ofdBytes = package->read("OFD.xml");
    if (!ofdBytes) return Error{ofdBytes.error()};
    auto ofd = parseXml(*ofdBytes);
    if (!ofd) return Error{"OFD.xml格式错误: " + ofd.error()};
    const XmlNode* body = ofd->child("DocBody");
    if (!body) return Error{"缺少文档根节点"};
    if (const XmlNode* info = body->child("DocInfo"))
        if (const XmlNode* datas = info->child("CustomDatas"))
            for (const XmlNode* data : datas->childrenNamed("CustomData"))
                if (std::string name = data->attrOr("Name"); !name.empty()) doc->customDatas_[name] = data->text;
    std::string rootRef = body->childText("DocRoot");
    if (rootRef.empty()) return Error{"缺少文档根节点"};
    auto docEntry = package->resolve("", rootRef);
    if (!docEntry) return Error{docEntry.error()};
    doc->documentEntry_ = *docEntry;
    if (!package->contains(*docEntry)) return Error{"找不到文档文件: " + *docEntry};
    auto docBytes = package->read(*docEntry);
    if (!docBytes) return Error{docBytes.error()};
    auto document = parseXml(*docBytes);
    if (!document) return Error{"文档文件格式错误: " + *docEntry + " " + document.error()};

    if (std::string signs = body->childText("Signatures"); !signs.empty()) {
        if (auto signsEntry = package->resolve("", signs); signsEntry && package->contains(*signsEntry)) {
            if (auto bytes = package->read(*signsEntry)) {
                if (auto list = parseXml(*bytes)) {
                    for (const XmlNode* sig : list->childrenNamed("Signature")) {
                        auto entry = package->resolve(*signsEntry, sig->attrOr("BaseLoc"));
                        if (entry) doc->signatures_.push_back({sig->attrOr("ID"), *entry});
                    }
                }
            }
        }
    }

    const std::string& base = *docEntry;
    if (const XmlNode* common = document->child("CommonData")) {
        if (const XmlNode* area = common->child("PageArea")) {
            if (auto box = parseBox(area->childText("PhysicalBox")); box && box->valid()) doc->pageArea_ = *box;
        }
        for (const char* kind : {"PublicRes", "DocumentRes"}) {
            for (const XmlNode* res : common->childrenNamed(kind)) {
                auto entry = package->resolve(base, res->text);
                if (entry) (void)doc->resources_.loadFile(*package, *entry);
            }
        }
        for (const XmlNode* tpl : common->childrenNamed("TemplatePage")) {
            auto entry = package->resolve(base, tpl->attrOr("BaseLoc"));
            if (!entry) continue;
            std::string id = tpl->attrOr("ID");
            doc->templates_[id] = TemplateRef{id, *entry, tpl->attrOr("ZOrder", "Background")};
        }
    }
    if (const XmlNode* pages = document->child("Pages")) {
        for (const XmlNode* page : pages->childrenNamed("Page")) {
            auto entry = package->resolve(base, page->attrOr("BaseLoc"));
            if (!entry) return Error{entry.error()};
            doc->pages_.push_back(PageRef{page->attrOr("ID"), *entry});
        }
    }
    if (doc->pages_.empty()) return Error{"OFD文件中没有页面"};

    if (std::string annots = document->childText("Annotations"); !annots.empty()) {
        if (auto entry = package->resolve(base, annots); entry && package->contains(*entry)) {
            if (auto bytes = package->read(*entry)) {
                if (auto list = parseXml(*bytes)) {
                    for (const XmlNode* page : list->childrenNamed("Page")) {
                        for (const XmlNode* loc : page->childrenNamed("FileLoc")) {
                            if (auto file = package->resolve(*entry, loc->text))
                                doc->pageAnnotations_[page->attrOr("PageID")].push_back(*file);
                        }
                    }
                }
            }
        }
    }
    for (const XmlNode* tags : document->childrenNamed("CustomTags"))
        if (auto entry = package->resolve(base, tags->text)) doc->customTagEntries_.push_back(*entry);
    if (std::string attachs = document->childText("Attachments"); !attachs.empty())
        if (auto entry = package->resolve(base, attachs)) doc->attachmentsEntry_ = *entry;
    return doc;
}

bool isJbig2Media(const MediaResource& media, std::string_view bytes) {
    static constexpr std::string_view kFileId("\x97JB2\r\n\x1A\n", 8);
    if (bytes.substr(0, kFileId.size()) == kFileId) return true;
    for (const char* format : {"JB2", "JBIG2", "GBIG2"}) {
        if (equalsIgnoringAsciiCase(media.format, format)) return true;
    }
    return false;
}

bool isJpegMedia(const MediaResource& media) {
    return equalsIgnoringAsciiCase(media.format, "JPG") || equalsIgnoringAsciiCase(media.format, "JPEG") ||
           endsWithIgnoringAsciiCase(media.entry, ".jpg") || endsWithIgnoringAsciiCase(media.entry, ".jpeg");
}

std::vector<MediaResource> OfdDocument::imageResources() const {
    std::vector<MediaResource> out;
    for (const auto& id : resources_.mediaOrder) {
        const auto& media = resources_.media.at(id);
        if (media.type.empty() || media.type == "Image" || media.type == "image") out.push_back(media);
    }
    return out;
}

}  // namespace xh::ofd
