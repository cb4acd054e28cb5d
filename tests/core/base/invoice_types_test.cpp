#include <gtest/gtest.h>

#include "base/invoice_types.h"

namespace xh {
namespace {

TEST(InvoiceTypeTableTest, NamesClassesAndKinds) {
    struct Case {
        std::string code, name;
        bool special;
        InvoiceKind kind;
    } cases[] = {
        {"01", "增值税专用发票", true, InvoiceKind::VatSpecial},
        {"03", "机动车销售统一发票", true, InvoiceKind::Vehicle},
        {"04", "增值税普通发票", false, InvoiceKind::VatNormal},
        {"08", "增值税电子专用发票", true, InvoiceKind::VatSpecial},
        {"10", "增值税电子普通发票", false, InvoiceKind::VatNormal},
        {"11", "增值税普通发票(卷式)", false, InvoiceKind::VatNormal},
        {"14", "增值税电子普通发票(通行费)", false, InvoiceKind::Toll},
        {"15", "二手车销售统一发票", false, InvoiceKind::Vehicle},
        {"20", "增值税电子专用发票", true, InvoiceKind::VatSpecial},
        {"31", "电子发票(增值税专用发票)", true, InvoiceKind::DigitalSpecial},
        {"32", "电子发票(普通发票)", false, InvoiceKind::DigitalNormal},
        {"41", "通行费电子普通发票(卷式)", false, InvoiceKind::Toll},
        {"51", "电子发票(铁路电子客票)", false, InvoiceKind::Railway},
        {"61", "电子发票(航空运输电子客票行程单)", false, InvoiceKind::Air},
        {"83", "电子发票(机动车销售统一发票)", true, InvoiceKind::Vehicle},
        {"84", "电子发票(二手车销售统一发票)", false, InvoiceKind::Vehicle},
        {"81", "电子发票(增值税专用发票)", true, InvoiceKind::DigitalSpecial},
        {"82", "电子发票(普通发票)", false, InvoiceKind::DigitalNormal},
        {"59", "电子发票(通行费发票)", false, InvoiceKind::Toll},
        {"87", "纸质发票(机动车销售统一发票)", true, InvoiceKind::Vehicle},
        {"99", "99", false, InvoiceKind::Other},
        {"", "", false, InvoiceKind::Other},
        {" 01 ", "增值税专用发票", true, InvoiceKind::VatSpecial},
        {"1", "1", false, InvoiceKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoiceTypeName(c.code), c.name) << "code '" << c.code << "'";
        EXPECT_EQ(isSpecialInvoiceType(c.code), c.special) << "code '" << c.code << "'";
        EXPECT_EQ(invoiceClassLabel(c.code), c.special ? "专票" : "普票") << "code '" << c.code << "'";
        EXPECT_EQ(invoiceKindOf(c.code), c.kind) << "code '" << c.code << "'";
    }
}

TEST(InvoiceTypeTableTest, TitleGivesTheMostSpecificType) {
    struct Case {
        std::string text, code;
    } cases[] = {
        {"电子发票（铁路电子客票）\n发票号码：24119100000098765432", "51"},
        {"电子发票(航空运输电子客票行程单)", "61"},
        {"电 子 发 票 （ 增 值 税 专 用 发 票 ）", "31"},
        {"电子发票（普通发票）", "32"},
        {"增值税电子普通发票（通行费）", "14"},
        {"通行费电子普通发票", "14"},
        {"增值税电子专用发票", "08"},
        {"增值税电子普通发票", "10"},
        {"增值税普通发票（卷式）", "11"},
        {"货物运输业增值税专用发票", "02"},
        {"增值税专用发票", "01"},
        {"增值税普通发票", "04"},
        {"电子发票（机动车销售统一发票）", "83"},
        {"机动车销售统一发票", "03"},
        {"纸质发票（机动车销售统一发票）", "87"},
        {"电子发票（通行费发票）", "59"},
        {"购买方 销售方 合计", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(invoiceTypeFromTitle(c.text), c.code) << c.text;
}

TEST(InvoiceTypeTableTest, EveryKindHasItsWireNameAndLabel) {
    struct Case {
        InvoiceKind kind;
        std::string wire, label;
    } cases[] = {
        {InvoiceKind::VatSpecial, "vat-special", "增值税专票"}, {InvoiceKind::VatNormal, "vat-normal", "增值税普票"},
        {InvoiceKind::DigitalSpecial, "digital-special", "数电专票"},
        {InvoiceKind::DigitalNormal, "digital-normal", "数电普票"}, {InvoiceKind::Railway, "railway", "火车票"},
        {InvoiceKind::Air, "air", "机票"}, {InvoiceKind::Toll, "toll", "通行费"},
        {InvoiceKind::Vehicle, "vehicle", "机动车"}, {InvoiceKind::Other, "other", "其他"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoiceKindWireName(c.kind), c.wire);
        EXPECT_EQ(invoiceKindLabel(c.kind), c.label);
    }
}

}  // namespace
}  // namespace xh
