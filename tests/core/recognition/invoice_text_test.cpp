// The invoice fields read by their labels from a PDF's text, as a person
// reads them off the page: which value belongs to which label, and the
// spellings producers use for the same thing.
#include <gtest/gtest.h>

#include "recognition/invoice_text.h"

namespace xh {
namespace {

const std::string kNumber = "25442000000127444519";
const std::string kOther = "25442000000127444520";

struct Case {
    const char* name;
    std::string text;
    // Expected fields; "-" for "no record at all".
    std::string number, date, code, checkCode, type;
    double amount;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    return {
        {"LabelledAllElectric",
         "电子发票（普通发票）\n发票号码：" + kNumber + "\n开票日期：2025年06月05日\n价税合计（大写）壹仟贰佰\n（小写）\n¥1,234.56",
         kNumber, "2025-06-05", "", "", "32", 1234.56},
        {"OldStyleEightDigitNumberNotTheCheckCode",
         "增值税电子普通发票 发票代码:044031900111 发票号码:07099363 开票日期:2025年06月16日 校验码:12345 67890 12345 67890\n"
         "金额 8.85\n价税合计（大写）肆佰壹拾贰圆整 （小写）¥412.00",
         "07099363", "2025-06-16", "044031900111", "12345678901234567890", "10", 412},
        {"LineItemBeforeTheTotalIsNotTheTotal", "开票日期：2025年6月5日\n金额\n8.85\n税额\n1.15\n价税合计（大写）⊗壹拾圆整\n（小写）¥10.00",
         "", "2025-06-05", "", "", "", 10},
        {"TotalInWordsWhenTheDigitsComeOutOfOrder",
         "价税合计（大写）\n发票号码：07099363\n（小写）\n8.85\n379.25\n¥388.10 ¥23.90\n⊗肆佰壹拾贰圆整 ¥412.00", "07099363", "", "", "",
         "", 412},
        {"TotalInWordsWithTenThousandsAndCents", "发票号码:07099363 价税合计(大写)壹拾贰万零叁佰零伍圆零陆分", "07099363", "", "", "",
         "", 120305.06},
        {"TotalAfterTheWordsWithoutTheSmallLabel", "发票号码：" + kNumber + "\n价税合计 壹拾贰圆叁角 12.30", kNumber, "", "", "", "", 12.3},
        {"SpacedLabelsAndFullWidthColons", "发　票　号　码 ： 07099363\n开 票 日 期 ： 2025 年 6 月 5 日\n（ 小 写 ） ￥ 99.50",
         "07099363", "2025-06-05", "", "", "", 99.5},
        {"DigitsSpacedOneByOne", "发票号码: 0 7 0 9 9 3 6 3\n开票日期: 2025 年 06 月 16 日", "07099363", "2025-06-16", "", "", "", 0},
        {"AcuteAccentPrintedForTheYenSign", "发票号码:07099363 (小写)´1,000.00", "07099363", "", "", "", "", 1000},
        {"RedLetterInvoiceKeepsItsMinus", "发票号码:" + kNumber + " (小写)¥-50.00", kNumber, "", "", "", "", -50},
        {"TenDigitCodeAndSpecialTitle", "增值税专用发票 发票代码：4403191130 发票号码：00123456", "00123456", "", "4403191130", "", "01", 0},
        {"AllElectricSpecialTitleFromKangxiRadicals", "电\u2F26发票（增值税专\u2F64发票）发票号码：" + kNumber, kNumber, "", "", "", "31", 0},
        // Without labels: a lone 20-digit run is the number, a lone date the date.
        {"UnlabelledNumberTwiceCountsOnce", kNumber + "\n" + kNumber, kNumber, "", "", "", "", 0},
        {"TwoDifferentUnlabelledNumbersGiveNothing", kNumber + " " + kOther, "-", "", "", "", "", 0},
        {"TwentyOneDigitsAreNoNumber", kNumber + "1", "-", "", "", "", "", 0},
        {"UnlabelledTwentyDigitsOnAnOldStyleInvoiceAreTheCheckCode",
         "校验码 " + kNumber + " 2025年6月5日 （小写）¥1.00", "", "2025-06-05", "", kNumber, "", 1},
        {"ImpossibleDatesDropped", "发票号码:07099363 2025年13月01日 2025年6月32日 2025年06月05日", "07099363", "2025-06-05", "", "", "", 0},
        {"DatePartsAcrossSpacesAndLines", "发票号码:07099363 2025\u3000年\u00a06 月\n5\u2002日", "07099363", "2025-06-05", "", "", "", 0},
        {"OneDecimalIsNoTotal", "发票号码:07099363 （小写）¥12.3", "07099363", "", "", "", "", 0},
        {"AnAmountWithoutALabelIsNoTotal", "2025年6月5日 ¥12.30", "-", "", "", "", "", 0},
        {"DateAndTotalWithoutNumberSuffice", "开票日期:2025-06-05 (小写)¥7.00", "", "2025-06-05", "", "", "", 7},
        {"NothingInEmptyText", "", "-", "", "", "", "", 0},
    };
}

class InvoiceTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(InvoiceTextTest, ReadsTheLabelledFields) {
    const Case& c = GetParam();
    auto meta = parseInvoiceText(c.text);
    if (c.number == "-") {
        EXPECT_FALSE(meta) << meta->InvoiceNumber;
        return;
    }
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->InvoiceNumber, c.number);
    EXPECT_EQ(meta->InvoiceDate, c.date);
    EXPECT_EQ(meta->InvoiceCode, c.code);
    EXPECT_EQ(meta->InvoiceCheckCode, c.checkCode);
    EXPECT_EQ(meta->InvoiceType, c.type);
    EXPECT_DOUBLE_EQ(meta->InvoiceAmount, c.amount);
    EXPECT_EQ(meta->Source, "text");
    EXPECT_EQ(meta->QrRawText, "");
}

INSTANTIATE_TEST_SUITE_P(Texts, InvoiceTextTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xh

namespace xh {
namespace {

// Tickets read from their text layer: what the journey was and what it cost.
TEST(TicketTextTest, ReadsTheJourneyAndTheFare) {
    struct Ticket {
        const char* name;
        std::string text;
        std::string type, number, date, passenger, trip, travelDate, departure, arrival;
        double fare;
        bool refund;
    } tickets[] = {
        {"Railway",
         "电子发票（铁路电子客票）\n发票号码:24119100000098765432 开票日期:2024年12月03日\n北京南站\nG123\n上海虹桥站\n"
         "Beijingnan Shanghaihongqiao\n2024年12月05日 08:00开 05车12A号 二等座\n票价:￥553.00\n"
         "1101011990****1234 张三\n电子客票号:1234567890123456789012\n购买方名称:某某有限公司",
         "51", "24119100000098765432", "2024-12-03", "张三", "G123", "2024-12-05", "北京南", "上海虹桥", 553, false},
        {"RailwayRefundFee",
         "电子发票（铁路电子客票）\n发票号码:24119100000098765433 开票日期:2024年12月04日\n退票费:￥27.50\n"
         "广州南站\nD2801\n深圳北站\n2024年12月06日 14:30开\n票价:￥27.50\n4401011988****567X 李雷",
         "51", "24119100000098765433", "2024-12-04", "李雷", "D2801", "2024-12-06", "广州南", "深圳北", 27.5, true},
        {"AirItinerary",
         "电子发票（航空运输电子客票行程单）\n发票号码:24310000000055556666 开票日期:2024年11月20日\n"
         "旅客姓名:李四 有效身份证件号码:3101011985****5678\n"
         "自 FROM 上海虹桥 至 TO 北京首都 承运人 东航 航班号 MU5101 座位等级 Y 日期 2024-11-22 时间 08:00\n"
         "票价 1200.00 民航发展基金 50.00 燃油附加费 30.00 合计 ¥1280.00",
         "61", "24310000000055556666", "2024-11-20", "李四", "MU5101", "2024-11-22", "上海虹桥", "北京首都", 1280, false},
    };
    for (const auto& t : tickets) {
        SCOPED_TRACE(t.name);
        auto read = parseInvoiceText(t.text);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->InvoiceType, t.type);
        EXPECT_EQ(read->InvoiceNumber, t.number);
        EXPECT_EQ(read->InvoiceDate, t.date);
        EXPECT_EQ(read->Passenger, t.passenger);
        EXPECT_EQ(read->TripNumber, t.trip);
        EXPECT_EQ(read->TravelDate, t.travelDate);
        EXPECT_EQ(read->Departure, t.departure);
        EXPECT_EQ(read->Arrival, t.arrival);
        EXPECT_EQ(read->TotalAmount, t.fare);
        EXPECT_EQ(read->InvoiceAmount, t.fare);
        EXPECT_EQ(read->Refund, t.refund);
    }
}

TEST(TicketTextTest, CompletesAQrRecordOnlyForTickets) {
    const std::string text = "北京南站\nG123\n上海虹桥站\n2024年12月05日 08:00开\n票价:￥553.00\n1101011990****1234 张三";
    QRMeta ticket;
    ticket.InvoiceType = "51";
    ticket.InvoiceNumber = "24119100000098765432";
    ticket.TripNumber = "G1";  // what the record has is kept
    completeTicketFields(text, ticket);
    EXPECT_EQ(ticket.TripNumber, "G1");
    EXPECT_EQ(ticket.Departure, "北京南");
    EXPECT_EQ(ticket.Passenger, "张三");
    EXPECT_EQ(ticket.TotalAmount, 553);

    QRMeta invoice;
    invoice.InvoiceType = "32";
    completeTicketFields(text, invoice);
    EXPECT_EQ(invoice.Departure, "");
    EXPECT_EQ(invoice.TotalAmount, std::nullopt);
}

}  // namespace
}  // namespace xh
