#include "recognition/qr_photo.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "recognition/qr_perspective.h"
#include "recognition/zxing_adapter.h"

namespace xh {
namespace {

QImage asQImage(const LuminanceImage& image) {
    QImage out(image.width, image.height, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.pixels.data() + static_cast<std::size_t>(y) * image.width, image.width, out.scanLine(y));
    }
    return out;
}

LuminanceImage fromQImage(const QImage& image) {
    LuminanceImage out{image.width(), image.height(), {}};
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
        std::copy_n(image.constScanLine(y), out.width, out.pixels.data() + static_cast<std::size_t>(y) * out.width);
    }
    return out;
}

LuminanceImage resized(const LuminanceImage& image, int width, int height) {
    return fromQImage(asQImage(image).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

LuminanceImage inverted(LuminanceImage image) {
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>(255 - p);
    return image;
}

LuminanceImage quarterTurn(const LuminanceImage& image) {
    LuminanceImage out{image.height, image.width, {}};
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            out.pixels[static_cast<std::size_t>(x) * out.width + (image.height - 1 - y)] =
                image.pixels[static_cast<std::size_t>(y) * image.width + x];
        }
    }
    return out;
}

LuminanceImage crop(const LuminanceImage& image, const std::array<int, 4>& box) {
    auto [x0, y0, w, h] = box;
    LuminanceImage out{w, h, {}};
    out.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* from = image.pixels.data() + static_cast<std::size_t>(y0 + y) * image.width + x0;
        std::copy_n(from, w, out.pixels.data() + static_cast<std::size_t>(y) * w);
    }
    return out;
}

