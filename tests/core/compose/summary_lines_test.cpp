// 按费用类别汇总: the summary's rows grouped by category in the usual order,
// each group closed by its subtotal, on the drawn sheet as in the plan.
#include <gtest/gtest.h>

#include <algorithm>

#include "compose/summary_lines.h"
#include "core/compose/compose_support.h"
#include "core/ofd/rendered_pdf.h"

namespace xh::test {
namespace {

using compose::SummaryRow;

SummaryRow row(std::string number, std::string category, std::optional<double> excl, std::optional<double> tax,
               std::optional<double> total) {
    SummaryRow r{"数电普票", std::move(number), "2026-01-02", "某公司", excl, tax, total};
    r.category = std::move(category);
    return r;
}

std::vector<SummaryRow> mixedRows() {
    return {
        row("A1", "餐饮", 94.34, 5.66, 100.00),  row("A2", "交通", 9.71, 0.29, 10.00),
        row("A3", "", std::nullopt, std::nullopt, std::nullopt),  // no category: 其他
        row("A4", "餐饮", 47.17, 2.83, 50.00),   row("A5", "交通", std::nullopt, std::nullopt, 181.00),
    };
}

TEST(SummaryLines, GroupedByCategoryWithSubtotals) {
    const auto rows = mixedRows();
    const auto lines = compose::summaryLines(rows, true);
    // 交通: A2 A5 小计; 餐饮: A1 A4 小计; 其他: A3 小计. Numbered as listed.
    ASSERT_EQ(lines.size(), 8u);
    const char* order[] = {"A2", "A5", nullptr, "A1", "A4", nullptr, "A3", nullptr};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (order[i]) {
            ASSERT_NE(lines[i].row, nullptr) << i;
            EXPECT_EQ(lines[i].row->number, order[i]);
        } else {
            EXPECT_EQ(lines[i].row, nullptr) << i;
        }
    }
    EXPECT_EQ(lines[0].number, 1u);
    EXPECT_EQ(lines[3].number, 3u);
    EXPECT_EQ(lines[6].number, 5u);
    EXPECT_EQ(lines[2].label, "交通 小计（2 张）");
    EXPECT_EQ(lines[2].totals.totalAmountCents, 19100);
    EXPECT_EQ(lines[2].totals.amountExclTaxCents, 971);  // an unknown 金额 counts in no sum
    EXPECT_EQ(lines[5].label, "餐饮 小计（2 张）");
    EXPECT_EQ(lines[5].totals.taxAmountCents, 849);
    EXPECT_EQ(lines[7].label, "其他 小计（1 张）");
    EXPECT_EQ(lines[7].totals.rowsWithoutTotal, 1u);
    EXPECT_EQ(compose::summaryGroupCount(rows), 3u);

    // Ungrouped: print order, no subtotals.
    const auto plain = compose::summaryLines(rows, false);
    ASSERT_EQ(plain.size(), rows.size());
    EXPECT_EQ(plain[2].row, &rows[2]);
    EXPECT_EQ(plain[4].number, 5u);
}

// The category travels with the row to the worker and back.
TEST(SummaryLines, TheCategoryTravelsWithTheRow) {
    Json record = {{"invoiceNumber", "1"}, {"expenseCategory", "住宿"}, {"totalAmount", 300.0}};
    SummaryRow r = compose::summaryRowFromJson(record);
    EXPECT_EQ(r.category, "住宿");
    EXPECT_EQ(compose::summaryRowFromJson(compose::summaryRowToJson(r)).category, "住宿");
}

TEST(SummaryLines, TheGroupedSheetShowsTheSubtotalsInTheGroupedOrder) {
    if (!popplerAvailable()) GTEST_SKIP() << "poppler-utils is not installed";
    const auto rows = mixedRows();
    auto pdf = compose::renderSummaryPdf(rows, localTime(2026, 1, 3, 9, 5, 7), true);
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    RenderedPdf rendered(*pdf);
    ASSERT_EQ(rendered.pages().size(), 1u);
    std::string text = rendered.pages()[0].text();
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    for (const char* expected : {"交通小计（2张）", "191.00", "餐饮小计（2张）", "150.00", "其他小计（1张）",
                                 "合计（1张价税合计不详，未计入）", "341.00", "（小写）¥341.00"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
    // The invoices' rows in the grouped order (the text layer keeps one face's text in drawing order).
    const char* rowsInOrder[] = {"A2", "A5", "A1", "A4", "A3"};
    for (std::size_t i = 1; i < std::size(rowsInOrder); ++i) {
        EXPECT_LT(text.find(rowsInOrder[i - 1]), text.find(rowsInOrder[i])) << rowsInOrder[i];
    }
}

// Subtotal lines take table rows: a grouped list spills onto a second sheet sooner.
TEST(SummaryLines, SubtotalsCountTowardsTheSheets) {
    std::vector<SummaryRow> rows;
    for (std::size_t i = 0; i < compose::kSummaryRowsPerSheet; ++i) {
        rows.push_back(row("N" + std::to_string(i), i % 2 ? "交通" : "餐饮", 1.0, 0.0, 1.0));
    }
    EXPECT_EQ(compose::summarySheetCount(compose::summaryLines(rows, false).size()), 1u);
    EXPECT_EQ(compose::summarySheetCount(compose::summaryLines(rows, true).size()), 2u);
}

}  // namespace
}  // namespace xh::test
