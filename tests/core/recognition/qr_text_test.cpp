#include <gtest/gtest.h>

#include <ostream>

#include "base/text.h"
#include "recognition/qr_text.h"

namespace xh {
namespace {

struct TextCase {
    const char* name;
    std::string text;
    // Expected record, or the expected error when `error` is set.
    QRMeta want;
    std::string error;
};

// The case's name in the test's listing, not the struct's bytes (pointers
// among them, different in every build).
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

QRMeta meta(std::string type, std::string code, std::string number, double amount, std::string date,
            std::string check, InvoiceKind kind) {
    QRMeta m;
    m.InvoiceType = std::move(type);
    m.InvoiceCode = std::move(code);
    m.InvoiceNumber = std::move(number);
    m.InvoiceAmount = amount;
    m.InvoiceDate = std::move(date);
    m.InvoiceCheckCode = std::move(check);
    m.KindOverride = kind;
    // Which amount the QR gives follows from the layout: 数电 documents state
    // 价税合计, old-style ones (with a code) 金额 before tax.
    if (m.InvoiceCode.empty()) {
        m.TotalAmount = amount;
    } else {
        m.AmountExclTax = amount;
    }
    return m;
}

// The railway pilot's QR states the amount before tax, without a code.
QRMeta pilot(QRMeta m) {
    m.AmountExclTax = m.TotalAmount;
    m.TotalAmount.reset();
    return m;
}

class ParseInvoiceQRTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseInvoiceQRTextTest, GivesTheCheckedFieldsOrTheReason) {
    const auto& c = GetParam();
    auto result = parseInvoiceQRText(c.text);
    if (!c.error.empty()) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->InvoiceType, c.want.InvoiceType);
    EXPECT_EQ(result->InvoiceCode, c.want.InvoiceCode);
    EXPECT_EQ(result->InvoiceNumber, c.want.InvoiceNumber);
    EXPECT_EQ(result->InvoiceAmount, c.want.InvoiceAmount);
    EXPECT_EQ(result->AmountExclTax, c.want.AmountExclTax);
    EXPECT_EQ(result->TotalAmount, c.want.TotalAmount);
    EXPECT_EQ(result->InvoiceDate, c.want.InvoiceDate);
    EXPECT_EQ(result->InvoiceCheckCode, c.want.InvoiceCheckCode);
    EXPECT_EQ(result->kind(), *c.want.KindOverride);
    EXPECT_EQ(result->QrRawText, trimUnicodeSpace(c.text));
    EXPECT_EQ(result->Source, "qr");
    EXPECT_EQ(result->Error, "");
}

const std::string kOldStyle = "01,10,012001800311,33207675,46.62,20190508,76939056883466677916,E1F2";
const std::string kRailway = "01,10,22119100000012345678,166.05,20220317,b2b2";