std::optional<std::string> read(const LuminanceImage& image, bool globalThreshold = false) {
    if (image.width <= 0 || image.height <= 0) return std::nullopt;
    auto text = readQRCode(image.pixels.data(), image.width, image.height, globalThreshold);
    if (!text) return std::nullopt;
    std::string trimmed = trimUnicodeSpace(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// --- finder patterns: dark, light, dark (three wide), light, dark ---

bool ratiosFit(const int runs[5]) {
    int total = runs[0] + runs[1] + runs[2] + runs[3] + runs[4];
    if (total < 7) return false;
    double module = total / 7.0, slack = module * 0.6;
    return std::abs(runs[0] - module) < slack && std::abs(runs[1] - module) < slack &&
           std::abs(runs[2] - 3 * module) < 3 * slack && std::abs(runs[3] - module) < slack &&
           std::abs(runs[4] - module) < slack;
}

struct Centre {
    double x, y, module;
    int hits = 1;
};

bool dark(const LuminanceImage& image, int x, int y) {
    return image.pixels[static_cast<std::size_t>(y) * image.width + x] < 128;
}

// The column through (x, y) reads dark, light, dark, light, dark in the
// finder's ratios around y: gives the centre row and the module height.
std::optional<std::pair<double, double>> verticalCentre(const LuminanceImage& image, int x, int y) {
    auto runFrom = [&](int from, int step, bool wantDark, int limit) {
        int n = 0;
        for (int yy = from; yy >= 0 && yy < image.height && dark(image, x, yy) == wantDark && n <= limit; yy += step) ++n;
        return n;
    };
    const int limit = image.height;
    int up = runFrom(y, -1, true, limit), down = runFrom(y + 1, 1, true, limit);
    int top = y - up + 1;
    int runs[5];
    runs[2] = up + down;
    runs[1] = runFrom(top - 1, -1, false, limit);
    runs[0] = runFrom(top - 1 - runs[1], -1, true, limit);
    int bottom = y + down;
    runs[3] = runFrom(bottom + 1, 1, false, limit);
    runs[4] = runFrom(bottom + 1 + runs[3], 1, true, limit);
    if (!ratiosFit(runs)) return std::nullopt;
    return std::make_pair(top + runs[2] / 2.0, (runs[0] + runs[1] + runs[2] + runs[3] + runs[4]) / 7.0);
}

std::vector<Centre> finderCentres(const LuminanceImage& image) {
    std::vector<Centre> centres;
    const int step = std::max(1, image.height / 600);
    std::vector<int> runs;
    std::vector<int> starts;
    for (int y = 0; y < image.height; y += step) {
        runs.clear();
        starts.clear();
        bool current = false;
        for (int x = 0; x < image.width; ++x) {
            bool d = dark(image, x, y);
            if (runs.empty() || d != current) {
                runs.push_back(0);
                starts.push_back(x);
                current = d;
            }
            ++runs.back();
        }
        // Runs alternate; the first dark one is at 0 or 1.
        for (std::size_t i = dark(image, 0, y) ? 0 : 1; i + 4 < runs.size(); i += 2) {
            int window[5] = {runs[i], runs[i + 1], runs[i + 2], runs[i + 3], runs[i + 4]};
            if (!ratiosFit(window)) continue;
            int cx = starts[i + 2] + runs[i + 2] / 2;
            auto vertical = verticalCentre(image, cx, y);
            if (!vertical) continue;
            double module = (window[0] + window[1] + window[2] + window[3] + window[4]) / 7.0;
            if (vertical->second > 2 * module || module > 2 * vertical->second) continue;
            Centre found{starts[i + 2] + runs[i + 2] / 2.0, vertical->first, (module + vertical->second) / 2};
            auto same = std::find_if(centres.begin(), centres.end(), [&](const Centre& c) {
                return std::hypot(c.x - found.x, c.y - found.y) < 3 * c.module;
            });
            if (same == centres.end()) {
                centres.push_back(found);
            } else {
                same->x = (same->x * same->hits + found.x) / (same->hits + 1);
                same->y = (same->y * same->hits + found.y) / (same->hits + 1);
                same->module = (same->module * same->hits + found.module) / (same->hits + 1);
                ++same->hits;
            }
        }
    }
    return centres;
}


// The corner finder of a trio faces its longest side; the other two follow
// so that the turn from the second to the third is clockwise on screen.
std::array<Centre, 3> orderedTrio(const Centre& p, const Centre& q, const Centre& r) {
    std::array<Centre, 3> t{p, q, r};
    auto side = [&](int i) { return std::hypot(t[(i + 1) % 3].x - t[(i + 2) % 3].x, t[(i + 1) % 3].y - t[(i + 2) % 3].y); };
    int corner = side(0) >= side(1) && side(0) >= side(2) ? 0 : side(1) >= side(2) ? 1 : 2;
    std::array<Centre, 3> trio{t[corner], t[(corner + 1) % 3], t[(corner + 2) % 3]};
    const double cross = (trio[1].x - trio[0].x) * (trio[2].y - trio[0].y) - (trio[1].y - trio[0].y) * (trio[2].x - trio[0].x);
    if (cross < 0) std::swap(trio[1], trio[2]);
    return trio;
}

// Trios of the most seen finder centres that can be one code's: sizes that
// agree, arms at least a version 1 symbol long and of like lengths, a corner
// angle a slant can make of a right one. Most seen first, at most `limit`.
std::vector<std::array<Centre, 3>> finderTrios(std::vector<Centre> centres, std::size_t limit) {
    std::stable_sort(centres.begin(), centres.end(), [](const Centre& a, const Centre& b) { return a.hits > b.hits; });
    centres.resize(std::min<std::size_t>(centres.size(), 8));
    std::vector<std::pair<int, std::array<Centre, 3>>> found;
    const std::size_t n = centres.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            for (std::size_t k = j + 1; k < n; ++k) {
                auto trio = orderedTrio(centres[i], centres[j], centres[k]);
                const auto& [a, b, c] = trio;
                const double small = std::min({a.module, b.module, c.module}), large = std::max({a.module, b.module, c.module});
                const double ab = std::hypot(b.x - a.x, b.y - a.y), ac = std::hypot(c.x - a.x, c.y - a.y);
                const double cosine = ((b.x - a.x) * (c.x - a.x) + (b.y - a.y) * (c.y - a.y)) / (ab * ac);
                if (large > 2 * small || std::min(ab, ac) < 12 * small || std::max(ab, ac) > 2.5 * std::min(ab, ac) ||
                    std::abs(cosine) > 0.6) {
                    continue;
                }
                found.emplace_back(a.hits + b.hits + c.hits, trio);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::array<Centre, 3>> trios;
    for (std::size_t i = 0; i < found.size() && i < limit; ++i) trios.push_back(found[i].second);
    return trios;
}

// A code at a slant: the square the finder patterns span, mapped back to an
// upright square of kWarpModule pixels a module with a quiet zone, then read
// with its grey range stretched (a faint print), with one threshold, and
// thresholded over windows of a few modules (glare). The fourth corner is
// first where the parallelogram puts it, then at points around it, nearest
// first, as a strong perspective moves it. Counts its pixels in `spent` and
// stops before it passes `budget`.
constexpr int kWarpModule = 4;

std::optional<std::string> readSlantedTrio(const LuminanceImage& scaled, const std::array<Centre, 3>& trio,
                                           std::size_t budget, std::size_t& spent) {
    const auto& [a, b, c] = trio;
    const double module = (a.module + b.module + c.module) / 3;
    const double span = (std::hypot(b.x - a.x, b.y - a.y) + std::hypot(c.x - a.x, c.y - a.y)) / 2;
    // Symbols have 21 + 4k modules a side; finder centres sit 3.5 in.
    const int dimension = std::clamp(static_cast<int>(std::lround((span / module + 7 - 21) / 4)) * 4 + 21, 21, 177);
    const int quiet = 4, side = (dimension + 2 * quiet) * kWarpModule;
    const double near = (quiet + 3.5) * kWarpModule, far = (quiet + dimension - 3.5) * kWarpModule;
    // The upright image and its threshold each read once or twice.
    const std::size_t cost = std::size_t{4} * side * side;
    static constexpr std::array<std::pair<double, double>, 9> kShifts{{
        {0, 0}, {-0.06, 0}, {0, -0.06}, {-0.06, -0.06}, {0.06, 0}, {0, 0.06}, {-0.12, -0.12}, {-0.12, 0}, {0, -0.12}}};
    for (auto [s, t] : kShifts) {
        const PlanePoint d{b.x + c.x - a.x + s * (b.x - a.x) + t * (c.x - a.x), b.y + c.y - a.y + s * (b.y - a.y) + t * (c.y - a.y)};
        auto toPhoto = Homography::between({PlanePoint{near, near}, {far, near}, {near, far}, {far, far}},
                                           {PlanePoint{a.x, a.y}, {b.x, b.y}, {c.x, c.y}, d});
        if (!toPhoto) continue;
        if ((spent += cost) > budget) return std::nullopt;
        const LuminanceImage upright = stretchContrast(warpImage(scaled, *toPhoto, side, side), 0.02, 0.98);
        if (auto text = read(upright)) return text;
        if (auto text = read(upright, true)) return text;
        if (auto text = read(thresholdLocally(upright, 8 * kWarpModule + 1))) return text;
    }
    return std::nullopt;
}

std::optional<std::string> readSlantedCode(const LuminanceImage& scaled, const LuminanceImage& binary, std::size_t budget) {
    std::size_t spent = 0;
    for (const auto& trio : finderTrios(finderCentres(binary), 2)) {
        if (auto text = readSlantedTrio(scaled, trio, budget, spent)) return text;
    }
    return std::nullopt;
}

}  // namespace

LuminanceImage downscaleLuminance(const LuminanceImage& image, int longSide) {
    const int longer = std::max(image.width, image.height);
    if (longer <= longSide) return image;
    const double scale = static_cast<double>(longSide) / longer;
    return resized(image, std::max(1, static_cast<int>(std::lround(image.width * scale))),
                   std::max(1, static_cast<int>(std::lround(image.height * scale))));
}

LuminanceImage thresholdLocally(const LuminanceImage& image, int window) {
    const int w = image.width, h = image.height;
    // Summed-area table, one row and column of zeros ahead.
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        std::uint32_t row = 0;
        for (int x = 0; x < w; ++x) {
            row += image.pixels[static_cast<std::size_t>(y) * w + x];
            sums[static_cast<std::size_t>(y + 1) * (w + 1) + x + 1] = sums[static_cast<std::size_t>(y) * (w + 1) + x + 1] + row;
        }
    }
    const int half = std::max(1, window / 2);
    LuminanceImage out{w, h, std::vector<std::uint8_t>(image.pixels.size())};
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - half), y1 = std::min(h, y + half + 1);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - half), x1 = std::min(w, x + half + 1);
            std::uint32_t sum = sums[static_cast<std::size_t>(y1) * (w + 1) + x1] - sums[static_cast<std::size_t>(y0) * (w + 1) + x1] -
                                sums[static_cast<std::size_t>(y1) * (w + 1) + x0] + sums[static_cast<std::size_t>(y0) * (w + 1) + x0];
            const int area = (x1 - x0) * (y1 - y0);
            const int pixel = image.pixels[static_cast<std::size_t>(y) * w + x];
            // A small margin keeps flat paper from breaking into specks.
            out.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<long long>(pixel) * area * 100 < static_cast<long long>(sum) * 94 ? 0 : 255;
        }
    }
    return out;
}

