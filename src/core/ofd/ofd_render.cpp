#include "ofd/ofd_render.h"

#include <QBuffer>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPageSize>
#include <QPainterPath>
#include <QPdfWriter>
#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include "ofd/jbig2.h"
#include "ofd/ofd_fonts.h"
#include "ofd/ofd_path_data.h"
#include "ofd/ofd_pdf_fixup.h"
#include "ofd/ses_seal.h"

namespace xh::ofd {
namespace {

// Composite units and nested blocks may refer to each other; a loop must end.
constexpr int kMaxDepth = 24;
// A page larger than this (5 m) is a damaged or hostile size, not a document.
constexpr double kMaxPageMm = 5000.0;
// The decoded size the composer accepts for an image; larger ones are skipped.
constexpr int kImageAllocationLimitMb = 512;

// Drawing state that a DrawParam, a layer or an object may set.
struct Style {
    std::optional<double> lineWidth;
    std::optional<double> miterLimit;
    std::optional<double> dashOffset;
    std::optional<std::vector<double>> dash;
    std::optional<std::string> join;
    std::optional<std::string> cap;
    std::optional<QColor> fill;
    std::optional<QColor> stroke;

    // Fields of `over` win, the rest comes from this.
    Style overriddenBy(const Style& over) const {
        Style s = *this;
        if (over.lineWidth) s.lineWidth = over.lineWidth;
        if (over.miterLimit) s.miterLimit = over.miterLimit;
        if (over.dashOffset) s.dashOffset = over.dashOffset;
        if (over.dash) s.dash = over.dash;
        if (over.join) s.join = over.join;
        if (over.cap) s.cap = over.cap;
        if (over.fill) s.fill = over.fill;
        if (over.stroke) s.stroke = over.stroke;
        return s;
    }
};

bool attrIsFalse(const XmlNode& node, std::string_view key) {
    const std::string* v = node.attr(key);
    return v && (*v == "false" || *v == "0");
}

bool attrFlag(const XmlNode& node, std::string_view key, bool fallback) {
    const std::string* v = node.attr(key);
    if (!v) return fallback;
    return *v == "true" || *v == "1";
}

std::optional<double> attrNumber(const XmlNode& node, std::string_view key) {
    const std::string* v = node.attr(key);
    if (!v) return std::nullopt;
    auto n = parseNumbers(*v);
    if (n.empty() || !std::isfinite(n[0])) return std::nullopt;
    return n[0];
}

QTransform parseCtm(const XmlNode& node) {
    const std::string* v = node.attr("CTM");
    if (!v) return {};
    auto n = parseNumbers(*v);
    if (n.size() < 6) return {};
    for (double d : n)
        if (!std::isfinite(d) || std::fabs(d) > 1e6) return {};
    return QTransform(n[0], n[1], n[2], n[3], n[4], n[5]);
}

// One colour component: decimal, or "#FF" hexadecimal as some producers write.
std::vector<double> colourComponents(const std::string& text) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        if (start == i) break;
        std::string token = text.substr(start, i - start);
        char* end = nullptr;
        double v = token[0] == '#' ? static_cast<double>(std::strtol(token.c_str() + 1, &end, 16))
                                   : std::strtod(token.c_str(), &end);
        if (!std::isfinite(v)) v = 0;
        out.push_back(v);
    }
    return out;
}

std::optional<QColor> parseColour(const XmlNode& colour, const Resources& res) {
    const ColorSpaceResource* cs = nullptr;
    if (const std::string* id = colour.attr("ColorSpace")) {
        auto it = res.colorSpaces.find(*id);
        if (it != res.colorSpaces.end()) cs = &it->second;
    }
    std::string value = colour.attrOr("Value");
    if (value.empty() && cs) {
        if (auto index = attrNumber(colour, "Index"); index && *index >= 0 && *index < static_cast<double>(cs->palette.size()))
            value = cs->palette[static_cast<std::size_t>(*index)];
    }
    if (value.empty()) {
        // A shading: stand in with its first segment's colour.
        for (const auto& shading : colour.children)
            for (const auto& segment : shading.childrenNamed("Segment"))
                if (const XmlNode* c = segment->child("Color")) return parseColour(*c, res);
        return std::nullopt;
    }
    auto v = colourComponents(value);
    double max = cs ? std::pow(2.0, cs->bitsPerComponent) - 1 : 255.0;
    auto comp = [&](std::size_t i) { return i < v.size() ? std::clamp(v[i] / max, 0.0, 1.0) : 0.0; };
    std::string type = cs ? cs->type : (v.size() == 1 ? "GRAY" : v.size() == 4 ? "CMYK" : "RGB");
    QColor c;
    if (type == "GRAY") {
        c = QColor::fromRgbF(static_cast<float>(comp(0)), static_cast<float>(comp(0)), static_cast<float>(comp(0)));
    } else if (type == "CMYK") {
        c = QColor::fromCmykF(static_cast<float>(comp(0)), static_cast<float>(comp(1)), static_cast<float>(comp(2)),
                              static_cast<float>(comp(3)));
    } else {
        c = QColor::fromRgbF(static_cast<float>(comp(0)), static_cast<float>(comp(1)), static_cast<float>(comp(2)));
    }
    if (auto alpha = attrNumber(colour, "Alpha")) c.setAlphaF(static_cast<float>(std::clamp(*alpha / 255.0, 0.0, 1.0)));
    return c;
}

