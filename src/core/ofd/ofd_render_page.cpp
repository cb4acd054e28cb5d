#include "ofd/ofd_render_page.h"

#include <QPainterPath>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ofd/jbig2.h"
#include "ofd/ofd_image_passthrough.h"
#include "ofd/ofd_path_data.h"

namespace xh::ofd {

// Draws the <Content> of a page or template file.
void PageRenderer::drawContent(const XmlNode& pageRoot, const QTransform& base) {
    const XmlNode* content = pageRoot.child("Content");
    if (!content) return;
    // Layers by type (background, body, foreground), file order within each.
    auto rank = [](const XmlNode* layer) {
        std::string type = layer->attrOr("Type", "Body");
        if (type == "Background") return 0;
        if (type == "Foreground") return 2;
        return 1;
    };
    auto layers = content->childrenNamed("Layer");
    std::stable_sort(layers.begin(), layers.end(),
                     [&](const XmlNode* a, const XmlNode* b) { return rank(a) < rank(b); });
    for (const XmlNode* layer : layers) {
        Style style = effectiveStyle(*layer, res_, Style{});
        drawBlock(*layer, style, base, 0);
    }
}

// Objects of a layer, page block, composite unit or annotation appearance.
void PageRenderer::drawBlock(const XmlNode& block, const Style& inherited, const QTransform& base, int depth) {
    if (depth > kMaxRenderDepth) return;
    for (const auto& child : block.children) drawObject(child, inherited, base, depth);
}

void PageRenderer::drawObject(const XmlNode& obj, const Style& inherited, const QTransform& base, int depth) {
    if (attrIsFalse(obj, "Visible")) return;
    const std::string& kind = obj.name;
    if (kind != "TextObject" && kind != "PathObject" && kind != "ImageObject" && kind != "CompositeObject" &&
        kind != "PageBlock")
        return;
    if (kind == "PageBlock") {
        drawBlock(obj, inherited, base, depth + 1);
        return;
    }
    auto boundary = parseBox(obj.attrOr("Boundary"));
    if (!boundary) return;  // every graphic object needs its boundary; a damaged one is left out
    QTransform boxSpace = QTransform::fromTranslate(boundary->x, boundary->y) * base;
    QTransform objectSpace = parseCtm(obj) * boxSpace;
    Style style = effectiveStyle(obj, res_, inherited);

    p_.save();
    if (auto alpha = attrNumber(obj, "Alpha")) p_.setOpacity(std::clamp(*alpha / 255.0, 0.0, 1.0));
    applyClips(obj, boxSpace);
    if (kind == "TextObject") {
        drawText(obj, style, objectSpace);
    } else if (kind == "PathObject") {
        drawPath(obj, style, objectSpace);
    } else if (kind == "ImageObject") {
        drawImage(obj, objectSpace);
    } else if (kind == "CompositeObject") {
        auto it = res_.compositeUnits.find(obj.attrOr("ResourceID"));
        if (it != res_.compositeUnits.end())
            if (const XmlNode* content = it->second.node.child("Content"))
                drawBlock(*content, Style{}, objectSpace, depth + 1);
    }
    p_.restore();
}

void PageRenderer::applyClips(const XmlNode& obj, const QTransform& boxSpace) {
    const XmlNode* clips = obj.child("Clips");
    if (!clips) return;
    for (const XmlNode* clip : clips->childrenNamed("Clip")) {
        QPainterPath united;
        bool any = false;
        for (const XmlNode* area : clip->childrenNamed("Area")) {
            QTransform areaSpace = parseCtm(*area) * boxSpace;
            if (const XmlNode* path = area->child("Path")) {
                auto b = parseBox(path->attrOr("Boundary"));
                QTransform pathSpace = parseCtm(*path) * QTransform::fromTranslate(b ? b->x : 0, b ? b->y : 0) * areaSpace;
                QPainterPath shape = parsePathData(path->childText("AbbreviatedData"));
                if (path->attrOr("Rule") == "Even-Odd") shape.setFillRule(Qt::OddEvenFill);
                united.addPath(pathSpace.map(shape));
                any = true;
            } else if (const XmlNode* text = area->child("Text")) {
                if (auto b = parseBox(text->attrOr("Boundary"))) {
                    QPainterPath rect;
                    rect.addRect(b->x, b->y, b->w, b->h);
                    united.addPath(areaSpace.map(rect));
                    any = true;
                }
            }
        }
        if (any) {
            p_.setTransform(QTransform());
            p_.setClipPath(united, Qt::IntersectClip);
        }
    }
}

void PageRenderer::drawPath(const XmlNode& obj, const Style& style, const QTransform& space) {
    QPainterPath path = parsePathData(obj.childText("AbbreviatedData"));
    if (path.isEmpty()) return;
    if (obj.attrOr("Rule") == "Even-Odd") path.setFillRule(Qt::OddEvenFill);
    bool stroke = attrFlag(obj, "Stroke", true);
    // A path's fill colour defaults to transparent, unlike its stroke: a
    // path that asks to be filled but names no colour anywhere (the ⊗
    // before 价税合计（大写）) stays an outline.
    bool fill = attrFlag(obj, "Fill", false) && style.fill.has_value();
    if (!stroke && !fill) return;
    p_.setTransform(space);
    if (fill) {
        p_.setBrush(*style.fill);
    } else {
        p_.setBrush(Qt::NoBrush);
    }
    if (stroke) {
        double width = style.lineWidth.value_or(0.353);
        QPen pen(style.stroke.value_or(QColor(Qt::black)));
        // A zero width means the thinnest line the device can show.
        pen.setWidthF(width > 0 ? width : 0.0);
        pen.setCosmetic(width <= 0);
        pen.setCapStyle(capStyle(style.cap));
        pen.setJoinStyle(joinStyle(style.join));
        pen.setMiterLimit(style.miterLimit.value_or(3.528) / 2);
        if (style.dash && width > 0) {
            QList<qreal> dashes;
            for (double d : *style.dash) dashes.push_back(std::max(d, 0.0) / width);
            if (dashes.size() % 2) dashes.push_back(dashes.back());
            bool allZero = std::all_of(dashes.begin(), dashes.end(), [](qreal d) { return d <= 0; });
            if (!allZero) {
                pen.setDashPattern(dashes);
                pen.setDashOffset(style.dashOffset.value_or(0) / width);
            }
        }
        p_.setPen(pen);
    } else {
        p_.setPen(Qt::NoPen);
    }
    p_.drawPath(path);
}

void PageRenderer::drawImage(const XmlNode& obj, const QTransform& space) {
    auto it = res_.media.find(obj.attrOr("ResourceID"));
    if (it == res_.media.end()) return;
    const MediaResource& media = it->second;
    const QImage* image = imageFor(media);
    if (!image) return;
    p_.setTransform(space);
    // Photographs may stay JPEG; anything else (QR codes, seals, line art)
    // must keep its exact pixels, or a QR code may no longer read.
    // A stand-in must come out with its exact samples to be found again.
    p_.setRenderHint(QPainter::LosslessImageRendering,
                     !isJpegMedia(media) || ctx_.placeholderKeys.count(image->cacheKey()) != 0);
    p_.drawImage(QRectF(0, 0, 1, 1), *image);
}

// Decoded once per rendering; nullptr when it cannot be drawn.
const QImage* PageRenderer::imageFor(const MediaResource& media) {
    auto cached = ctx_.images.find(media.entry);
    if (cached != ctx_.images.end()) return cached->second ? &*cached->second : nullptr;
    std::optional<QImage> image;
    if (auto bytes = package_.read(media.entry)) {
        if (isJbig2Media(media, *bytes)) {
            image = jbig2Placeholder(*bytes);
        } else if (auto jpeg = jpegForPdf(*bytes)) {
            image = placeholderFor(std::move(*jpeg));
        } else if (auto png = pngForPdf(*bytes)) {
            // Carried as stored: no decoding, no recompression, exact pixels.
            image = placeholderFor(std::move(*png));
        } else {
            QImage decoded;
            if (decoded.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size())))
                image = decoded;
        }
    }
    return ctx_.images.emplace(media.entry, std::move(image)).first->second ? &*ctx_.images[media.entry] : nullptr;
}

