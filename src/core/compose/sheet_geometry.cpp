#include "compose/sheet_geometry.h"

#include <algorithm>

namespace xh {

LayoutMode parseLayoutMode(std::string_view text) {
    if (text == "dual") return LayoutMode::Dual;
    if (text == "quad") return LayoutMode::Quad;
    if (text == "six") return LayoutMode::Six;
    if (text == "eight") return LayoutMode::Eight;
    return LayoutMode::Single;
}

bool isLayoutModeName(std::string_view text) { return text == "single" || parseLayoutMode(text) != LayoutMode::Single; }

const char* layoutModeName(LayoutMode mode) {
    switch (mode) {
        case LayoutMode::Dual: return "dual";
        case LayoutMode::Quad: return "quad";
        case LayoutMode::Six: return "six";
        case LayoutMode::Eight: return "eight";
        case LayoutMode::Single: break;
    }
    return "single";
}

}  // namespace xh

namespace xh::compose {

Matrix then(const Matrix& m, const Matrix& n) {
    return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

Matrix inverse(const Matrix& m) {
    double det = m.a * m.d - m.b * m.c;
    Matrix r{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
    r.e = -(m.e * r.a + m.f * r.c);
    r.f = -(m.e * r.b + m.f * r.d);
    return r;
}

Matrix translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

Rect normalized(const Rect& r) {
    return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

Rect transformed(const Rect& r, const Matrix& m) {
    auto x = [&](double px, double py) { return m.a * px + m.c * py + m.e; };
    auto y = [&](double px, double py) { return m.b * px + m.d * py + m.f; };
    double xs[] = {x(r.x0, r.y0), x(r.x1, r.y0), x(r.x0, r.y1), x(r.x1, r.y1)};
    double ys[] = {y(r.x0, r.y0), y(r.x1, r.y0), y(r.x0, r.y1), y(r.x1, r.y1)};
    return {*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
            *std::max_element(ys, ys + 4)};
}

SheetSize sheetSize(SheetLayout layout) {
    switch (layout) {
        case SheetLayout::Dual: return {595, 842, 2};
        case SheetLayout::Quad: return {842, 595, 4};
        case SheetLayout::Six: return {595, 842, 6};
        case SheetLayout::Eight: return {595, 842, 8};
        case SheetLayout::Single: break;
    }
    return {595, 842, 1};
}

Rect cellRect(SheetLayout layout, int index) {
    switch (layout) {
        case SheetLayout::Dual: {
            double top = index == 0 ? 421 : 0;
            return {0, top, 595, top + 421};
        }
        case SheetLayout::Quad: {
            double left = index % 2 == 0 ? 0 : 421;
            double bottom = index < 2 ? 297.5 : 0;
            return {left, bottom, left + 421, bottom + 297.5};
        }
        case SheetLayout::Six:
        case SheetLayout::Eight: {
            // Two columns, rows from the top down.
            int rows = layout == SheetLayout::Six ? 3 : 4;
            double cellH = 842.0 / rows;
            double left = index % 2 == 0 ? 0 : 297.5;
            double top = 842 - (index / 2) * cellH;
            return {left, top - cellH, left + 297.5, top};
        }
        case SheetLayout::Single: break;
    }
    return {0, 0, 595, 842};
}

Matrix placeInCell(SheetLayout layout, int cell, double w, double h) {
    Rect inner = cellRect(layout, cell);
    inner = {inner.x0 + kCellMargin, inner.y0 + kCellMargin, inner.x1 - kCellMargin, inner.y1 - kCellMargin};
    double iw = inner.width();
    double ih = inner.height();

    double scale = 1;
    bool rotate = false;
    if (w > iw || h > ih) {
        bool orientationDiffers = (w > h && iw < ih) || (w < h && iw > ih);
        rotate = layout != SheetLayout::Single && orientationDiffers;
        scale = rotate ? std::min({1.0, iw / h, ih / w}) : std::min(iw / w, ih / h);
    }
    double drawnW = scale * (rotate ? h : w);
    double drawnH = scale * (rotate ? w : h);
    double left = inner.x0 + (iw - drawnW) / 2;
    double bottom = inner.y0 + (ih - drawnH) / 2;
    // Turning counter-clockwise sends the page to x in [-h, 0]; the
    // translation brings its lower-left corner to (left, bottom).
    if (rotate) return {0, scale, -scale, 0, left + drawnW, bottom};
    return {scale, 0, 0, scale, left, bottom};
}

int normalizedRotation(long long rotate) {
    if (rotate % 90 != 0) return 0;
    return static_cast<int>(((rotate % 360) + 360) % 360);
}

Matrix rotationMatrix(int rotation, double tw, double th) {
    switch (rotation) {
        case 90: return {0, -1, 1, 0, 0, th};
        case 180: return {-1, 0, 0, -1, tw, th};
        case 270: return {0, 1, -1, 0, tw, 0};
        default: return {};
    }
}

void viewerSize(const Rect& box, int rotation, double& tw, double& th) {
    bool turned = rotation == 90 || rotation == 270;
    tw = turned ? box.height() : box.width();
    th = turned ? box.width() : box.height();
}

Matrix viewerMatrix(const Rect& box, int rotation) {
    double tw = 0;
    double th = 0;
    viewerSize(box, rotation, tw, th);
    return then(translation(-box.x0, -box.y0), rotationMatrix(rotation, tw, th));
}

bool contentScaleApplies(double s) { return s > 0 && s < 1; }

Matrix contentScaleMatrix(double s, double w, double h) { return {s, 0, 0, s, (w - s * w) / 2, (h - s * h) / 2}; }

std::vector<DividerLine> dividerLines(SheetLayout layout, double w, double h) {
    if (layout == SheetLayout::Single || w <= 0 || h <= 0) return {};
    if (layout == SheetLayout::Six || layout == SheetLayout::Eight) {
        // Between the rows, top down, then between the columns.
        int rows = layout == SheetLayout::Six ? 3 : 4;
        std::vector<DividerLine> lines;
        for (int row = 1; row < rows; ++row) lines.push_back({0, h - h * row / rows, w, h - h * row / rows});
        lines.push_back({w / 2, 0, w / 2, h});
        return lines;
    }
    std::vector<DividerLine> lines{{0, h / 2, w, h / 2}};
    if (layout == SheetLayout::Quad) lines.push_back({w / 2, 0, w / 2, h});
    return lines;
}

std::vector<PagePlacement> planPlacements(SheetLayout layout, double contentScale, const std::vector<PageShape>& pages) {
    const int cells = sheetSize(layout).cells;
    std::vector<PagePlacement> placements;
    placements.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        PagePlacement p;
        p.sheet = static_cast<int>(i / cells);
        p.cell = static_cast<int>(i % cells);
        double tw = 0;
        double th = 0;
        viewerSize(Rect{0, 0, pages[i].width, pages[i].height}, normalizedRotation(pages[i].rotate), tw, th);
        if (tw > 0 && th > 0) {
            Matrix place = placeInCell(layout, p.cell, tw, th);
            Rect page{0, 0, tw, th};
            p.placed = true;
            p.box = transformed(page, place);
            p.turned = place.a == 0;
            p.scale = p.turned ? place.b : place.a;
            p.content = contentScaleApplies(contentScale)
                            ? transformed(page, then(contentScaleMatrix(contentScale, tw, th), place))
                            : p.box;
        }
        placements.push_back(p);
    }
    return placements;
}

SheetPlan planRuns(double contentScale, const std::vector<PlannedRun>& runs) {
    SheetPlan plan;
    for (const auto& run : runs) {
        int first = static_cast<int>(plan.sheets.size());
        for (auto p : planPlacements(run.layout, contentScale, run.pages)) {
            p.sheet += first;
            plan.placements.push_back(p);
        }
        std::size_t cells = static_cast<std::size_t>(sheetSize(run.layout).cells);
        plan.sheets.insert(plan.sheets.end(), (run.pages.size() + cells - 1) / cells, run.layout);
    }
    return plan;
}

}  // namespace xh::compose