// The drawing attributes written on an element (object or DrawParam).
Style ownStyle(const XmlNode& node, const Resources& res) {
    Style s;
    s.lineWidth = attrNumber(node, "LineWidth");
    s.miterLimit = attrNumber(node, "MiterLimit");
    s.dashOffset = attrNumber(node, "DashOffset");
    if (const std::string* dash = node.attr("DashPattern")) {
        auto n = parseNumbers(*dash);
        if (!n.empty()) s.dash = n;
    }
    if (const std::string* v = node.attr("Join")) s.join = *v;
    if (const std::string* v = node.attr("Cap")) s.cap = *v;
    if (const XmlNode* c = node.child("FillColor")) s.fill = parseColour(*c, res);
    if (const XmlNode* c = node.child("StrokeColor")) s.stroke = parseColour(*c, res);
    return s;
}

Style drawParamStyle(const std::string& id, const Resources& res, int depth = 0) {
    auto it = res.drawParams.find(id);
    if (it == res.drawParams.end() || depth > kMaxDepth) return {};
    Style own = ownStyle(it->second, res);
    if (const std::string* parent = it->second.attr("Relative"); parent && *parent != id)
        return drawParamStyle(*parent, res, depth + 1).overriddenBy(own);
    return own;
}

// The style an element draws with: its own attributes over its DrawParam over
// what it inherits from the enclosing layer.
Style effectiveStyle(const XmlNode& node, const Resources& res, const Style& inherited) {
    Style s = inherited;
    if (const std::string* dp = node.attr("DrawParam")) s = s.overriddenBy(drawParamStyle(*dp, res));
    return s.overriddenBy(ownStyle(node, res));
}

Qt::PenCapStyle capStyle(const std::optional<std::string>& cap) {
    if (cap == "Round") return Qt::RoundCap;
    if (cap == "Square") return Qt::SquareCap;
    return Qt::FlatCap;
}

Qt::PenJoinStyle joinStyle(const std::optional<std::string>& join) {
    if (join == "Round") return Qt::RoundJoin;
    if (join == "Bevel") return Qt::BevelJoin;
    return Qt::MiterJoin;
}

// A PNG whose compressed rows a PDF can carry as they are (FlateDecode with
// PNG predictors): grey, RGB or palette, up to 8 bits, not interlaced, no
// transparency. Anything else is decoded and re-encoded by the painter.
std::optional<ImageSwap> pngForPdf(const std::string& bytes) {
    static const char kSignature[] = "\x89PNG\r\n\x1A\n";
    if (bytes.size() < 33 || bytes.compare(0, 8, kSignature, 8) != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    };
    ImageSwap swap;
    int colourType = -1;
    bool ended = false;
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        std::uint32_t length = be32(at);
        if (length > bytes.size() - at - 12) return std::nullopt;
        std::string type = bytes.substr(at + 4, 4);
        const char* data = bytes.data() + at + 8;
        if (type == "IHDR") {
            if (length != 13) return std::nullopt;
            swap.width = static_cast<int>(be32(at + 8));
            swap.height = static_cast<int>(be32(at + 12));
            swap.bitsPerComponent = static_cast<unsigned char>(data[8]);
            colourType = static_cast<unsigned char>(data[9]);
            if (data[10] != 0 || data[11] != 0 || data[12] != 0) return std::nullopt;  // interlaced or unknown methods
        } else if (type == "PLTE") {
            swap.palette.assign(data, length);
        } else if (type == "tRNS") {
            return std::nullopt;
        } else if (type == "IDAT") {
            swap.stream.append(data, length);
        } else if (type == "IEND") {
            ended = true;
            break;
        }
        at += 12 + length;
    }
    if (!ended || swap.stream.empty()) return std::nullopt;
    if (swap.width <= 0 || swap.height <= 0 || swap.width > 20000 || swap.height > 20000) return std::nullopt;
    int bits = swap.bitsPerComponent;
    if (colourType == 0 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        swap.colorSpace = "/DeviceGray";
        swap.pngColors = 1;
        swap.palette.clear();
    } else if (colourType == 2 && bits == 8) {
        swap.colorSpace = "/DeviceRGB";
        swap.pngColors = 3;
        swap.palette.clear();
    } else if (colourType == 3 && (bits == 1 || bits == 2 || bits == 4 || bits == 8) && !swap.palette.empty() &&
               swap.palette.size() % 3 == 0 && swap.palette.size() <= 768) {
        swap.pngColors = 1;
    } else {
        return std::nullopt;
    }
    swap.filter = "/FlateDecode";
    return swap;
}