std::optional<std::array<int, 4>> finderPatternRegion(const LuminanceImage& binary) {
    auto centres = finderCentres(binary);
    if (centres.size() < 3) return std::nullopt;
    // The three seen most often, of sizes that belong together.
    std::sort(centres.begin(), centres.end(), [](const Centre& a, const Centre& b) { return a.hits > b.hits; });
    centres.resize(3);
    double module = (centres[0].module + centres[1].module + centres[2].module) / 3;
    // The corner finder faces the longest side; the fourth corner completes
    // the parallelogram, so a turned or slanted code stays inside the box.
    double best = -1;
    int corner = 0;
    for (int i = 0; i < 3; ++i) {
        const Centre &b = centres[(i + 1) % 3], &c = centres[(i + 2) % 3];
        double d = std::hypot(b.x - c.x, b.y - c.y);
        if (d > best) {
            best = d;
            corner = i;
        }
    }
    const Centre &a = centres[corner], &b = centres[(corner + 1) % 3], &c = centres[(corner + 2) % 3];
    double xs[4] = {a.x, b.x, c.x, b.x + c.x - a.x}, ys[4] = {a.y, b.y, c.y, b.y + c.y - a.y};
    // From a finder's centre to the symbol's edge is 3.5 modules; the quiet
    // zone and some slack for perspective add more.
    const double margin = module * 8;
    int x0 = static_cast<int>(std::floor(*std::min_element(xs, xs + 4) - margin));
    int y0 = static_cast<int>(std::floor(*std::min_element(ys, ys + 4) - margin));
    int x1 = static_cast<int>(std::ceil(*std::max_element(xs, xs + 4) + margin));
    int y1 = static_cast<int>(std::ceil(*std::max_element(ys, ys + 4) + margin));
    x0 = std::clamp(x0, 0, binary.width);
    y0 = std::clamp(y0, 0, binary.height);
    x1 = std::clamp(x1, 0, binary.width);
    y1 = std::clamp(y1, 0, binary.height);
    if (x1 - x0 < 21 || y1 - y0 < 21) return std::nullopt;
    return std::array<int, 4>{x0, y0, x1 - x0, y1 - y0};
}

