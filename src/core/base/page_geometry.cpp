#include "base/page_geometry.h"

#include <cmath>
#include <cstdint>

namespace xh {

Json toJson(const PageGeometry& geometry) {
    return Json{{"count", geometry.count}, {"width", geometry.width}, {"height", geometry.height},
                {"rotation", geometry.rotation}};
}

std::optional<PageGeometry> pageGeometryFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto count = json.find("count"), width = json.find("width"), height = json.find("height"),
         rotation = json.find("rotation");
    if (count == json.end() || width == json.end() || height == json.end() || rotation == json.end()) return std::nullopt;
    if (!count->is_number_integer() || !width->is_number() || !height->is_number() || !rotation->is_number_integer()) {
        return std::nullopt;
    }
    PageGeometry out{0, width->get<double>(), height->get<double>(), 0};
    auto pages = count->get<std::int64_t>();
    auto turn = rotation->get<std::int64_t>();
    if (pages < 1 || pages > INT32_MAX || !(out.width > 0) || !(out.height > 0) || !std::isfinite(out.width) ||
        !std::isfinite(out.height) || turn < 0 || turn >= 360 || turn % 90 != 0) {
        return std::nullopt;
    }
    out.count = static_cast<int>(pages);
    out.rotation = static_cast<int>(turn);
    return out;
}

}  // namespace xh
