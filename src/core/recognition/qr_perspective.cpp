#include "recognition/qr_perspective.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace xh {
namespace {

// Solves the 8 x 8 system a x = b by elimination with partial pivoting.
std::optional<std::array<double, 8>> solve(std::array<std::array<double, 9>, 8> a) {
    for (int col = 0; col < 8; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 8; ++row) {
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        }
        if (std::abs(a[pivot][col]) < 1e-12) return std::nullopt;
        std::swap(a[col], a[pivot]);
        for (int row = 0; row < 8; ++row) {
            if (row == col) continue;
            const double f = a[row][col] / a[col][col];
            for (int k = col; k < 9; ++k) a[row][k] -= f * a[col][k];
        }
    }
    std::array<double, 8> x{};
    for (int i = 0; i < 8; ++i) x[i] = a[i][8] / a[i][i];
    return x;
}

// Whether three of the four points lie on a line (or nearly: a sliver of
// the quadrilateral's size squared).
bool degenerate(const std::array<PlanePoint, 4>& q) {
    double extent = 0;
    for (const auto& p : q) {
        for (const auto& r : q) extent = std::max({extent, std::abs(p.x - r.x), std::abs(p.y - r.y)});
    }
    for (int skip = 0; skip < 4; ++skip) {
        std::array<PlanePoint, 3> t;
        for (int i = 0, n = 0; i < 4; ++i) {
            if (i != skip) t[n++] = q[i];
        }
        const double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
        if (std::abs(area) <= 1e-9 * extent * extent) return true;
    }
    return false;
}

}  // namespace

std::optional<Homography> Homography::between(const std::array<PlanePoint, 4>& from,
                                              const std::array<PlanePoint, 4>& to) {
    if (degenerate(from) || degenerate(to)) return std::nullopt;
    std::array<std::array<double, 9>, 8> a{};
    for (int i = 0; i < 4; ++i) {
        const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        a[2 * i] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        a[2 * i + 1] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    }
    auto h = solve(a);
    if (!h) return std::nullopt;
    for (double v : *h) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    Homography out;
    out.h_ = *h;
    return out;
}

PlanePoint Homography::map(PlanePoint p) const {
    const double w = h_[6] * p.x + h_[7] * p.y + 1;
    if (std::abs(w) < 1e-12) return {-1e9, -1e9};
    return {(h_[0] * p.x + h_[1] * p.y + h_[2]) / w, (h_[3] * p.x + h_[4] * p.y + h_[5]) / w};
}

LuminanceImage warpImage(const LuminanceImage& source, const Homography& outputToSource, int width, int height) {
    LuminanceImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 255)};
    const int w = source.width, h = source.height;
    auto at = [&](int x, int y) { return source.pixels[static_cast<std::size_t>(y) * w + x]; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixel centres on both sides: source pixel i covers [i, i + 1).
            const PlanePoint p = outputToSource.map({x + 0.5, y + 0.5});
            const double sx = p.x - 0.5, sy = p.y - 0.5;
            if (!(sx >= 0 && sy >= 0 && sx <= w - 1 && sy <= h - 1)) continue;
            const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
            const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
            const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
            out.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::lround(top + (bottom - top) * fy));
        }
    }
    return out;
}

LuminanceImage stretchContrast(const LuminanceImage& image, double low, double high) {
    if (image.pixels.empty()) return image;
    std::array<std::size_t, 256> histogram{};
    for (auto p : image.pixels) ++histogram[p];
    auto level = [&](double fraction) {
        const auto wanted = static_cast<std::size_t>(fraction * static_cast<double>(image.pixels.size()));
        std::size_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += histogram[v];
            if (seen > wanted) return v;
        }
        return 255;
    };
    const int black = level(low), white = level(high);
    // Fewer than a few grey levels apart is flat paper or flat ink.
    if (white - black < 8) return image;
    LuminanceImage out = image;
    for (auto& p : out.pixels) p = static_cast<std::uint8_t>(std::clamp((p - black) * 255 / (white - black), 0, 255));
    return out;
}

}  // namespace xh
