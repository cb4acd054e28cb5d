#pragma once
// Laying a batch out by kind: invoices, railway tickets, air itineraries,
// photos and the rest each start on a new sheet, in that order, each group
// with a layout of its own, the files of a group in queue order.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/invoice_types.h"
#include "compose/layout.h"

namespace xh {

enum class KindGroup {
    Invoices,  // VAT, 数电, toll and vehicle invoices
    Railway,   // railway e-tickets
    Air,       // air itineraries
    Photos,    // image files
    Other,     // other kinds and files nothing was recognised in
};
inline constexpr std::size_t kKindGroupCount = 5;

// "invoices", "railway", "air", "photos", "other": the names the page, the
// command line and the worker protocol use.
const char* kindGroupName(KindGroup group);
// The group of one of those names; nothing for any other text.
std::optional<KindGroup> parseKindGroup(std::string_view text);
// The group of a file: an image file is a photo whatever it shows; a PDF or
// OFD goes by its recognised kind (Other when nothing was recognised).
KindGroup kindGroupOf(InvoiceKind kind, bool imageFile);

// The layout of each group. Invoices two a sheet, the small tickets four,
// photos and the rest one.
struct KindLayouts {
    std::array<LayoutMode, kKindGroupCount> byGroup{LayoutMode::Dual, LayoutMode::Quad, LayoutMode::Quad,
                                                    LayoutMode::Single, LayoutMode::Single};
    LayoutMode of(KindGroup group) const { return byGroup[static_cast<std::size_t>(group)]; }
    void set(KindGroup group, LayoutMode mode) { byGroup[static_cast<std::size_t>(group)] = mode; }
    bool operator==(const KindLayouts&) const = default;
};

// A stretch of the print order laid out with one layout from a new sheet on:
// positions [first, first + count) of the order.
struct LayoutRun {
    KindGroup group = KindGroup::Other;
    LayoutMode layout = LayoutMode::Single;
    std::size_t first = 0;
    std::size_t count = 0;
};

// The print order of items whose groups are `groups`: indices into `groups`,
// group by group in the fixed order, queue order within a group; and the
// runs of that order, one per group that has items.
struct GroupedOrder {
    std::vector<std::size_t> order;
    std::vector<LayoutRun> runs;
};
GroupedOrder groupedOrder(const std::vector<KindGroup>& groups, const KindLayouts& layouts);
// The order of a batch under one layout: as given, one run.
GroupedOrder plainOrder(std::size_t count, LayoutMode layout);

}  // namespace xh
