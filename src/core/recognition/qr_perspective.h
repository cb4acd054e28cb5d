#pragma once
// The geometry of reading a code seen at a slant: a plane-to-plane mapping
// (homography) fixed by four point pairs, an image resampled through it, and
// the grey range of a faint print stretched to full scale.
#include <array>
#include <optional>

#include "recognition/qr_image.h"

namespace xh {

struct PlanePoint {
    double x = 0;
    double y = 0;
};

// x' = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), y' = (h3 x + h4 y + h5) / (h6 x + h7 y + 1).
class Homography {
public:
    // The mapping taking each of `from` to the matching `to`; nothing when
    // three of either four are on a line.
    static std::optional<Homography> between(const std::array<PlanePoint, 4>& from, const std::array<PlanePoint, 4>& to);
    PlanePoint map(PlanePoint p) const;

private:
    std::array<double, 8> h_{};
};

// An image of `width` x `height` whose pixel centre (x + 0.5, y + 0.5) shows
// what `outputToSource` maps it to in `source`, sampled bilinearly; paper
// white (255) where that falls outside the source.
LuminanceImage warpImage(const LuminanceImage& source, const Homography& outputToSource, int width, int height);

// The image with the grey at the `low` fraction of its pixels (darkest
// first) made black and the one at the `high` fraction made white, linearly
// between; the image itself when the two are too close to tell print from
// paper.
LuminanceImage stretchContrast(const LuminanceImage& image, double low, double high);

}  // namespace xh