INSTANTIATE_TEST_SUITE_P(
    Layouts, ParseInvoiceQRTextTest,
    ::testing::Values(
        TextCase{"OldStyleVat", kOldStyle,
                 meta("10", "012001800311", "33207675", 46.62, "2019-05-08", "76939056883466677916", InvoiceKind::VatNormal)},
        TextCase{"OldStyleTrailingComma", kOldStyle + ",",
                 meta("10", "012001800311", "33207675", 46.62, "2019-05-08", "76939056883466677916", InvoiceKind::VatNormal)},
        TextCase{"OldStyleSixFieldsNoCheckCode", "01,04,3200191130,01234567,57,20200101",
                 meta("04", "3200191130", "01234567", 57, "2020-01-01", "", InvoiceKind::VatNormal)},
        TextCase{"OldSpecialEmptyCheckCode", "01,01,3200191130,01234567,1000.00,20200229,,A1B2",
                 meta("01", "3200191130", "01234567", 1000, "2020-02-29", "", InvoiceKind::VatSpecial)},
        TextCase{"OldElectronicSpecialCode20", "01,20,044001900111,12345678,88.50,20210105,,C3D4",
                 meta("20", "044001900111", "12345678", 88.5, "2021-01-05", "", InvoiceKind::VatSpecial)},
        TextCase{"TollCode14", "01,14,044001900211,12345678,19.42,20210105,12345678901234567890,C3D4",
                 meta("14", "044001900211", "12345678", 19.42, "2021-01-05", "12345678901234567890", InvoiceKind::Toll)},
        TextCase{"DigitalBlankFieldsAsSpaces", "01,31, ,23512000000012345678,2150.63,20230130, ,F366",
                 meta("31", "", "23512000000012345678", 2150.63, "2023-01-30", "", InvoiceKind::DigitalSpecial)},
        TextCase{"DigitalNormalTrailingComma", "01,32,,24442000000123456789,124.8,20240415,,0A1B,",
                 meta("32", "", "24442000000123456789", 124.8, "2024-04-15", "", InvoiceKind::DigitalNormal)},
        TextCase{"DigitalRailway51", "01,51,,24119100000098765432,354.00,20241203,,9F9F",
                 meta("51", "", "24119100000098765432", 354, "2024-12-03", "", InvoiceKind::Railway)},
        TextCase{"DigitalAir61", "01,61,,24310000000055556666,1280.00,20241120,,ABCD",
                 meta("61", "", "24310000000055556666", 1280, "2024-11-20", "", InvoiceKind::Air)},
        TextCase{"UnknownTypeKeepsCodeKindOther", "01,99,,24310000000055556666,10,20241120,,ABCD",
                 meta("99", "", "24310000000055556666", 10, "2024-11-20", "", InvoiceKind::Other)},
        // The pilot railway e-ticket: six fields, no code, a short hex check.
        TextCase{"RailwayPilot", kRailway,
                 pilot(meta("51", "", "22119100000012345678", 166.05, "2022-03-17", "", InvoiceKind::Railway))},
        TextCase{"SpacesAroundFieldsAndText", "  01, 32 , ,24442000000123456789 ,\t124.80 , 20240415 , ,0A1B \n",
                 meta("32", "", "24442000000123456789", 124.8, "2024-04-15", "", InvoiceKind::DigitalNormal)},
        TextCase{"MinusAmountKept", "01,32,,24442000000123456789,-50.00,20240415,,0A1B",
                 meta("32", "", "24442000000123456789", -50, "2024-04-15", "", InvoiceKind::DigitalNormal)},
        TextCase{"FiveFields", "01,10,0123456789,12345678,100.50", {}, "发票二维码字段数量不足，需要至少6个字段，当前5个"},
        TextCase{"OneField", "hello", {}, "发票二维码字段数量不足，需要至少6个字段，当前1个"},
        TextCase{"Empty", "", {}, "二维码文本为空"},
        TextCase{"OnlySpaces", " \t\n\u3000 ", {}, "二维码文本为空"},
        TextCase{"WebAddress", "https://example.com/a,b,c,d,e,f", {}, "不是发票二维码: 首个字段“https://example.com/a”不是版本号"},
        TextCase{"TypeNotTwoDigits", "01,A1,,24442000000123456789,1,20240415,,0A1B", {},
                 "不是发票二维码: 发票种类代码“A1”不是两位数字"},
        TextCase{"RailwayDateNotADate", "01,10,22119100000012345678,166.05,b2b2x,b2b2", {},
                 "不是发票二维码: 开票日期“b2b2x”不是有效日期"},
        TextCase{"RailwayCheckNotHex", "01,10,22119100000012345678,166.05,20220317,xyz!", {},
                 "不是发票二维码: 校验字段“xyz!”不是十六进制"},
        TextCase{"AmountWithLetters", "01,10,0123456789,12345678,12.5元,20250616", {},
                 "不是发票二维码: 金额“12.5元”不是数字"},
        TextCase{"AmountExponent", "01,10,0123456789,12345678,1.5e2,20250616", {},
                 "不是发票二维码: 金额“1.5e2”不是数字"},
        TextCase{"AmountNaN", "01,10,0123456789,12345678,NaN,20250616", {}, "不是发票二维码: 金额“NaN”不是数字"},
        TextCase{"AmountEmpty", "01,10,0123456789,12345678,,20250616", {}, "不是发票二维码: 金额“”不是数字"},
        TextCase{"SevenDigitNumber", "01,10,0123456789,1234567,1.00,20250616", {},
                 "不是发票二维码: 发票号码“1234567”应为8位或20位数字"},
        TextCase{"NineDigitCode", "01,10,012345678,12345678,1.00,20250616", {},
                 "不是发票二维码: 发票代码“012345678”应为10位或12位数字"},
        TextCase{"EightDigitNumberWithoutCode", "01,10,,12345678,1.00,20250616", {},
                 "不是发票二维码: 8位发票号码缺少发票代码"},
        TextCase{"DateFebruary30", "01,10,0123456789,12345678,1.00,20250230", {},
                 "不是发票二维码: 开票日期“20250230”不是有效日期"},
        TextCase{"DateWithHyphens", "01,10,0123456789,12345678,1.00,2025-06-16", {},
                 "不是发票二维码: 开票日期“2025-06-16”不是有效日期"},
        TextCase{"FirstFieldThenFiveEmpty", "01,,,,,", {}, "不是发票二维码: 发票种类代码“”不是两位数字"},
        // The positional reading of a railway ticket put "166.05" into the
        // number and "b2b2" into the date; as an old layout it is refused.
        TextCase{"RailwayWithExtraFieldIsNoLayout", kRailway + ",00", {},
                 "不是发票二维码: 发票代码“22119100000012345678”应为10位或12位数字"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeQRDateTest, SplitsExactlyEightCharactersWithoutHyphen) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"20250616", "2025-06-16"},   {" 20250616 ", "2025-06-16"}, {"2025-6-16", "2025-6-16"},
        {"2025061", "2025061"},       {"202506160", "202506160"},   {"", ""},
        {"abcdefgh", "abcd-ef-gh"},   {"1234567-", "1234567-"},
        // Characters, not bytes: eight full-width digits are split too.
        {"２０２５０６１６", "２０２５-０６-１６"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeQRDate(c.in), c.out) << c.in;
}