std::optional<std::string> readPhotoQR(const LuminanceImage& image, std::size_t pixelBudget) {
    const LuminanceImage scaled = downscaleLuminance(image, kPhotoLongSide);
    const bool wasScaled = scaled.width != image.width;
    const int longer = std::max(scaled.width, scaled.height);

    // Each attempt with the pixels it reads (a threshold reads its image
    // twice): the budget is counted in work, so a busy machine gives the
    // same answer as an idle one, only later.
    const std::size_t full = static_cast<std::size_t>(scaled.width) * static_cast<std::size_t>(scaled.height);
    std::vector<std::pair<std::size_t, std::function<std::optional<std::string>()>>> attempts;
    if (wasScaled) attempts.emplace_back(full, [&] { return read(scaled); });
    attempts.emplace_back(full, [&] { return read(inverted(scaled)); });
    // A blurred or noisy code is often cleaner at half the size.
    if (std::min(scaled.width, scaled.height) >= 200) {
        attempts.emplace_back(full / 4, [&] { return read(resized(scaled, scaled.width / 2, scaled.height / 2)); });
    }
    // A code of few pixels a module reads better enlarged smoothly.
    if (longer < 900) {
        attempts.emplace_back(full * 4, [&] { return read(resized(scaled, scaled.width * 2, scaled.height * 2)); });
    }
    LuminanceImage fine, coarse;
    attempts.emplace_back(full * 2, [&] {
        fine = thresholdLocally(scaled, std::max(15, longer / 24));
        return read(fine);
    });
    attempts.emplace_back(full * 2, [&] {
        coarse = thresholdLocally(scaled, std::max(31, longer / 6));
        return read(coarse);
    });
    attempts.emplace_back(full, [&] { return read(scaled, true); });
    attempts.emplace_back(full, [&] { return read(quarterTurn(scaled)); });
    // The region the finder patterns mark, cut out and enlarged: a code small
    // in a busy picture.
    // At most two regions of 600 x 600, each read twice.
    attempts.emplace_back(std::size_t{4} * 600 * 600, [&]() -> std::optional<std::string> {
        for (const LuminanceImage* binary : {&fine, &coarse}) {
            if (binary->pixels.empty()) continue;
            auto box = finderPatternRegion(*binary);
            if (!box) continue;
            LuminanceImage region = crop(scaled, *box);
            const int side = std::max(region.width, region.height);
            if (side < 600) {
                const double f = 600.0 / side;
                region = resized(region, static_cast<int>(region.width * f), static_cast<int>(region.height * f));
            }
            if (auto text = read(region)) return text;
            if (auto text = read(region, true)) return text;
        }
        return std::nullopt;
    });

    // A code seen at a slant, a faint print, glare: the square the finder
    // patterns span, set upright. Last, so the readings above keep their
    // cost; each finder search scans its binarised image once.
    constexpr std::size_t kSlantBudget = std::size_t{3} << 20;
    attempts.emplace_back(2 * full + 2 * kSlantBudget, [&]() -> std::optional<std::string> {
        for (const LuminanceImage* binary : {&fine, &coarse}) {
            if (binary->pixels.empty()) continue;
            if (auto text = readSlantedCode(scaled, *binary, kSlantBudget)) return text;
        }
        return std::nullopt;
    });

    std::size_t spent = 0;
    for (auto& [cost, attempt] : attempts) {
        spent += cost;
        if (spent > pixelBudget) break;
        if (auto text = attempt()) return text;
    }
    return std::nullopt;
}

}  // namespace xh
