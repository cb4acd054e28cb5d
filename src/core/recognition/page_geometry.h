#pragma once
// What the queue and the preview need to know of an invoice file's pages,
// read by the same worker that reads its QR code, so the page need not open
// every file again.
#include <optional>
#include <string>

#include "base/json.h"

namespace xh {

struct PageGeometry {
    int count = 0;       // pages in the file (1 for an image)
    double width = 0;    // first page, as stored: points for a PDF or an OFD, pixels for an image
    double height = 0;
    int rotation = 0;    // the first page's turn, 0, 90, 180 or 270 degrees clockwise

    bool operator==(const PageGeometry&) const = default;
};

// PDF: the first page's visible box (its crop box where it lies inside the
// media box, else the media box; US Letter where neither is usable) and its
// /Rotate, inherited values included, as PDF viewers take them. Image: its
// size after the turn its EXIF orientation asks for, from the header only.
// OFD: the first page's physical box, as the rendered PDF's page gets it.
// Nothing when the file cannot be read that far.
std::optional<PageGeometry> readPageGeometry(const std::string& path);

// {"count", "width", "height", "rotation"}.
Json toJson(const PageGeometry& geometry);
// Back from that form; nothing unless the count is positive, both sides are
// positive and finite and the rotation is a quarter turn.
std::optional<PageGeometry> pageGeometryFromJson(const Json& json);

}  // namespace xh
