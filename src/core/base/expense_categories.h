#pragma once
// The one table of expense categories (费用类别) a reimbursement sorts an
// invoice into: 交通, 住宿, 餐饮, 办公, 通讯, 其他. The category follows from
// the document's kind (a railway ticket, an air itinerary and a toll are
// travel whatever they list) and else from the tax class the first item is
// printed with ("*餐饮服务*餐费": 餐饮服务). Every output that groups or shows
// a category (the page, the spreadsheet, the summary sheet, export names)
// gets it from here through the record.
#include <string_view>

#include "base/invoice_types.h"

namespace xh {

enum class ExpenseCategory { Transport, Lodging, Meals, Office, Telecom, Other };

// Every category in the order lists and summaries show them.
inline constexpr ExpenseCategory kExpenseCategories[] = {
    ExpenseCategory::Transport, ExpenseCategory::Lodging, ExpenseCategory::Meals,
    ExpenseCategory::Office,    ExpenseCategory::Telecom, ExpenseCategory::Other,
};

// "交通", "住宿", "餐饮", "办公", "通讯", "其他".
std::string_view expenseCategoryLabel(ExpenseCategory category);

// The tax class's short name an item is printed with, between its first two
// asterisks ("*运输服务*客运服务费" -> "运输服务"); empty without one.
// Full-width asterisks count as ASCII ones.
std::string_view taxClassOf(std::string_view itemName);

// Whether an item is a road toll: the class 经营租赁 with 通行费 in its name.
bool isTollItem(std::string_view itemName);

// The category of a document of `kind` whose first item is `itemName`.
ExpenseCategory expenseCategoryOf(InvoiceKind kind, std::string_view itemName);

}  // namespace xh
