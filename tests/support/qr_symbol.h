#pragma once
#include <QColor>
#include <QImage>
#include <string>

namespace xh::test {

// A QR symbol of `text` drawn as an RGB32 image: `moduleSize` pixels per
// module, a quiet zone of `margin` modules, dark modules in `dark` on `light`.
QImage makeQRImage(const std::string& text, int moduleSize = 4, int margin = 2, QColor dark = Qt::black,
                   QColor light = Qt::white);

// The same symbol as an ARGB32 image whose light modules and quiet zone are
// fully transparent (a QR code laid on a transparent background).
QImage makeTransparentQRImage(const std::string& text, int moduleSize = 4, int margin = 2);

// A red ring with a cross in it, standing in for an invoice seal: no QR code.
QImage makeSealImage(int side = 120);

// Encoded image file bytes ("PNG", "JPG", ...).
std::string encodeImage(const QImage& image, const char* format, int quality = -1);

}  // namespace xh::test