// A JBIG2 image goes into the PDF as it is stored: the painter draws a
// small grey stand-in whose samples are unique, and the finished PDF gets
// the real stream in its place.
std::optional<QImage> PageRenderer::jbig2Placeholder(const std::string& bytes) {
    auto jbig2 = jbig2ForPdf(bytes);
    if (!jbig2) return std::nullopt;
    ImageSwap swap;
    swap.width = jbig2->width;
    swap.height = jbig2->height;
    swap.stream = std::move(jbig2->pdfStream);
    swap.globals = std::move(jbig2->globals);
    swap.filter = "/JBIG2Decode";
    return placeholderFor(std::move(swap));
}

// A small grey image whose samples are unique to this swap: what the
// painter draws, and what the finished PDF gets the real stream for.
QImage PageRenderer::placeholderFor(ImageSwap swap) {
    // Unique in the process, so a nested seal document's stand-ins never
    // meet the page's own.
    static std::atomic<unsigned long long> serial{0};
    std::string marker = "XHIMAGEPLACEHOLDER#" + std::to_string(++serial) + "#";
    marker.resize(32, '#');
    QImage placeholder(static_cast<int>(marker.size()), 1, QImage::Format_Grayscale8);
    std::memcpy(placeholder.scanLine(0), marker.data(), marker.size());
    swap.marker = marker;
    ctx_.swaps.push_back(std::move(swap));
    ctx_.placeholderKeys.insert(placeholder.cacheKey());
    return placeholder;
}

