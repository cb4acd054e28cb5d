#pragma once
// Reading the QR text of one decoded image.
#include <QImage>
#include <string>

#include "base/result.h"

namespace xh {

// One reading: the image's luminance (transparent as white) through the QR
// reader. Gives the text trimmed at both ends; a blank text fails with
// "二维码内容为空".
Result<std::string> tryDecodeQR(const QImage& image);

// One quick reading (the reader's try-harder off) of the image's luminance,
// trimmed as above: the first look at every image of a file, before any of
// them gets the full series below.
Result<std::string> quickDecodeQR(const QImage& image);

// Up to four readings in a fixed order, stopping at the first text: the image
// as decoded, its grey copy (transparent as black), its RGBA copy, and its
// enlargement to a 600-pixel longer side. A reading whose reader input
// equals an earlier one's gives that reading's answer again without running
// the reader twice. Fails with the error of the last reading.
Result<std::string> decodeQRFromImage(const QImage& image);

}  // namespace xh
