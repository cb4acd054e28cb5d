#pragma once
// Pixel steps of QR decoding. A decoded image is a QImage of any format; its
// colours are read as premultiplied red, green, blue and alpha. Two formats
// have a role of their own: the RGBA image (Format_RGBA8888_Premultiplied,
// which a 16-bit colour enters by its high byte) and the grey image
// (Format_Grayscale8, one byte per pixel).
#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

namespace xh {

inline constexpr int kQRUpscaleTarget = 600;

// What the QR reader sees: one luminance byte per pixel, with the colour laid
// over white first, so a fully transparent pixel reads as white.
struct LuminanceImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const LuminanceImage&) const = default;
};
LuminanceImage readerLuminance(const QImage& image);

// Grey = (19595 R + 38470 G + 7471 B) >> 24 on the 16-bit premultiplied
// channels (an 8-bit channel c counts as c * 257). Alpha is ignored, so a
// transparent pixel turns black: a second look at a QR code drawn on a
// transparent background, against the reader's white.
QImage enhanceQRContrast(const QImage& image);

// The image itself when it already is an RGBA image, else an RGBA copy.
QImage normalizeToRGBA(const QImage& image);

// A nearest-neighbour enlargement whose longer side reaches `target`
// (601 for a few sizes, as the scale is taken in double precision before
// rounding up), as a new RGBA image. The image itself comes back when both
// sides already reach the target or the longer side exceeds it; compare
// cacheKey() to tell.
QImage upscaleIfNeeded(const QImage& image, int target);

// The size upscaleIfNeeded would give, or nothing when it keeps the image.
std::optional<QSize> upscaledSize(QSize size, int target);

// The same nearest-neighbour enlargement on a luminance plane. As luminance
// is worked out pixel by pixel, enlarging the RGBA copy and then taking its
// luminance gives exactly this, for a sixth of the memory traffic.
LuminanceImage upscaleLuminance(const LuminanceImage& luminance, QSize size);

}  // namespace xh
