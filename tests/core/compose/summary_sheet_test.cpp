// The reimbursement summary: capital numerals, amounts and totals as tables,
// the sheets' text layer and pixels read back with poppler, a long list
// spilling onto a second sheet, and the summary leading a composed PDF.
#include <gtest/gtest.h>

#include <algorithm>

#include "compose/summary_sheet.h"
#include "core/compose/compose_support.h"
#include "core/compose/sheet_support.h"
#include "core/ofd/rendered_pdf.h"
#include "support/sheet_fixtures.h"

namespace xh::test {
namespace {

using compose::SummaryRow;

TEST(SummarySheet, CapitalNumerals) {
    struct Case {
        long long cents;
        const char* capital;
    };
    const Case cases[] = {
        {0, "零元整"},
        {1001, "壹拾元零壹分"},
        {10000000, "壹拾万元整"},
        {123456789, "壹佰贰拾叁万肆仟伍佰陆拾柒元捌角玖分"},
        {123456, "壹仟贰佰叁拾肆元伍角陆分"},
        {-123456, "负壹仟贰佰叁拾肆元伍角陆分"},
        {-5000, "负伍拾元整"},
        {150, "壹元伍角整"},
        {50, "伍角整"},
        {5, "伍分"},
        {105, "壹元零伍分"},
        {100400, "壹仟零肆元整"},
        {168032, "壹仟陆佰捌拾元叁角贰分"},
        {10700053, "壹拾万零柒仟元伍角叁分"},
        {1000000000000, "壹佰亿元整"},
        {10000000100, "壹亿零壹元整"},
        {100100000000, "壹拾亿零壹佰万元整"},
        {100000000000000, "壹万亿元整"},
        {10000000000000000, "壹佰万亿元整"},
        {123450000000000, "壹万贰仟叁佰肆拾伍亿元整"},
        {12345000000000000, "壹佰贰拾叁万肆仟伍佰亿元整"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cents);
        EXPECT_EQ(compose::capitalAmount(c.cents), c.capital);
    }
}

TEST(SummarySheet, AmountsInCentsAndFigures) {
    struct Case {
        double amount;
        long long cents;
        const char* text;
    };
    const Case cases[] = {
        {0.0, 0, "0.00"},          {10.01, 1001, "10.01"},         {100000.0, 10000000, "100,000.00"},
        {1234567.89, 123456789, "1,234,567.89"}, {-1234.56, -123456, "-1,234.56"}, {0.07, 7, "0.07"},
        {-0.5, -50, "-0.50"},      {999.995, 100000, "1,000.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(compose::toCents(c.amount), c.cents);
        EXPECT_EQ(compose::amountText(c.cents), c.text);
    }
}

SummaryRow row(std::string number, std::string seller, std::optional<double> excl, std::optional<double> tax,
               std::optional<double> total, std::string kind = "数电普票", std::string date = "2026-01-02") {
    return SummaryRow{std::move(kind), std::move(number), std::move(date), std::move(seller), excl, tax, total};
}

TEST(SummarySheet, TotalsLeaveUnknownAmountsOut) {
    std::vector<SummaryRow> rows = {
        row("1", "甲", 8.86, 1.15, 10.01),
        row("2", "乙", 88495.58, 11504.42, 100000.00),
        row("3", "丙", std::nullopt, std::nullopt, std::nullopt),
        row("4", "丁", -1092.54, -142.02, -1234.56),
        row("5", "戊", std::nullopt, std::nullopt, 20.5),
    };
    auto totals = compose::summaryTotals(rows);
    EXPECT_EQ(totals.amountExclTaxCents, 886 + 8849558 - 109254);
    EXPECT_EQ(totals.taxAmountCents, 115 + 1150442 - 14202);
    EXPECT_EQ(totals.totalAmountCents, 1001 + 10000000 - 123456 + 2050);
    EXPECT_EQ(totals.rowsWithoutTotal, 1u);
}

TEST(SummarySheet, RowsFromRecordFields) {
    Json fields = Json::parse(R"({"invoiceKindName":"火车票","invoiceNumber":"26319166100000012345",
        "invoiceDate":"2026-01-05","sellerName":"中国铁路","invoiceAmount":88.5,"taxAmount":"7.3",
        "fileId":"f1","signature":{"status":"modified","signer":"某某"}})");
    auto r = compose::summaryRowFromJson(fields);
    EXPECT_EQ(r.signature, SignatureStatus::Modified);
    EXPECT_EQ(r.kind, "火车票");
    EXPECT_EQ(r.number, "26319166100000012345");
    EXPECT_EQ(r.seller, "中国铁路");
    EXPECT_EQ(r.totalAmount, 88.5);  // the stated amount stands in for an unknown 价税合计
    EXPECT_FALSE(r.taxAmount.has_value());  // text is not an amount
    EXPECT_FALSE(r.amountExclTax.has_value());

    fields["totalAmount"] = 90.0;
    EXPECT_EQ(compose::summaryRowFromJson(fields).totalAmount, 90.0);  // 价税合计 when known
    // Through the worker protocol's form and back.
    auto back = compose::summaryRowFromJson(compose::summaryRowToJson(compose::summaryRowFromJson(fields)));
    EXPECT_EQ(back.number, r.number);
    EXPECT_EQ(back.date, "2026-01-05");
    EXPECT_EQ(back.totalAmount, 90.0);
    EXPECT_FALSE(back.taxAmount.has_value());
    EXPECT_EQ(back.signature, SignatureStatus::Modified);
    fields.erase("signature");
    EXPECT_FALSE(compose::summaryRowFromJson(fields).signature) << "never checked: an empty cell";
    fields["signature"] = Json{{"status", "trusted"}};
    EXPECT_FALSE(compose::summaryRowFromJson(fields).signature);
}

TEST(SummarySheet, SheetCount) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 1}, {1, 1}, {compose::kSummaryRowsPerSheet, 1}, {compose::kSummaryRowsPerSheet + 1, 2},
        {3 * compose::kSummaryRowsPerSheet, 3}};
    for (auto [rows, sheets] : cases) EXPECT_EQ(compose::summarySheetCount(rows), sheets) << rows;
}