// The page's physical box, else the document's page area.
Box pageBox(const XmlNode& page, const Box& fallback) {
    if (const XmlNode* area = page.child("Area"))
        if (auto box = parseBox(area->childText("PhysicalBox")); box && box->valid()) return *box;
    return fallback;
}

void renderPageInto(RenderContext& ctx, OfdDocument& doc, const PageRef& page, const XmlNode& root,
                    QPainter& painter, const QTransform& base, const std::vector<SealMark>& seals) {
    OfdPackage& package = doc.package();
    // A page's own resources add to the document's, for this page only.
    std::optional<Resources> pageRes;
    for (const XmlNode* res : root.childrenNamed("PageRes")) {
        if (!pageRes) pageRes = doc.resources();
        if (auto entry = package.resolve(page.entry, res->text)) (void)pageRes->loadFile(package, *entry);
    }
    const Resources& res = pageRes ? *pageRes : doc.resources();
    PageRenderer renderer(ctx, package, ctx.fonts, res, painter);

    // Templates: the page's own ZOrder wins over the template's.
    std::vector<std::pair<const TemplateRef*, std::string>> templates;
    for (const XmlNode* t : root.childrenNamed("Template")) {
        auto it = doc.templates().find(t->attrOr("TemplateID"));
        if (it == doc.templates().end()) continue;
        templates.emplace_back(&it->second, t->attrOr("ZOrder", it->second.zOrder));
    }
    auto drawTemplates = [&](bool foreground) {
        for (const auto& [tpl, zOrder] : templates) {
            if ((zOrder == "Foreground") != foreground) continue;
            auto bytes = package.read(tpl->entry);
            if (!bytes) continue;
            auto tplRoot = parseXml(*bytes, true);
            if (!tplRoot) continue;
            renderer.drawContent(*tplRoot, base);
        }
    };
    drawTemplates(false);
    renderer.drawContent(root, base);
    drawTemplates(true);

    auto annotations = doc.pageAnnotations().find(page.id);
    if (annotations != doc.pageAnnotations().end()) {
        for (const std::string& entry : annotations->second) {
            auto bytes = package.read(entry);
            if (!bytes) continue;
            auto annotRoot = parseXml(*bytes, true);
            if (!annotRoot) continue;
            for (const XmlNode* annot : annotRoot->childrenNamed("Annot")) {
                if (attrIsFalse(*annot, "Visible")) continue;
                for (const XmlNode* appearance : annot->childrenNamed("Appearance")) {
                    auto b = parseBox(appearance->attrOr("Boundary"));
                    QTransform space = QTransform::fromTranslate(b ? b->x : 0, b ? b->y : 0) * base;
                    renderer.drawBlock(*appearance, Style{}, space, 0);
                }
            }
        }
    }
    for (const SealMark& seal : seals) drawSeal(ctx, painter, base, seal);
}

}  // namespace xh::ofd
