#pragma once
// Image bytes to pixels, recognised by content (a .png holding JPEG bytes
// decodes): PNG, JPEG, TIFF, WebP and the other formats Qt's plugins read.
#include <QImage>
#include <string>
#include <string_view>

#include "base/result.h"

namespace xh {

// The largest decoded image accepted, width x height x 4 bytes; beyond it
// decoding fails rather than exhausting memory.
inline constexpr long long kMaxDecodedImageBytes = 536'870'912;

Result<QImage> decodeImageBytes(std::string_view bytes);

}  // namespace xh