TEST(QRMetaJsonTest, KeysInOrderKindAndClassOnSuccessErrorOnlyOnFailure) {
    auto ok = parseInvoiceQRText(kOldStyle);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(toJson(*ok).dump(),
              R"({"invoiceType":"10","invoiceCode":"012001800311","invoiceNumber":"33207675","invoiceDate":"2019-05-08",)"
              R"("invoiceAmount":46.62,"invoiceCheckCode":"76939056883466677916","qrRawText":")" + kOldStyle +
                  R"(","invoiceKind":"vat-normal","invoiceKindName":"增值税普票","invoiceTypeName":"增值税电子普通发票",)"
                  R"("invoiceClass":"普票","expenseCategory":"其他","amountExclTax":46.62,"source":"qr"})");
    auto railway = parseInvoiceQRText(kRailway);
    ASSERT_TRUE(railway.ok());
    Json ticket = toJson(*railway);
    EXPECT_EQ(ticket["invoiceKind"], "railway");
    EXPECT_EQ(ticket["invoiceKindName"], "火车票");
    EXPECT_EQ(ticket["invoiceTypeName"], "电子发票(铁路电子客票)");
    // The record survives the trip through the worker protocol's JSON.
    auto back = invoiceRecordFromJson(ticket);
    ASSERT_TRUE(back);
    EXPECT_EQ(toJson(*back), ticket);

    Json failed = toJson(QRMeta::failure("二维码文本为空"));
    EXPECT_EQ(failed["error"], "二维码文本为空");
    EXPECT_EQ(failed["invoiceAmount"], 0);
    EXPECT_FALSE(failed.contains("source"));
    EXPECT_FALSE(failed.contains("invoiceKind"));
    EXPECT_EQ(failed.size(), 8u);
}

}  // namespace
}  // namespace xh
