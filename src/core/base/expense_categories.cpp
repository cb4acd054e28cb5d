#include "base/expense_categories.h"

namespace xh {
namespace {

using C = ExpenseCategory;

// Short names of the 商品和服务税收分类编码 (the classification every VAT and
// 数电 invoice prints before an item's own name since 国家税务总局公告2017年第45号)
// and the category each one's expenses fall into. Names not listed are 其他.
struct ClassEntry {
    std::string_view shortName;
    ExpenseCategory category;
};
constexpr ClassEntry kClasses[] = {
    {"运输服务", C::Transport},       {"旅客运输服务", C::Transport}, {"陆路运输服务", C::Transport},
    {"水路运输服务", C::Transport},   {"航空运输服务", C::Transport}, {"汽油", C::Transport},
    {"柴油", C::Transport},           {"车用燃料", C::Transport},     {"天然气", C::Transport},
    {"住宿服务", C::Lodging},         {"餐饮服务", C::Meals},         {"办公用品", C::Office},
    {"纸制品", C::Office},            {"文具", C::Office},            {"印刷品", C::Office},
    {"计算机配套产品", C::Office},    {"计算机外部设备", C::Office},  {"办公设备", C::Office},
    {"电信服务", C::Telecom},         {"基础电信服务", C::Telecom},   {"增值电信服务", C::Telecom},
};

// The byte length of an asterisk at `pos`: "*" or the full-width "＊"; 0 for anything else.
std::size_t asteriskAt(std::string_view text, std::size_t pos) {
    if (pos < text.size() && text[pos] == '*') return 1;
    if (text.substr(pos, 3) == "\xEF\xBC\x8A") return 3;
    return 0;
}

}  // namespace

std::string_view expenseCategoryLabel(ExpenseCategory category) {
    switch (category) {
        case C::Transport: return "交通";
        case C::Lodging: return "住宿";
        case C::Meals: return "餐饮";
        case C::Office: return "办公";
        case C::Telecom: return "通讯";
        case C::Other: break;
    }
    return "其他";
}

std::string_view taxClassOf(std::string_view itemName) {
    std::size_t start = 0;
    while (start < itemName.size() && itemName[start] == ' ') ++start;
    const std::size_t open = asteriskAt(itemName, start);
    if (open == 0) return {};
    const std::size_t from = start + open;
    for (std::size_t pos = from; pos < itemName.size(); ++pos) {
        if (asteriskAt(itemName, pos) > 0) return itemName.substr(from, pos - from);
    }
    return {};
}

bool isTollItem(std::string_view itemName) {
    return taxClassOf(itemName) == "经营租赁" && itemName.find("通行费") != std::string_view::npos;
}

ExpenseCategory expenseCategoryOf(InvoiceKind kind, std::string_view itemName) {
    if (kind == InvoiceKind::Railway || kind == InvoiceKind::Air || kind == InvoiceKind::Toll) return C::Transport;
    if (isTollItem(itemName)) return C::Transport;
    const std::string_view shortName = taxClassOf(itemName);
    for (const ClassEntry& entry : kClasses) {
        if (entry.shortName == shortName) return entry.category;
    }
    return C::Other;
}

}  // namespace xh
