#pragma once
// The compact number syntaxes of OFD page content: a path's abbreviated data
// and a text code's glyph offsets.
#include <QPainterPath>
#include <string>
#include <vector>

namespace xh::ofd {

// OFD's abbreviated path data: S/M x y, L x y, Q x1 y1 x2 y2, B x1 y1 x2 y2 x3 y3,
// A rx ry angle large sweep x y, C. A command with too few numbers ends the
// path. The fill rule is OFD's default, non-zero.
QPainterPath parsePathData(const std::string& data);

// DeltaX/DeltaY with the compressed "g count value" form expanded; a count
// beyond any real line of text is capped, a value that is not finite is 0.
std::vector<double> expandDeltas(const std::string& text);

}  // namespace xh::ofd
