#include "ofd/ofd_render_style.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ofd/ofd_path_data.h"

namespace xh::ofd {
namespace {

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

}  // namespace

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

Style drawParamStyle(const std::string& id, const Resources& res, int depth) {
    auto it = res.drawParams.find(id);
    if (it == res.drawParams.end() || depth > kMaxRenderDepth) return {};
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

}  // namespace xh::ofd
