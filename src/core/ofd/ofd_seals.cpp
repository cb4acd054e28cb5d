#include "ofd/ofd_seals.h"

#include <QImage>

#include "ofd/ofd_render_page.h"
#include "ofd/ses_seal.h"

namespace xh::ofd {

std::map<std::string, std::vector<SealMark>> collectSeals(OfdDocument& doc) {
    std::map<std::string, std::vector<SealMark>> seals;
    OfdPackage& package = doc.package();
    for (const SignatureRef& sig : doc.signatures()) {
        auto bytes = package.read(sig.entry);
        if (!bytes) continue;
        auto root = parseXml(*bytes);
        if (!root) continue;
        std::string value = root->childText("SignedValue");
        if (value.empty()) continue;
        auto valueEntry = package.resolve(sig.entry, value);
        if (!valueEntry) continue;
        const XmlNode* info = root->child("SignedInfo");
        if (!info) continue;
        for (const XmlNode* stamp : info->childrenNamed("StampAnnot")) {
            auto boundary = parseBox(stamp->attrOr("Boundary"));
            if (!boundary || !boundary->valid()) continue;
            SealMark mark{*boundary, parseBox(stamp->attrOr("Clip")), *valueEntry};
            seals[stamp->attrOr("PageRef")].push_back(mark);
        }
    }
    return seals;
}

void drawSeal(RenderContext& ctx, QPainter& painter, const QTransform& base, const SealMark& seal) {
    auto value = ctx.package.read(seal.signedValueEntry);
    if (!value) return;
    auto picture = extractSealPicture(*value);
    if (!picture) return;
    const Box& b = seal.boundary;
    painter.save();
    if (seal.clip && seal.clip->valid()) {
        painter.setTransform(base);
        painter.setClipRect(QRectF(b.x + seal.clip->x, b.y + seal.clip->y, seal.clip->w, seal.clip->h));
    }
    if (picture->type == "ofd") {
        if (ctx.nestedSeals == 0) {
            ++ctx.nestedSeals;
            if (auto nested = OfdPackage::openMemory(std::move(picture->data))) {
                if (auto sealDoc = OfdDocument::load(*nested)) {
                    const PageRef& first = (*sealDoc)->pages().front();
                    if (auto bytes = (*sealDoc)->package().read(first.entry)) {
                        if (auto root = parseXml(*bytes)) {
                            Box box = pageBox(*root, (*sealDoc)->pageArea());
                            QTransform sealBase = QTransform::fromTranslate(-box.x, -box.y) *
                                                  QTransform::fromScale(b.w / box.w, b.h / box.h) *
                                                  QTransform::fromTranslate(b.x, b.y) * base;
                            RenderContext nestedCtx((*sealDoc)->package());
                            nestedCtx.nestedSeals = 1;
                            renderPageInto(nestedCtx, **sealDoc, first, *root, painter, sealBase, {});
                            for (const auto& [from, to] : nestedCtx.unicodeFixes) ctx.unicodeFixes[from] = to;
                            for (auto& swap : nestedCtx.swaps) ctx.swaps.push_back(std::move(swap));
                        }
                    }
                }
            }
            --ctx.nestedSeals;
        }
    } else {
        QImage image;
        if (image.loadFromData(reinterpret_cast<const uchar*>(picture->data.data()), static_cast<int>(picture->data.size()))) {
            painter.setTransform(base);
            painter.setRenderHint(QPainter::LosslessImageRendering, picture->type != "jpg");
            painter.drawImage(QRectF(b.x, b.y, b.w, b.h), image);
        }
    }
    painter.restore();
}

}  // namespace xh::ofd
