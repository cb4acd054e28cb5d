#pragma once
// Further readings for camera images that the plain readings miss: a slanted
// shot, a shadow across the code, a blurred or noisy or inverted picture, a
// code small in a large photo.
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "recognition/qr_image.h"

namespace xh {

// Photos are brought down to this longer side before the further readings:
// the reader's work grows with the pixels, and a code small enough to vanish
// at this size is out of focus anyway.
inline constexpr int kPhotoLongSide = 1800;
// The further readings of one image stop before reading more pixels than
// this in all: enough for every reading of a photo brought down to
// kPhotoLongSide, the code set upright included, and counted in work rather than time, so that the same
// file gives the same record on an idle machine and a busy one.
inline constexpr std::size_t kPhotoPixelBudget = std::size_t{48} << 20;

// Tries, in order, until one gives a text or the budget is spent: the
// downscaled image; it inverted; with a local mean threshold over two window
// sizes; with one global threshold; turned a quarter; the region the
// finder patterns mark, cut out and enlarged; and last the square the finder
// patterns span mapped back upright (a homography, so a strong perspective
// is undone), its grey range stretched for a faint print and thresholded
// over windows of a few modules for glare. Gives the trimmed, non-empty
// text, or nothing.
std::optional<std::string> readPhotoQR(const LuminanceImage& image,
                                       std::size_t pixelBudget = kPhotoPixelBudget);

// The image with its longer side brought down to `longSide` by averaging
// boxes of pixels (the image itself when it is not larger).
LuminanceImage downscaleLuminance(const LuminanceImage& image, int longSide);

// Black (0) where a pixel is darker than the mean of the square of side
// `window` around it by more than a small margin, white (255) elsewhere.
LuminanceImage thresholdLocally(const LuminanceImage& image, int window);

// The bounding box (x, y, width, height) of the QR finder patterns found in
// a binarised image, widened by the quiet zone; nothing with fewer than three.
std::optional<std::array<int, 4>> finderPatternRegion(const LuminanceImage& binary);

}  // namespace xh
