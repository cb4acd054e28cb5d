#pragma once
// Painting one OFD page with QPainter: its templates, layers and objects
// (paths, images, composite units and blocks, text as glyph runs in
// ofd_glyph_runs.cpp), its annotations' appearances and its seals.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRawFont>
#include <QTransform>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "ofd/ofd_document.h"
#include "ofd/ofd_fonts.h"
#include "ofd/ofd_pdf_fixup.h"
#include "ofd/ofd_render_style.h"
#include "ofd/ofd_seals.h"

namespace xh::ofd {

// Everything shared by the pages of one rendering.
struct RenderContext {
    OfdPackage& package;
    FontCache fonts;
    std::map<char32_t, char32_t> unicodeFixes;
    std::vector<ImageSwap> swaps;
    std::map<std::string, std::optional<QImage>> images;
    std::set<qint64> placeholderKeys;  // cache keys of the stand-in images
    int nestedSeals = 0;

    explicit RenderContext(OfdPackage& p) : package(p), fonts(p) {}
};

class PageRenderer {
public:
    PageRenderer(RenderContext& ctx, OfdPackage& package, FontCache& fonts, const Resources& res, QPainter& painter)
        : ctx_(ctx), package_(package), fonts_(fonts), res_(res), p_(painter) {}

    // Draws the <Content> of a page or template file.
    void drawContent(const XmlNode& pageRoot, const QTransform& base);

    // Objects of a layer, page block, composite unit or annotation appearance.
    void drawBlock(const XmlNode& block, const Style& inherited, const QTransform& base, int depth);

private:
    void drawObject(const XmlNode& obj, const Style& inherited, const QTransform& base, int depth);

    void applyClips(const XmlNode& obj, const QTransform& boxSpace);

    void drawPath(const XmlNode& obj, const Style& style, const QTransform& space);

    // Text as glyph runs (ofd_glyph_runs.cpp).
    void drawText(const XmlNode& obj, const Style& style, const QTransform& space);

    // The glyphs' outlines stroked in the text's colour, widening each stem
    // by about a twentieth of the em as a synthetic bold does.
    void strokeOutlines(const QRawFont& raw, const QList<quint32>& glyphs, const QList<QPointF>& positions,
                        const QColor& colour);

    void drawImage(const XmlNode& obj, const QTransform& space);

    // Decoded once per rendering; nullptr when it cannot be drawn.
    const QImage* imageFor(const MediaResource& media);

    // A JBIG2 image goes into the PDF as it is stored: the painter draws a
    // small grey stand-in whose samples are unique, and the finished PDF gets
    // the real stream in its place.
    std::optional<QImage> jbig2Placeholder(const std::string& bytes);

    // A small grey image whose samples are unique to this swap: what the
    // painter draws, and what the finished PDF gets the real stream for.
    QImage placeholderFor(ImageSwap swap);

    RenderContext& ctx_;
    OfdPackage& package_;
    FontCache& fonts_;
    const Resources& res_;
    QPainter& p_;
};

// The page's physical box, else the document's page area.
Box pageBox(const XmlNode& page, const Box& fallback);

// Draws a page (its templates, content, annotations and seals) at `base`:
// what of it can be drawn; a part that cannot be read is left out rather
// than costing the whole page, so there is nothing to report.
void renderPageInto(RenderContext& ctx, OfdDocument& doc, const PageRef& page, const XmlNode& root,
                    QPainter& painter, const QTransform& base, const std::vector<SealMark>& seals);

}  // namespace xh::ofd
