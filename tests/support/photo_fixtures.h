#pragma once
// Camera-like pictures of a QR code, made from a clean symbol: what a phone
// shot of a printed invoice does to it.
#include <QImage>
#include <string>

namespace xh::test {

enum class PhotoEffect {
    Perspective,  // shot at a slant: the square becomes a trapezoid
    Shadow,       // a shadow darkening one side of the code to a third
    Blur,         // out of focus
    Noise,        // a dark room's sensor noise
    LowResolution,  // under two pixels a module
    SmallInLarge,   // a small code in a large busy photo
};

// A greyish photo holding the QR symbol of `text`, the effect applied.
// Deterministic: the same arguments give the same pixels.
QImage makePhotoLikeQR(const std::string& text, PhotoEffect effect);

}  // namespace xh::test
