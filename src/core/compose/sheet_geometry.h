#pragma once
// The arithmetic of the printed sheet, in PDF points, free of any PDF library:
// sheet and cell sizes per layout, how one invoice page is fitted into a cell,
// and the transformations that turn and shrink page content.
#include <vector>

#include "compose/layout.h"

namespace xh::compose {

using SheetLayout = LayoutMode;

// An affine transformation in PDF order [a b c d e f]: the point (x, y) goes to
// (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
// The transformation that applies `first` and then `second`.
Matrix then(const Matrix& first, const Matrix& second);
Matrix inverse(const Matrix& m);
Matrix translation(double x, double y);

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};
// Lower-left and upper-right in order, whatever order the corners came in.
Rect normalized(const Rect& r);
// The smallest rectangle holding the transformed corners of r.
Rect transformed(const Rect& r, const Matrix& m);

struct SheetSize {
    double width;
    double height;
    int cells;  // invoice pages per sheet
};
SheetSize sheetSize(SheetLayout layout);

// Cell `index` (0-based, reading order: top row first, left to right).
Rect cellRect(SheetLayout layout, int index);

// Room an invoice may use inside every cell, on each side.
inline constexpr double kCellMargin = 10;

// Where a page of w × h points, drawn with its lower-left corner at the
// origin, goes in a cell: never enlarged, shrunk to fit with its aspect
// ratio kept, centred, and in every layout but "single" turned 90° counter-clockwise
// when it had to shrink and its orientation differs from the cell's.
Matrix placeInCell(SheetLayout layout, int cell, double w, double h);

// A /Rotate value as 0, 90, 180 or 270 (any multiple of 90 counts as its
// remainder; other values do not turn the page).
int normalizedRotation(long long rotate);

// Turns content of a w × h page (box at the origin) clockwise by `rotation`
// and moves it back into the turned box, whose size is tw × th (w and h
// swapped for 90 and 270). 90: [0 −1 1 0 0 th]; 180: [−1 0 0 −1 tw th];
// 270: [0 1 −1 0 tw 0]; otherwise identity.
Matrix rotationMatrix(int rotation, double tw, double th);

// The page as a viewer shows it: box corner moved to the origin, then turned
// by the page's rotation. The result covers [0, tw] × [0, th].
Matrix viewerMatrix(const Rect& box, int rotation);

// Size of the page as a viewer shows it (width and height swapped for 90/270).
void viewerSize(const Rect& box, int rotation, double& tw, double& th);

// Whether a content scale changes anything: only 0 < s < 1 does.
bool contentScaleApplies(double s);

// Shrinks content by s about the centre of a w × h box at the origin.
Matrix contentScaleMatrix(double s, double w, double h);

// A cutting guide from (x0, y0) to (x1, y1) on the sheet.
struct DividerLine {
    double x0, y0, x1, y1;
};
// The guides of a w × h sheet: the horizontal middle line, and for "quad"
// then the vertical one; for "six" and "eight" the lines between the rows,
// top down, then the vertical middle line; none for "single".
std::vector<DividerLine> dividerLines(SheetLayout layout, double w, double h);

// One invoice page as a viewer-independent shape: its box size as stored and
// its /Rotate value.
struct PageShape {
    double width = 0;
    double height = 0;
    long long rotate = 0;
};

// Where one page lands: on which sheet and in which cell, the rectangle the
// placed page covers on the sheet (its clip), whether it was turned 90°
// counter-clockwise to fit, the fit scale, and the rectangle its content
// covers once the content scale has shrunk it about the placed page's centre.
struct PagePlacement {
    int sheet = 0;
    int cell = 0;
    bool placed = false;  // false for a page without a size: its cell stays blank
    Rect box;
    bool turned = false;
    double scale = 1;
    Rect content;
};

// The same placements the composer makes for these pages, in order, without
// building any PDF.
std::vector<PagePlacement> planPlacements(SheetLayout layout, double contentScale, const std::vector<PageShape>& pages);

// Pages laid out from a new sheet on with a layout of their own (one group of
// a batch laid out by kind).
struct PlannedRun {
    SheetLayout layout = SheetLayout::Single;
    std::vector<PageShape> pages;
};
// Every sheet's layout in order, and the placements of the runs' pages one
// run after another, their sheet numbers counted across all runs.
struct SheetPlan {
    std::vector<SheetLayout> sheets;
    std::vector<PagePlacement> placements;
};
SheetPlan planRuns(double contentScale, const std::vector<PlannedRun>& runs);

}  // namespace xh::compose
