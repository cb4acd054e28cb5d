#pragma once
// The table lines of the reimbursement summary: one per invoice in print
// order, or, grouped by expense category (按费用类别汇总), each category's
// invoices followed by its subtotal, the categories in their usual order
// (交通, 住宿, 餐饮, 办公, 通讯, 其他).
#include <cstddef>
#include <string>
#include <vector>

#include "compose/summary_sheet.h"

namespace xh::compose {

struct SummaryLine {
    const SummaryRow* row = nullptr;  // an invoice's line; null on a subtotal
    std::size_t number = 0;           // 序号 of an invoice's line, from 1
    std::string label;                // a subtotal's: "交通 小计（2 张）"
    SummaryTotals totals;             // a subtotal's sums
};

// The category a row is grouped under: its own, 其他 when it has none.
std::string summaryCategoryOf(const SummaryRow& row);

// The lines of `rows` (which must outlive them); grouped when `byCategory`.
std::vector<SummaryLine> summaryLines(const std::vector<SummaryRow>& rows, bool byCategory);

// Subtotal lines grouping adds: one per category the rows hold.
std::size_t summaryGroupCount(const std::vector<SummaryRow>& rows);

}  // namespace xh::compose
