#pragma once
// The reimbursement summary (报销汇总表): A4 sheets listing the composed
// invoices in print order with their totals, the total in capital numerals
// and lines for the claimant's and the reviewer's signatures. They are drawn
// with QPainter on QPdfWriter, so their text stays text with the CJK fonts
// embedded as subsets, and go before the invoice sheets of the composed PDF.
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/signature_report.h"

namespace xh::compose {

// One invoice of the summary, as far as its recognition read it; an empty
// text shows as an empty cell, an unknown amount as "—".
struct SummaryRow {
    std::string kind;    // 种类: the kind's name (增值税专票, 火车票, ...)
    std::string number;  // 发票号码
    std::string date;    // 开票日期
    std::string seller;  // 销售方
    std::optional<double> amountExclTax;  // 金额
    std::optional<double> taxAmount;      // 税额
    std::optional<double> totalAmount;    // 价税合计 (a ticket's fare); else the stated amount
    std::string category;                 // 费用类别 (交通, 住宿, ...), for 按费用类别汇总
    std::optional<SignatureStatus> signature;  // 签名: the file's verdict, when it was checked
};

// A row from the fields of a recognition record as the page keeps them:
// "invoiceKindName", "invoiceNumber", "invoiceDate", "sellerName",
// "amountExclTax", "taxAmount", and "totalAmount" or, without one,
// "invoiceAmount"; "expenseCategory"; "signature" as the record has it ({"status": ...}). A field that is missing, null or of another type is
// unknown; amounts must be finite numbers.
SummaryRow summaryRowFromJson(const Json& fields);
// The same field names, unknown ones left out: what the worker protocol carries.
Json summaryRowToJson(const SummaryRow& row);

struct SummaryTotals {
    long long amountExclTaxCents = 0;
    long long taxAmountCents = 0;
    long long totalAmountCents = 0;
    // Rows whose 价税合计 is unknown: they count in no total.
    std::size_t rowsWithoutTotal = 0;
};
// Sums in cents (each amount rounded to the cent first, so that the sum is
// the sum of the amounts shown).
SummaryTotals summaryTotals(const std::vector<SummaryRow>& rows);

// An amount in Chinese capital numerals as written on a cheque or an invoice's
// 价税合计（大写）: 壹仟贰佰叁拾肆元伍角陆分, 壹拾元零壹分, 零元整, and "负" before a
// negative (red-letter) amount.
std::string capitalAmount(long long cents);
// "1,234,567.89", "-12.30".
std::string amountText(long long cents);
long long toCents(double amount);

// Table lines on each summary sheet; the last sheet also holds the totals and the
// signature lines.
inline constexpr std::size_t kSummaryRowsPerSheet = 25;
// Sheets the summary of `rows` table lines takes (one at least): one per
// invoice, and grouped by category one more per category (summary_lines.h).
std::size_t summarySheetCount(std::size_t rows);

// The summary as a PDF of A4 portrait pages, dated `when`; with
// `byCategory` the rows are grouped by expense category, each group closed
// by its subtotal.
// Needs a QGuiApplication (fonts); fails with "生成报销汇总表失败: <cause>".
Result<std::string> renderSummaryPdf(const std::vector<SummaryRow>& rows, const std::tm& when,
                                     bool byCategory = false);

}  // namespace xh::compose
