#include <gtest/gtest.h>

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

QRMeta meta(std::string type, std::string code, std::string number, double amount, std::string date,
            std::string check, std::string raw) {
    QRMeta m;
    m.InvoiceType = std::move(type);
    m.InvoiceCode = std::move(code);
    m.InvoiceNumber = std::move(number);
    m.InvoiceAmount = amount;
    m.InvoiceDate = std::move(date);
    m.InvoiceCheckCode = std::move(check);
    m.QrRawText = std::move(raw);
    return m;
}

// The case's name for the test's listing, instead of the struct's bytes
// (pointers among them, different in every build).
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ParseInvoiceQRTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseInvoiceQRTextTest, GivesTheFieldsOrTheError) {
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
    EXPECT_EQ(result->InvoiceDate, c.want.InvoiceDate);
    EXPECT_EQ(result->InvoiceCheckCode, c.want.InvoiceCheckCode);
    EXPECT_EQ(result->QrRawText, c.want.QrRawText);
    EXPECT_EQ(result->Error, "");
}

const std::string kEight = "01,10,0123,4567,100.50,20250616,8899,AB";

INSTANTIATE_TEST_SUITE_P(
    Fields, ParseInvoiceQRTextTest,
    ::testing::Values(
        TextCase{"EightFields", kEight, meta("10", "0123", "4567", 100.5, "2025-06-16", "8899", kEight)},
        TextCase{"SixFieldsHaveNoCheckCode", "01,10,0123,4567,100.50,20250616",
                 meta("10", "0123", "4567", 100.5, "2025-06-16", "", "01,10,0123,4567,100.50,20250616")},
        TextCase{"SevenFields", "01,10,0123,4567,100.50,20250616,8899",
                 meta("10", "0123", "4567", 100.5, "2025-06-16", "8899", "01,10,0123,4567,100.50,20250616,8899")},
        TextCase{"FiveFields", "01,10,0123,4567,100.50", {}, "发票二维码字段数量不足，需要至少6个字段，当前5个"},
        TextCase{"OneField", "hello", {}, "发票二维码字段数量不足，需要至少6个字段，当前1个"},
        TextCase{"Empty", "", {}, "二维码文本为空"},
        TextCase{"OnlySpaces", " \t\n\u3000 ", {}, "二维码文本为空"},
        TextCase{"SpacesTrimmedPerFieldButKeptInside", "  01, 10 ,0123 , 4567,\t100.50 , 20250616 ,8899 ,AB \n",
                 meta("10", "0123", "4567", 100.5, "2025-06-16", "8899",
                      "01, 10 ,0123 , 4567,\t100.50 , 20250616 ,8899 ,AB")},
        // A real 数电 code: blank code and check fields written as spaces.
        TextCase{"BlankFieldsAsSpaces", "01,31, ,23512000000012345678,2150.63,20230130, ,F366",
                 meta("31", "", "23512000000012345678", 2150.63, "2023-01-30", "",
                      "01,31, ,23512000000012345678,2150.63,20230130, ,F366")},
        TextCase{"TrailingCommaMakesNineFields", "01,10,012001800311,33207675,46.62,20190508,76939056883466677916,E,",
                 meta("10", "012001800311", "33207675", 46.62, "2019-05-08", "76939056883466677916",
                      "01,10,012001800311,33207675,46.62,20190508,76939056883466677916,E,")},
        TextCase{"IdeographicAndNoBreakSpaces", "\u300001,04,c,n,5,20240101\u00a0",
                 meta("04", "c", "n", 5, "2024-01-01", "", "01,04,c,n,5,20240101")},
        TextCase{"FirstFieldThenFiveEmpty", "01,,,,,", meta("", "", "", 0, "", "", "01,,,,,")},
        TextCase{"AmountLetters", "01,10,c,n,abc,20250616", meta("10", "c", "n", 0, "2025-06-16", "", "01,10,c,n,abc,20250616")},
        TextCase{"AmountMinusKept", "01,10,c,n,-50.00,20250616", meta("10", "c", "n", -50, "2025-06-16", "", "01,10,c,n,-50.00,20250616")},
        TextCase{"AmountPlusSign", "01,10,c,n,+7.5,x", meta("10", "c", "n", 7.5, "x", "", "01,10,c,n,+7.5,x")},
        TextCase{"AmountExponent", "01,10,c,n,1.5e2,x", meta("10", "c", "n", 150, "x", "", "01,10,c,n,1.5e2,x")},
        TextCase{"AmountTrailingText", "01,10,c,n,12.5元,x", meta("10", "c", "n", 0, "x", "", "01,10,c,n,12.5元,x")},
        TextCase{"AmountDoubleSign", "01,10,c,n,+-3,x", meta("10", "c", "n", 0, "x", "", "01,10,c,n,+-3,x")},
        // Not finite: such a number cannot be sent as JSON, so it counts as unparseable.
        TextCase{"AmountNaN", "01,10,c,n,NaN,x", meta("10", "c", "n", 0, "x", "", "01,10,c,n,NaN,x")},
        TextCase{"AmountInf", "01,10,c,n,-Inf,x", meta("10", "c", "n", 0, "x", "", "01,10,c,n,-Inf,x")},
        TextCase{"AmountOverflow", "01,10,c,n,1e999,x", meta("10", "c", "n", 0, "x", "", "01,10,c,n,1e999,x")},
        TextCase{"DateWithHyphensKept", "01,10,c,n,1,2025-06-16", meta("10", "c", "n", 1, "2025-06-16", "", "01,10,c,n,1,2025-06-16")},
        TextCase{"SevenCharacterDateKept", "01,10,c,n,1,2025061", meta("10", "c", "n", 1, "2025061", "", "01,10,c,n,1,2025061")},
        TextCase{"EightLettersSplitToo", "01,10,c,n,1,abcdefgh", meta("10", "c", "n", 1, "abcd-ef-gh", "", "01,10,c,n,1,abcdefgh")}),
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

TEST(InvoiceTypeTest, NamesAndClasses) {
    struct Case {
        std::string code, name;
        bool special;
    } cases[] = {
        {"01", "增值税专用发票", true},
        {"03", "03", true},
        {"04", "增值税普通发票", false},
        {"08", "08", true},
        {"10", "增值税电子普通发票", false},
        {"11", "增值税普通发票(卷式)", false},
        {"14", "增值税电子专用发票", false},
        {"31", "电子发票(增值税专用发票)", true},
        {"32", "电子发票(普通发票)", false},
        {"41", "通行费电子普通发票(卷式)", false},
        {"02", "02", false},
        {"99", "99", false},
        {"", "", false},
        // The class looks at the trimmed code, the name at the code as given.
        {" 01 ", " 01 ", true},
        {"1", "1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invoiceTypeName(c.code), c.name) << "code '" << c.code << "'";
        EXPECT_EQ(isSpecialInvoiceType(c.code), c.special) << "code '" << c.code << "'";
    }
}

TEST(QRMetaJsonTest, KeysInOrderWithSourceOnSuccessAndErrorOnlyOnFailure) {
    auto ok = parseInvoiceQRText(kEight);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(toJson(*ok).dump(),
              R"({"invoiceType":"10","invoiceCode":"0123","invoiceNumber":"4567","invoiceDate":"2025-06-16",)"
              R"("invoiceAmount":100.5,"invoiceCheckCode":"8899","qrRawText":")" + kEight + R"(","source":"qr"})");
    Json failed = toJson(QRMeta::failure("二维码文本为空"));
    EXPECT_EQ(failed["error"], "二维码文本为空");
    EXPECT_EQ(failed["invoiceAmount"], 0);
    EXPECT_EQ(failed["qrRawText"], "");
    EXPECT_FALSE(failed.contains("source"));
    EXPECT_EQ(failed.size(), 8u);
}

}  // namespace
}  // namespace xh
