#pragma once
// How an OFD object is to be drawn: the attributes it, its DrawParam (and
// that one's parents) and its layer set, resolved into one style, and the
// attribute readers the painter shares.
#include <QColor>
#include <QTransform>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ofd/ofd_document.h"

namespace xh::ofd {

// Composite units, nested blocks and DrawParams may refer to each other; a
// loop must end.
inline constexpr int kMaxRenderDepth = 24;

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

// "false" or "0".
bool attrIsFalse(const XmlNode& node, std::string_view key);
// "true" or "1"; `fallback` when the attribute is absent.
bool attrFlag(const XmlNode& node, std::string_view key, bool fallback);
// The first number of the attribute; nothing when absent or not finite.
std::optional<double> attrNumber(const XmlNode& node, std::string_view key);
// The CTM attribute; identity when absent or damaged.
QTransform parseCtm(const XmlNode& node);
// A colour element in its colour space (or a shading's first colour).
std::optional<QColor> parseColour(const XmlNode& colour, const Resources& res);
// The drawing attributes written on an element (object or DrawParam).
Style ownStyle(const XmlNode& node, const Resources& res);
// A DrawParam over its parents.
Style drawParamStyle(const std::string& id, const Resources& res, int depth = 0);
// The style an element draws with: its own attributes over its DrawParam over
// what it inherits from the enclosing layer.
Style effectiveStyle(const XmlNode& node, const Resources& res, const Style& inherited);
Qt::PenCapStyle capStyle(const std::optional<std::string>& cap);
Qt::PenJoinStyle joinStyle(const std::optional<std::string>& join);

}  // namespace xh::ofd
