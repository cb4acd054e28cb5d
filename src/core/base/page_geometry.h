#pragma once
// What the queue and the preview need to know of an invoice file's pages.
#include <optional>

#include "base/json.h"

namespace xh {

struct PageGeometry {
    int count = 0;       // pages in the file (1 for an image)
    double width = 0;    // first page, as stored: points for a PDF or an OFD, pixels for an image
    double height = 0;
    int rotation = 0;    // the first page's turn, 0, 90, 180 or 270 degrees clockwise

    bool operator==(const PageGeometry&) const = default;
};

// {"count", "width", "height", "rotation"}.
Json toJson(const PageGeometry& geometry);
// Back from that form; nothing unless the count is positive, both sides are
// positive and finite and the rotation is a quarter turn.
std::optional<PageGeometry> pageGeometryFromJson(const Json& json);

}  // namespace xh
