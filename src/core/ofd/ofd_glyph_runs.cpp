// Text objects as glyph runs: each character at the position the document
// gives it, in the document's font or the CJK fallback, so that the PDF
// keeps it as text; slanted or emboldened where the face lacks the style.
#include <QGlyphRun>
#include <QPainterPath>

#include "ofd/ofd_path_data.h"
#include "ofd/ofd_render_page.h"

namespace xh::ofd {

void PageRenderer::drawText(const XmlNode& obj, const Style& style, const QTransform& space) {
    auto fontIt = res_.fonts.find(obj.attrOr("Font"));
    FontResource fallbackResource;
    const FontResource& fontRes = fontIt != res_.fonts.end() ? fontIt->second : fallbackResource;
    double size = attrNumber(obj, "Size").value_or(0);
    if (!(size > 0) || size > 10000) return;
    double hscale = attrNumber(obj, "HScale").value_or(1.0);
    if (!(hscale > 0) || hscale > 100) hscale = 1.0;
    bool bold = attrNumber(obj, "Weight").value_or(400) >= 600 || attrFlag(obj, "Bold", false);
    bool italic = attrFlag(obj, "Italic", false);
    const LoadedFont& font = fonts_.fontFor(fontRes, bold, italic);
    const LoadedFont& fallback = fonts_.fallback(bold || fontRes.bold);
    // Bold asked for in a face that has no bold (楷体 stands in as AR PL
    // UKai, which has one weight): the outlines are stroked over the
    // glyphs, as a viewer emboldens them, so that the text stays text.
    auto embolden = [&](const LoadedFont& used) {
        return (bold || fontRes.bold) && used.raw.weight() < QFont::DemiBold;
    };

    bool fill = attrFlag(obj, "Fill", true);
    bool stroke = attrFlag(obj, "Stroke", false);
    if (!fill && !stroke) return;
    QColor colour = fill ? style.fill.value_or(QColor(Qt::black)) : style.stroke.value_or(QColor(Qt::black));

    double k = size / FontCache::kPixelSize;
    // Italic asked for but no italic face: slant the glyphs (positions stay
    // where the document puts them, see below).
    double slant = italic && font.raw.style() == QFont::StyleNormal ? 0.2 : 0.0;
    QTransform runSpace = QTransform(1, 0, -slant, 1, 0, 0) * QTransform::fromScale(k * hscale, k) * space;
    p_.setTransform(runSpace);
    p_.setPen(colour);

    double x = 0, y = 0;
    for (const XmlNode* code : obj.childrenNamed("TextCode")) {
        if (auto v = attrNumber(*code, "X")) x = *v;
        if (auto v = attrNumber(*code, "Y")) y = *v;
        std::vector<double> dx = expandDeltas(code->attrOr("DeltaX"));
        std::vector<double> dy = expandDeltas(code->attrOr("DeltaY"));
        QString text = QString::fromStdString(code->text);
        // Indentation that pretty-printing producers put around the text is
        // not part of it; spaces inside a line are.
        if (text.contains(QLatin1Char('\n'))) text = text.trimmed();
        QList<uint> chars = text.toUcs4();
        // OFD text keeps the producer's line breaks and indentation out of the
        // character positions only when they are real characters; drop controls.
        QList<quint32> glyphs[2];
        QList<QPointF> positions[2];
        for (qsizetype i = 0; i < chars.size(); ++i) {
            char32_t c = chars[i];
            if (c >= 0x20 || c == 0x09) {
                QString one = QString::fromUcs4(&c, 1);
                const LoadedFont* used = &font;
                QList<quint32> g = font.raw.glyphIndexesForString(one);
                if (g.isEmpty() || g[0] == 0) {
                    QList<quint32> fb = fallback.raw.glyphIndexesForString(one);
                    if (!fb.isEmpty() && fb[0] != 0) {
                        used = &fallback;
                        g = fb;
                    }
                }
                if (!g.isEmpty() && g[0] != 0 && c != ' ') {
                    int which = used == &font ? 0 : 1;
                    glyphs[which].push_back(g[0]);
                    positions[which].push_back(QPointF(x / (k * hscale) + slant * y / k, y / k));
                    if (auto r = used->radicalGlyphs.find(g[0]); r != used->radicalGlyphs.end() && r->second != c)
                        ctx_.unicodeFixes[r->second] = c;
                }
                double advance;
                if (static_cast<std::size_t>(i) < dx.size()) {
                    advance = dx[static_cast<std::size_t>(i)];
                } else if (dx.empty() && !dy.empty()) {
                    // A vertical line: only DeltaY moves the characters.
                    advance = 0;
                } else {
                    QList<QPointF> adv = used->raw.advancesForGlyphIndexes(g.isEmpty() ? QList<quint32>{0} : g);
                    advance = adv.isEmpty() ? size : adv[0].x() * k * hscale;
                }
                x += advance;
                if (static_cast<std::size_t>(i) < dy.size()) y += dy[static_cast<std::size_t>(i)];
            }
        }
        for (int which = 0; which < 2; ++which) {
            if (glyphs[which].isEmpty()) continue;
            const LoadedFont& used = which == 0 ? font : fallback;
            QGlyphRun run;
            run.setRawFont(used.raw);
            run.setGlyphIndexes(glyphs[which]);
            run.setPositions(positions[which]);
            p_.drawGlyphRun(QPointF(0, 0), run);
            if (embolden(used)) strokeOutlines(used.raw, glyphs[which], positions[which], colour);
        }
    }
}

// The glyphs' outlines stroked in the text's colour, widening each stem
// by about a twentieth of the em as a synthetic bold does.
void PageRenderer::strokeOutlines(const QRawFont& raw, const QList<quint32>& glyphs, const QList<QPointF>& positions,
                    const QColor& colour) {
    QPainterPath outlines;
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
        outlines.addPath(raw.pathForGlyph(glyphs[i]).translated(positions[i]));
    QPen pen(colour);
    pen.setWidthF(FontCache::kPixelSize / 20);
    pen.setJoinStyle(Qt::RoundJoin);
    p_.strokePath(outlines, pen);
}

}  // namespace xh::ofd
