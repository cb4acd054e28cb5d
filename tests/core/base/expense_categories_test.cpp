// 费用类别 from the kind and the first item's tax class, the toll code rule,
// and a toll told apart from a plain invoice once its item is read.
#include <gtest/gtest.h>

#include "base/expense_categories.h"
#include "base/invoice_record.h"

namespace xh {
namespace {

using C = ExpenseCategory;
using K = InvoiceKind;

TEST(ExpenseCategories, FromTheKindAndTheItemsTaxClass) {
    struct Case {
        K kind;
        const char* item;
        C category;
    } cases[] = {
        {K::DigitalNormal, "*餐饮服务*餐费", C::Meals},
        {K::VatNormal, "*住宿服务*住宿费", C::Lodging},
        {K::DigitalNormal, "*运输服务*客运服务费", C::Transport},
        {K::VatNormal, "*经营租赁*通行费", C::Transport},
        {K::DigitalSpecial, "*经营租赁*房屋租赁费", C::Other},  // leasing, not a toll
        {K::DigitalNormal, "*电信服务*基础电信服务", C::Telecom},
        {K::VatSpecial, "*纸制品*A4复印纸", C::Office},
        {K::VatNormal, "*文具*中性笔", C::Office},
        {K::DigitalNormal, "*汽油*92号车用汽油(VIB)", C::Transport},
        {K::DigitalNormal, "＊餐饮服务＊餐费", C::Meals},  // full-width asterisks
        {K::DigitalNormal, " *住宿服务*房费", C::Lodging},
        {K::DigitalNormal, "*信息技术服务*技术服务费", C::Other},
        {K::DigitalNormal, "餐饮服务", C::Other},  // no class: nothing to go by
        {K::DigitalNormal, "*餐饮服务", C::Other},
        {K::DigitalNormal, "", C::Other},
        // Tickets and tolls are travel whatever item they name.
        {K::Railway, "", C::Transport},
        {K::Air, "*餐饮服务*机上餐食", C::Transport},
        {K::Toll, "", C::Transport},
        {K::Vehicle, "*机动车*轿车", C::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expenseCategoryOf(c.kind, c.item), c.category) << c.item;
    }
    EXPECT_EQ(taxClassOf("*运输服务*客运服务费"), "运输服务");
    EXPECT_EQ(expenseCategoryLabel(C::Transport), "交通");
    EXPECT_EQ(expenseCategoryLabel(C::Telecom), "通讯");
}

TEST(ExpenseCategories, TollCodesFollowTheCodingRule) {
    struct Case {
        const char* code;
        bool toll;
    } cases[] = {
        {"042001700112", true},   {" 032001900112 ", true}, {"044031900111", false},  // 11: an ordinary e-invoice
        {"142001700112", false},  {"04200170011", false},   {"0420017001120", false},
        {"04200A700112", false},  {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTollInvoiceCode(c.code), c.toll) << c.code;
}

TEST(ExpenseCategories, ATollIsMarkedByItsCodeOrItsItem) {
    struct Case {
        const char* name;
        const char* type;
        const char* code;
        const char* item;
        K kind;
    } cases[] = {
        {"type 10, toll code", "10", "042001700112", "", K::Toll},
        {"type 10, toll item", "10", "044031900111", "*经营租赁*通行费", K::Toll},
        {"type 10, other item", "10", "044031900111", "*软件*授权费", K::VatNormal},
        {"数电 toll", "32", "", "*经营租赁*通行费", K::Toll},
        {"数电 special toll", "31", "", "*经营租赁*车辆通行费", K::Toll},
        {"数电 rent", "32", "", "*经营租赁*租车费", K::DigitalNormal},
        {"paper invoice with a toll-like code", "04", "042001700112", "", K::VatNormal},
        {"type 14 stays a toll", "14", "032001900112", "", K::Toll},
    };
    for (const auto& c : cases) {
        InvoiceRecord r;
        r.InvoiceType = c.type;
        r.InvoiceCode = c.code;
        r.ItemName = c.item;
        markToll(r);
        EXPECT_EQ(r.kind(), c.kind) << c.name;
        if (c.kind == K::Toll) EXPECT_EQ(r.expenseCategory(), C::Transport) << c.name;
    }
}

// The page gets the category and a toll's own fields; the kind marked from
// the item travels back through the JSON.
TEST(ExpenseCategories, TheRecordsJsonCarriesCategoryAndTollFields) {
    InvoiceRecord toll;
    toll.InvoiceType = "32";
    toll.InvoiceNumber = "24320000000012345678";
    toll.InvoiceDate = "2024-03-05";
    toll.ItemName = "*经营租赁*通行费";
    toll.Plate = "苏A12345";
    toll.VehicleType = "一型客车";
    toll.TravelDate = "2024-03-01";
    toll.TravelEndDate = "2024-03-02";
    markToll(toll);
    Json json = toJson(toll);
    EXPECT_EQ(json["invoiceKind"], "toll");
    EXPECT_EQ(json["expenseCategory"], "交通");
    EXPECT_EQ(json["plate"], "苏A12345");
    EXPECT_EQ(json["vehicleType"], "一型客车");
    EXPECT_EQ(json["travelEndDate"], "2024-03-02");
    auto back = invoiceRecordFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind(), K::Toll);
    EXPECT_EQ(toJson(*back), json);

    InvoiceRecord meal;
    meal.InvoiceType = "32";
    meal.ItemName = "*餐饮服务*餐费";
    Json plain = toJson(meal);
    EXPECT_EQ(plain["expenseCategory"], "餐饮");
    EXPECT_FALSE(plain.contains("plate"));  // only when known
    EXPECT_FALSE(toJson(InvoiceRecord::failure("识别失败")).contains("expenseCategory"));
}

}  // namespace
}  // namespace xh
