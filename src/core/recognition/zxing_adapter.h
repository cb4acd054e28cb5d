#pragma once
// The one door to the QR reader library; its API changes between versions,
// so nothing else includes it.
#include <cstdint>
#include <string>

#include "base/result.h"

namespace xh {

// Finds and decodes one QR code in a luminance raster (one byte per pixel,
// rows without padding): try-harder on, the local-average (hybrid)
// binariser, QR codes only, finder patterns located rather than assuming a
// bare symbol, character set of byte segments guessed by the reader.
// Gives the symbol's text as UTF-8, untrimmed. `globalThreshold` swaps the
// binariser for one threshold over the whole image (from its histogram),
// which reads some evenly lit photos the local one breaks up.
Result<std::string> readQRCode(const std::uint8_t* luminance, int width, int height, bool globalThreshold = false);

// The same with try-harder off: the reader scans fewer rows for finder
// patterns. Reads a clean, upright code as well, for a fraction of the time
// an image without any code costs the thorough reading.
Result<std::string> readQRCodeQuickly(const std::uint8_t* luminance, int width, int height);

}  // namespace xh
