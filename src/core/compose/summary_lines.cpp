#include "compose/summary_lines.h"

#include <algorithm>

#include "base/expense_categories.h"

namespace xh::compose {
namespace {

// The categories in their usual order, then any other name a row carries.
std::vector<std::string> categoriesOf(const std::vector<SummaryRow>& rows) {
    std::vector<std::string> order;
    for (ExpenseCategory c : kExpenseCategories) order.emplace_back(expenseCategoryLabel(c));
    for (const SummaryRow& row : rows) {
        std::string category = summaryCategoryOf(row);
        if (std::find(order.begin(), order.end(), category) == order.end()) order.push_back(category);
    }
    return order;
}

}  // namespace

std::string summaryCategoryOf(const SummaryRow& row) {
    return row.category.empty() ? std::string(expenseCategoryLabel(ExpenseCategory::Other)) : row.category;
}

std::vector<SummaryLine> summaryLines(const std::vector<SummaryRow>& rows, bool byCategory) {
    std::vector<SummaryLine> lines;
    if (!byCategory) {
        for (std::size_t i = 0; i < rows.size(); ++i) lines.push_back({&rows[i], i + 1, {}, {}});
        return lines;
    }
    std::size_t number = 0;
    for (const std::string& category : categoriesOf(rows)) {
        std::vector<SummaryRow> members;
        for (const SummaryRow& row : rows) {
            if (summaryCategoryOf(row) != category) continue;
            lines.push_back({&row, ++number, {}, {}});
            members.push_back(row);
        }
        if (members.empty()) continue;
        SummaryLine subtotal;
        subtotal.label = category + " 小计（" + std::to_string(members.size()) + " 张）";
        subtotal.totals = summaryTotals(members);
        lines.push_back(std::move(subtotal));
    }
    return lines;
}

std::size_t summaryGroupCount(const std::vector<SummaryRow>& rows) {
    std::size_t groups = 0;
    for (const std::string& category : categoriesOf(rows)) {
        for (const SummaryRow& row : rows) {
            if (summaryCategoryOf(row) == category) {
                ++groups;
                break;
            }
        }
    }
    return groups;
}

}  // namespace xh::compose
