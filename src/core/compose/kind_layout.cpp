#include "compose/kind_layout.h"

namespace xh {

const char* kindGroupName(KindGroup group) {
    switch (group) {
        case KindGroup::Invoices: return "invoices";
        case KindGroup::Railway: return "railway";
        case KindGroup::Air: return "air";
        case KindGroup::Photos: return "photos";
        case KindGroup::Other: break;
    }
    return "other";
}

std::optional<KindGroup> parseKindGroup(std::string_view text) {
    for (std::size_t i = 0; i < kKindGroupCount; ++i) {
        auto group = static_cast<KindGroup>(i);
        if (text == kindGroupName(group)) return group;
    }
    return std::nullopt;
}

KindGroup kindGroupOf(InvoiceKind kind, bool imageFile) {
    if (imageFile) return KindGroup::Photos;
    switch (kind) {
        case InvoiceKind::VatSpecial:
        case InvoiceKind::VatNormal:
        case InvoiceKind::DigitalSpecial:
        case InvoiceKind::DigitalNormal:
        case InvoiceKind::Toll:
        case InvoiceKind::Vehicle: return KindGroup::Invoices;
        case InvoiceKind::Railway: return KindGroup::Railway;
        case InvoiceKind::Air: return KindGroup::Air;
        case InvoiceKind::Other: break;
    }
    return KindGroup::Other;
}

GroupedOrder groupedOrder(const std::vector<KindGroup>& groups, const KindLayouts& layouts) {
    GroupedOrder grouped;
    grouped.order.reserve(groups.size());
    for (std::size_t g = 0; g < kKindGroupCount; ++g) {
        auto group = static_cast<KindGroup>(g);
        LayoutRun run{group, layouts.of(group), grouped.order.size(), 0};
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (groups[i] == group) grouped.order.push_back(i);
        }
        run.count = grouped.order.size() - run.first;
        if (run.count > 0) grouped.runs.push_back(run);
    }
    return grouped;
}

GroupedOrder plainOrder(std::size_t count, LayoutMode layout) {
    GroupedOrder plain;
    plain.order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) plain.order.push_back(i);
    if (count > 0) plain.runs.push_back(LayoutRun{KindGroup::Other, layout, 0, count});
    return plain;
}

}  // namespace xh