std::string withoutSpaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Dark pixels in a band of the page (millimetres from the top): where text or lines were drawn.
int darkPixels(RenderedPdf& pdf, int page, double top, double bottom) {
    const QImage& image = pdf.image(page);
    int dark = 0;
    for (int y = static_cast<int>(top * 10); y < std::min(image.height(), static_cast<int>(bottom * 10)); ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

TEST(SummarySheet, TextLayerHoldsRowsTotalsAndCapitalNumerals) {
    if (!popplerAvailable()) GTEST_SKIP() << "poppler-utils is not installed";
    std::vector<SummaryRow> rows = {
        row("26312000000000000001", "上海用方角子科技有限公司", 8.86, 1.15, 10.01, "数电专票"),
        row("00000002", "北京某某餐饮管理有限公司", 88495.58, 11504.42, 100000.00, "增值税普票"),
        row("00000003", "", std::nullopt, std::nullopt, std::nullopt, ""),
        row("00000004", "红字冲销有限公司", -1092.54, -142.02, -1234.56, "数电普票", "2026-01-04"),
    };
    rows[0].signature = SignatureStatus::Valid;
    rows[3].signature = SignatureStatus::Modified;
    auto pdf = compose::renderSummaryPdf(rows, localTime(2026, 1, 3, 9, 5, 7));
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    RenderedPdf rendered(*pdf);
    ASSERT_EQ(rendered.pages().size(), 1u);
    EXPECT_NEAR(rendered.pages()[0].widthMm, 210, 0.5);
    EXPECT_NEAR(rendered.pages()[0].heightMm, 297, 0.5);
    std::string text = withoutSpaces(rendered.pages()[0].text());
    // Drawn characters, not the CJK radicals that share their glyphs (用 方 角 子).
    for (const char* expected :
         {"报销汇总表", "日期：2026年01月03日", "共4张", "序号", "种类", "发票号码", "开票日期", "销售方", "金额", "税额",
          "价税合计", "26312000000000000001", "上海用方角子科技有限公司", "北京某某餐饮管理有限公司", "红字冲销有限公司",
          "-1,234.56", "100,000.00", "2026-01-04", "合计（1张价税合计不详，未计入）", "87,411.90", "11,363.55",
          "98,775.45", "价税合计（大写）：玖万捌仟柒佰柒拾伍元肆角伍分", "（小写）¥98,775.45", "报销人：",
          "审核人：", "—", "签名有效", "签名后被修改"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
    for (const char* radical : {"⽤", "⽅", "⻆", "⼦"}) EXPECT_EQ(text.find(radical), std::string::npos) << radical;
    // Row order is print order.
    EXPECT_LT(text.find("上海用方角子"), text.find("北京某某"));
    EXPECT_LT(text.find("北京某某"), text.find("红字冲销"));
    // The fonts travel with the file, as subsets: a whole CJK face is megabytes.
    std::string fonts = rendered.fontList();
    EXPECT_NE(fonts.find("CID TrueType      Identity-H       yes"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find("Identity-H       no"), std::string::npos) << fonts;
    EXPECT_LT(pdf->size(), 400u * 1024);

    // On paper: the title band and the table carry ink, the margin under the signatures none.
    EXPECT_GT(darkPixels(rendered, 0, 16, 28), 500);
    EXPECT_GT(darkPixels(rendered, 0, 40, 90), 2000);
    EXPECT_EQ(darkPixels(rendered, 0, 200, 297), 0);
}

TEST(SummarySheet, LongListSpillsOntoASecondSheet) {
    if (!popplerAvailable()) GTEST_SKIP() << "poppler-utils is not installed";
    std::vector<SummaryRow> rows;
    const std::size_t count = compose::kSummaryRowsPerSheet + 5;
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(row("NO" + std::to_string(1000 + i), "销售方" + std::to_string(i), 1.0, 0.01, 1.01));
    auto pdf = compose::renderSummaryPdf(rows, localTime(2026, 1, 3, 9, 5, 7));
    ASSERT_TRUE(pdf.ok()) << pdf.error();
    RenderedPdf rendered(*pdf);
    ASSERT_EQ(rendered.pages().size(), 2u);
    std::string first = withoutSpaces(rendered.pages()[0].text());
    std::string second = withoutSpaces(rendered.pages()[1].text());
    EXPECT_NE(first.find("第1/2页"), std::string::npos) << first;
    EXPECT_NE(second.find("第2/2页"), std::string::npos) << second;
    const std::string lastOnFirst = "NO" + std::to_string(1000 + compose::kSummaryRowsPerSheet - 1);
    const std::string firstOnSecond = "NO" + std::to_string(1000 + compose::kSummaryRowsPerSheet);
    EXPECT_NE(first.find(lastOnFirst), std::string::npos) << first;
    EXPECT_EQ(first.find(firstOnSecond), std::string::npos);
    EXPECT_NE(second.find(firstOnSecond), std::string::npos);
    EXPECT_EQ(second.find(lastOnFirst), std::string::npos);
    // The totals and signatures close the last sheet only.
    EXPECT_EQ(first.find("大写"), std::string::npos);
    EXPECT_NE(second.find("价税合计（大写）：叁拾元叁角整"), std::string::npos) << second;
    EXPECT_NE(second.find("30.00"), std::string::npos);
    EXPECT_NE(second.find("报销人"), std::string::npos);
}

TEST(SummarySheet, LeadsTheComposedPdf) {
    if (!popplerAvailable()) GTEST_SKIP() << "poppler-utils is not installed";
    struct Case {
        const char* mode;
        std::size_t files;
        std::size_t invoiceSheets;
        std::size_t summarySheets;
    };
    const Case cases[] = {
        {"dual", 3, 2, 1},
        {"single", 2, 2, 1},
        {"quad", compose::kSummaryRowsPerSheet + 2, (compose::kSummaryRowsPerSheet + 2 + 3) / 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Batch batch;
        std::vector<SummaryRow> rows;
        for (std::size_t i = 0; i < c.files; ++i) {
            batch.add("f" + std::to_string(i), makePdf({markedPage(600, 400, "P" + std::to_string(i))}));
            rows.push_back(row("INV" + std::to_string(100 + i), "公司" + std::to_string(i), 100, 13, 113));
        }
        auto request = batch.request(c.mode, false, 0.9);
        request.SummarySheet = true;
        request.SummaryRows = rows;
        auto composed = generatePdfBytes(request, batch.lookup(), fixedClock());
        ASSERT_TRUE(composed.ok()) << composed.error();
        auto sheets = readPages(composed->bytes);
        ASSERT_EQ(sheets.size(), c.summarySheets + c.invoiceSheets);
        RenderedPdf rendered(composed->bytes);
        ASSERT_EQ(rendered.pages().size(), sheets.size());
        // The summary keeps A4 portrait and its full size, whatever the layout and scale.
        for (std::size_t s = 0; s < c.summarySheets; ++s) {
            EXPECT_NEAR(rendered.pages()[s].widthMm, 210, 0.5);
            EXPECT_NEAR(rendered.pages()[s].heightMm, 297, 0.5);
        }
        std::string summary;
        for (std::size_t s = 0; s < c.summarySheets; ++s) summary += withoutSpaces(rendered.pages()[s].text());
        EXPECT_NE(summary.find("报销汇总表"), std::string::npos);
        EXPECT_NE(summary.find("INV100"), std::string::npos);
        EXPECT_NE(summary.find("INV" + std::to_string(100 + c.files - 1)), std::string::npos);
        const std::string total = compose::amountText(static_cast<long long>(c.files) * 11300);
        EXPECT_NE(summary.find("（小写）¥" + total), std::string::npos) << summary;
        EXPECT_NE(summary.find(compose::capitalAmount(static_cast<long long>(c.files) * 11300)), std::string::npos);
        // The invoices follow, in order, on the layout's sheets.
        EXPECT_NE(sheets[c.summarySheets].placements.at(0).form.content.find("% mark P0"), std::string::npos);
        EXPECT_EQ(withoutSpaces(rendered.pages()[c.summarySheets].text()).find("报销汇总表"), std::string::npos);
    }
}

TEST(SummarySheet, ComposedWithoutTheOptionHasNoSummary) {
    Batch batch;
    batch.add("a", makePdf({markedPage(600, 400, "A")}));
    auto request = batch.request("single");
    request.SummaryRows = {row("1", "甲", 1, 0, 1)};  // rows alone do not ask for the sheet
    auto composed = generatePdfBytes(request, batch.lookup(), fixedClock());
    ASSERT_TRUE(composed.ok()) << composed.error();
    EXPECT_EQ(readPages(composed->bytes).size(), 1u);
}

}  // namespace
}  // namespace xh::test
