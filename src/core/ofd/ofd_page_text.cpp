#include "ofd/ofd_page_text.h"

#include <QLineF>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "ofd/ofd_path_data.h"
#include "ofd/ofd_render.h"
#include "ofd/ofd_render_style.h"

namespace xh::ofd {
namespace {

// Without the font's metrics a character's advance is guessed from its
// size: ideographs and full-width forms are square, the rest half as wide.
// Invoices give DeltaX for every character, so this only places the last
// one of a run.
double guessedAdvance(char32_t c, double size) { return c >= 0x2E80 ? size : 0.5 * size; }

class TextCollector {
public:
    TextCollector(const Resources& res, std::size_t maxChars, PageText& out) : res_(res), max_(maxChars), out_(out) {}

    // The layers of a page or template file, the characters credited to `entry`.
    void content(const XmlNode& root, const QTransform& base, const std::string& entry) {
        const XmlNode* content = root.child("Content");
        if (!content) return;
        const std::size_t before = out_.chars.size();
        for (const XmlNode* layer : content->childrenNamed("Layer")) block(*layer, base, 0);
        if (out_.chars.size() > before) out_.entries.push_back(entry);
    }

private:
    void block(const XmlNode& block, const QTransform& base, int depth) {
        if (depth > kMaxRenderDepth) return;
        for (const auto& child : block.children) object(child, base, depth);
    }

    void object(const XmlNode& obj, const QTransform& base, int depth) {
        if (out_.chars.size() >= max_ || attrIsFalse(obj, "Visible")) return;
        if (obj.name == "PageBlock") {
            block(obj, base, depth + 1);
            return;
        }
        if (obj.name != "TextObject" && obj.name != "CompositeObject") return;
        auto boundary = parseBox(obj.attrOr("Boundary"));
        if (!boundary) return;
        const QTransform space = parseCtm(obj) * QTransform::fromTranslate(boundary->x, boundary->y) * base;
        if (obj.name == "TextObject") {
            text(obj, space);
            return;
        }
        auto unit = res_.compositeUnits.find(obj.attrOr("ResourceID"));
        if (unit == res_.compositeUnits.end()) return;
        if (const XmlNode* content = unit->second.node.child("Content")) block(*content, space, depth + 1);
    }

    void text(const XmlNode& obj, const QTransform& space) {
        const double size = attrNumber(obj, "Size").value_or(0);
        if (!(size > 0) || size > 10000) return;
        double hscale = attrNumber(obj, "HScale").value_or(1.0);
        if (!(hscale > 0) || hscale > 100) hscale = 1.0;
        const double pageSize = QLineF(space.map(QPointF(0, 0)), space.map(QPointF(0, size))).length();
        double x = 0, y = 0;
        for (const XmlNode* code : obj.childrenNamed("TextCode")) {
            if (auto v = attrNumber(*code, "X")) x = *v;
            if (auto v = attrNumber(*code, "Y")) y = *v;
            const std::vector<double> dx = expandDeltas(code->attrOr("DeltaX"));
            const std::vector<double> dy = expandDeltas(code->attrOr("DeltaY"));
            QString codeText = QString::fromStdString(code->text);
            // As the renderer reads it: pretty-printing indentation is not text.
            if (codeText.contains(QLatin1Char('\n'))) codeText = codeText.trimmed();
            const QList<uint> chars = codeText.toUcs4();
            // The deltas are indexed as the renderer indexes them: controls count.
            for (std::size_t index = 0; index < static_cast<std::size_t>(chars.size()); ++index) {
                const uint c = chars[static_cast<qsizetype>(index)];
                if (c < 0x20 && c != 0x09) continue;
                const double guess = guessedAdvance(c, size) * hscale;
                double advance = guess;
                if (index < dx.size()) {
                    advance = dx[index];
                } else if (dx.empty() && !dy.empty()) {
                    advance = 0;  // a vertical line: only DeltaY moves the characters
                }
                if (c != ' ' && c != 0x09 && out_.chars.size() < max_) {
                    const char32_t one = c;
                    const QPointF at = space.map(QPointF(x, y));
                    const double width = advance > 0 ? advance : guess;
                    out_.chars.push_back({QString::fromUcs4(&one, 1), at.x(), at.y(),
                                          QLineF(at, space.map(QPointF(x + width, y))).length(), pageSize});
                }
                x += advance;
                if (index < dy.size()) y += dy[index];
            }
        }
    }

    const Resources& res_;
    std::size_t max_;
    PageText& out_;
};

}  // namespace

PageText readPageText(OfdDocument& document, const PageRef& page, std::size_t maxChars) {
    PageText out;
    OfdPackage& package = document.package();
    auto bytes = package.read(page.entry);
    if (!bytes) return out;
    auto root = parseXml(*bytes, true);
    if (!root) return out;
    const Box box = renderedPageBox(*root, document.pageArea());
    out.width = box.w;
    out.height = box.h;
    const QTransform base = QTransform::fromTranslate(-box.x, -box.y);
    TextCollector collect(document.resources(), maxChars, out);
    for (const XmlNode* use : root->childrenNamed("Template")) {
        auto it = document.templates().find(use->attrOr("TemplateID"));
        if (it == document.templates().end()) continue;
        auto templateBytes = package.read(it->second.entry);
        if (!templateBytes) continue;
        if (auto templateRoot = parseXml(*templateBytes, true)) collect.content(*templateRoot, base, it->second.entry);
    }
    collect.content(*root, base, page.entry);
    return out;
}

}  // namespace xh::ofd