// A JPEG with 8-bit grey or YCbCr/RGB samples goes into the PDF as it is
// (DCTDecode): decoding and encoding it again would only lose quality. CMYK
// and other layouts are left to the painter.
std::optional<ImageSwap> jpegForPdf(const std::string& bytes) {
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                             static_cast<unsigned char>(bytes[at + 3]);
        if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
        // Start of frame: baseline, extended or progressive Huffman coding.
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            if (length < 8) return std::nullopt;
            const unsigned char* f = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
            int precision = f[0];
            int height = (f[1] << 8) | f[2];
            int width = (f[3] << 8) | f[4];
            int components = f[5];
            if (precision != 8 || width <= 0 || height <= 0 || (components != 1 && components != 3)) return std::nullopt;
            ImageSwap swap;
            swap.width = width;
            swap.height = height;
            swap.bitsPerComponent = 8;
            swap.colorSpace = components == 1 ? "/DeviceGray" : "/DeviceRGB";
            swap.filter = "/DCTDecode";
            swap.stream = bytes;
            return swap;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
        at += 2 + length;
    }
    return std::nullopt;
}

struct SealMark {
    Box boundary;
    std::optional<Box> clip;
    std::string signedValueEntry;
};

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
    void drawContent(const XmlNode& pageRoot, const QTransform& base) {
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
    void drawBlock(const XmlNode& block, const Style& inherited, const QTransform& base, int depth) {
        if (depth > kMaxDepth) return;
        for (const auto& child : block.children) drawObject(child, inherited, base, depth);
    }

private:
    void drawObject(const XmlNode& obj, const Style& inherited, const QTransform& base, int depth) {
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

    void applyClips(const XmlNode& obj, const QTransform& boxSpace) {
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

    void drawPath(const XmlNode& obj, const Style& style, const QTransform& space) {
        QPainterPath path = parsePathData(obj.childText("AbbreviatedData"));
        if (path.isEmpty()) return;
        if (obj.attrOr("Rule") == "Even-Odd") path.setFillRule(Qt::OddEvenFill);
        bool stroke = attrFlag(obj, "Stroke", true);
        bool fill = attrFlag(obj, "Fill", false);
        if (!stroke && !fill) return;
        p_.setTransform(space);
        if (fill) {
            p_.setBrush(style.fill.value_or(QColor(Qt::black)));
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

    void drawText(const XmlNode& obj, const Style& style, const QTransform& space) {
        auto fontIt = res_.fonts.find(obj.attrOr("Font"));
        FontResource fallbackResource;
        const FontResource& fontRes = fontIt != res_.fonts.end() ? fontIt->second : fallbackResource;
        double size = attrNumber(obj, "Size").value_or(0);
        if (!(size > 0) || size > 10000) return;
        double hscale = attrNumber(obj, "HScale").value_or(1.0);
        if (!(hscale > 0) || hscale > 100) hscale = 1.0;
        bool bold = attrNumber(obj, "Weight").value_or(400) >= 600;
        bool italic = attrFlag(obj, "Italic", false);
        const LoadedFont& font = fonts_.fontFor(fontRes, bold, italic);
        const LoadedFont& fallback = fonts_.fallback(bold || fontRes.bold);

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
                QGlyphRun run;
                run.setRawFont(which == 0 ? font.raw : fallback.raw);
                run.setGlyphIndexes(glyphs[which]);
                run.setPositions(positions[which]);
                p_.drawGlyphRun(QPointF(0, 0), run);
            }
        }
    }

    void drawImage(const XmlNode& obj, const QTransform& space) {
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
    const QImage* imageFor(const MediaResource& media) {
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
    std::optional<QImage> jbig2Placeholder(const std::string& bytes) {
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
    QImage placeholderFor(ImageSwap swap) {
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

    RenderContext& ctx_;
    OfdPackage& package_;
    FontCache& fonts_;
    const Resources& res_;
    QPainter& p_;
};

// The page's physical box, else the document's page area.
Box pageBox(const XmlNode& page, const Box& fallback) {
    if (const XmlNode* area = page.child("Area"))
        if (auto box = parseBox(area->childText("PhysicalBox")); box && box->valid()) return *box;
    return fallback;
}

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

// Draws what of the page can be drawn; a part that cannot be read is left
// out rather than costing the whole page, so there is nothing to report.
void renderPageInto(RenderContext& ctx, OfdDocument& doc, const PageRef& page, const XmlNode& root,
                    QPainter& painter, const QTransform& base, const std::vector<SealMark>& seals);

// A seal's picture over the page at its boundary; an OFD seal document has
// its first page drawn there instead (one level deep).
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

}  // namespace

Box renderedPageBox(const XmlNode& page, const Box& documentArea) {
    Box box = pageBox(page, documentArea);
    if (!box.valid() || box.w > kMaxPageMm || box.h > kMaxPageMm) return Box{0, 0, 210, 297};
    return box;
}

QSizeF renderedPageSizePoints(const Box& box) {
    return QPageSize(QSizeF(box.w, box.h), QPageSize::Millimeter, QString(), QPageSize::ExactMatch).sizePoints();
}

Result<std::string> renderDocumentToPdf(OfdDocument& doc) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Error{"渲染OFD需要图形环境"};
    QImageReader::setAllocationLimit(kImageAllocationLimitMb);
    OfdPackage& package = doc.package();

    // Read and check every page before painting: a missing page file fails
    // the whole document rather than giving a PDF with a page left out.
    std::vector<XmlNode> roots;
    roots.reserve(doc.pages().size());
    for (const PageRef& page : doc.pages()) {
        if (!package.contains(page.entry)) return Error{"找不到页面文件: " + page.entry};
        auto bytes = package.read(page.entry);
        if (!bytes) return Error{bytes.error()};
        // A page cut short or damaged part way draws what came before the damage.
        auto root = parseXml(*bytes, true);
        if (!root) return Error{"页面文件格式错误: " + page.entry};
        roots.push_back(std::move(*root));
    }
    auto seals = collectSeals(doc);

    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("岫禾发票打印助手"));
        const double dotsPerMm = writer.resolution() / 25.4;
        auto layoutFor = [&](const Box& box) {
            QPageSize size(QSizeF(box.w, box.h), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
            return QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
        };
        std::vector<Box> boxes;
        for (const XmlNode& root : roots) boxes.push_back(renderedPageBox(root, doc.pageArea()));
        writer.setPageLayout(layoutFor(boxes[0]));
        QPainter painter;
        if (!painter.begin(&writer)) return Error{"无法创建PDF"};
        painter.setRenderHint(QPainter::Antialiasing);
        RenderContext ctx(package);
        static const std::vector<SealMark> kNoSeals;
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (i > 0) {
                writer.setPageLayout(layoutFor(boxes[i]));
                writer.newPage();
            }
            QTransform base = QTransform::fromTranslate(-boxes[i].x, -boxes[i].y) * QTransform::fromScale(dotsPerMm, dotsPerMm);
            auto pageSeals = seals.find(doc.pages()[i].id);
            painter.save();
            renderPageInto(ctx, doc, doc.pages()[i], roots[i], painter, base,
                           pageSeals != seals.end() ? pageSeals->second : kNoSeals);
            painter.restore();
        }
        painter.end();
        // A resource that hit the package's limits would only be missing
        // from the page; such a package is hostile and fails as a whole.
        if (!package.limitBreach().empty()) return Error{package.limitBreach()};
        if (ctx.unicodeFixes.empty() && ctx.swaps.empty()) return pdf.toStdString();
        return fixUpPdf(pdf.toStdString(), ctx.unicodeFixes, ctx.swaps);
    }
}

Result<std::string> renderOfdToPdf(const std::string& ofdPath) {
    auto doc = OfdDocument::open(ofdPath);
    if (!doc) return Error{doc.error()};
    return renderDocumentToPdf(**doc);
}

}  // namespace xh::ofd
