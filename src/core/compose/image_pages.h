#pragma once
#include <string>

#include "base/result.h"

namespace xh::compose {

// A PDF with one page per image, the image drawn over a page of its own size
// (one pixel = one point). PNG, JPEG, TIFF (every image of the file) and
// WebP; anything else is refused. JPEG data is embedded unchanged. Errors
// carry the cause alone; the composer names the file.
Result<std::string> imageToPdfBytes(const std::string& imageBytes);

}  // namespace xh::compose
