#pragma once
// What the queue and the preview need to know of an invoice file's pages,
// read by the same worker that reads its QR code, so the page need not open
// every file again.
#include <optional>
#include <string>

#include "base/page_geometry.h"

namespace xh {

namespace ofd {
class OfdDocument;
}

// PDF: the first page's visible box (its crop box where it lies inside the
// media box, else the media box; US Letter where neither is usable) and its
// /Rotate, inherited values included, as PDF viewers take them. Image: its
// size after the turn its EXIF orientation asks for, from the header only.
// OFD: the first page's physical box, as the rendered PDF's page gets it.
// Nothing when the file cannot be read that far.
std::optional<PageGeometry> readPageGeometry(const std::string& path);
// An OFD document already opened: the same as for its file.
std::optional<PageGeometry> readPageGeometry(ofd::OfdDocument& document);

}  // namespace xh
