#include "recognition/invoice_fields.h"

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recognition/pdf_text_runs.h"
#include "recognition/recognition.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using test::PdfBuilder;
using test::TextFont;

// How a generated invoice's text layer is written: its font, and the
// oddities producers have.
struct Style {
    TextFont font = TextFont::ToUnicode;
    std::string yen = "¥";
    bool spacedLabels = false;  // each label character drawn on its own, set apart
    bool halfWidthBrackets = false;
    bool negative = false;      // a red-letter invoice
    double figuresRaised = 0;   // the 合计 row's figures printed this many points above its label
};

// A label drawn as producers space them out: each character its own glyph run.
void label(PdfBuilder& pdf, double x, double y, double size, const std::string& text, const Style& style) {
    if (!style.spacedLabels) {
        pdf.text(x, y, size, text, style.font);
        return;
    }
    const std::u32string chars = QString::fromStdString(text).toStdU32String();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        pdf.text(x + static_cast<double>(i) * size * 1.8, y, size, QString::fromStdU32String(chars.substr(i, 1)).toStdString(),
                 style.font);
    }
}

// A word printed top to bottom, as the boxes' side labels are.
void stacked(PdfBuilder& pdf, double x, double top, double size, const std::string& word, TextFont font) {
    const std::u32string chars = QString::fromStdString(word).toStdU32String();
    for (std::size_t i = 0; i < chars.size(); ++i) {
        pdf.text(x, top - static_cast<double>(i) * (size + 2), size, QString::fromStdU32String(chars.substr(i, 1)).toStdString(),
                 font);
    }
}

std::string money(const Style& s, const std::string& amount) { return s.negative ? s.yen + "-" + amount : s.yen + amount; }

// The 数电 layout: 购买方信息 left, 销售方信息 right, labelled 名称 and
// 统一社会信用代码/纳税人识别号, the items, 合计, 价税合计, 备注 and 开票人.
PdfBuilder digitalInvoice(const Style& s) {
    PdfBuilder pdf;
    const TextFont f = s.font;
    pdf.page(595, 420);
    pdf.text(180, 390, 16, "电子发票（增值税专用发票）", f);
    pdf.text(420, 370, 9, "发票号码：25442000000123456789", f);
    stacked(pdf, 22, 350, 9, "购买方信息", f);
    stacked(pdf, 300, 350, 9, "销售方信息", f);
    label(pdf, 40, 345, 9, "名称：", s);
    pdf.text(s.spacedLabels ? 90 : 67, 345, 9, "上海戊己贸易有限公司", f);
    label(pdf, 320, 345, 9, "名称：", s);
    pdf.text(s.spacedLabels ? 370 : 347, 345, 9, "杭州庚辛网络科技有限公司", f);
    pdf.text(40, 325, 7, "统一社会信用代码/纳税人识别号：91310000MA1FL0ABCD", f);
    pdf.text(320, 325, 7, "统一社会信用代码/纳税人识别号：91330100MA2H0WXYZ1", f);
    pdf.text(30, 280, 9, "项目名称", f);
    pdf.text(150, 280, 9, "规格型号", f);
    pdf.text(350, 280, 9, "金额", f);
    pdf.text(500, 280, 9, "税额", f);
    pdf.text(30, 266, 9, "*信息技术服务*技术服务费", f);
    pdf.text(350, 266, 9, s.negative ? "-1,000.00" : "1,000.00", f);
    pdf.text(500, 266, 9, s.negative ? "-60.00" : "60.00", f);
    pdf.text(30, 254, 9, "*信息技术服务*运维费", f);
    pdf.text(350, 254, 9, s.negative ? "-164.68" : "164.68", f);
    pdf.text(500, 254, 9, s.negative ? "-9.88" : "9.88", f);
    label(pdf, 30, 230, 9, "合计", s);
    pdf.text(350, 230, 9, money(s, "1,164.68"), f);
    pdf.text(500, 230, 9, money(s, "69.88"), f);
    pdf.text(30, 210, 9, s.halfWidthBrackets ? "价税合计(大写)" : "价税合计（大写）", f);
    pdf.text(150, 210, 9, s.negative ? "⊗负壹仟贰佰叁拾肆圆伍角陆分" : "⊗壹仟贰佰叁拾肆圆伍角陆分", f);
    pdf.text(400, 210, 9, (s.halfWidthBrackets ? "(小写)" : "（小写）") + money(s, "1,234.56"), f);
    stacked(pdf, 22, 180, 9, "备注", f);
    pdf.text(40, 176, 9, "合同号 HT-2025-001", f);
    label(pdf, 30, 140, 9, "开票人：", s);
    pdf.text(s.spacedLabels ? 90 : 70, 140, 9, "赵六", f);
    return pdf;
}

// The old VAT layout: 购买方 box top left beside the 密码区, the goods
// table, 合计 and 价税合计 rows, 销售方 box at the bottom with 备注 beside it.
PdfBuilder vatInvoice(const Style& s) {
    PdfBuilder pdf;
    const TextFont f = s.font;
    pdf.page(612, 396);
    pdf.text(200, 370, 16, "增值税电子普通发票", f);
    pdf.text(420, 350, 9, "发 票 号 码： 07099363", f);
    stacked(pdf, 22, 330, 9, "购买方", f);
    label(pdf, 40, 330, 9, "名 称：", s);
    pdf.text(110, 330, 9, "北京甲乙科技有限公司", f);
    pdf.text(40, 318, 9, "纳税人识别号：", f);
    pdf.text(110, 318, 9, "91110108MA01ABCD2X", f);
    pdf.text(40, 306, 9, "地 址、电 话：北京市海淀区 010-12345678", f);
    pdf.text(360, 318, 9, "密码区", f);
    pdf.text(400, 330, 9, "03*+<>12/-45<<8*91>>2-+", f);
    pdf.text(30, 280, 9, "货物或应税劳务、服务名称", f);
    pdf.text(160, 280, 9, "规格型号", f);
    pdf.text(380, 280, 9, "金 额", f);
    pdf.text(480, 280, 9, "税 额", f);
    pdf.text(30, 266, 9, "*软件*授权费", f);
    pdf.text(380, 266, 9, "8.85", f);
    pdf.text(480, 266, 9, "1.15", f);
    label(pdf, 60, 230, 9, "合 计", s);
    pdf.text(380, 230 + s.figuresRaised, 9, money(s, "8.85"), f);
    pdf.text(480, 230 + s.figuresRaised, 9, money(s, "1.15"), f);
    pdf.text(30, 210, 9, s.halfWidthBrackets ? "价税合计(大写)" : "价税合计（大写）", f);
    pdf.text(150, 210, 9, "⊗壹拾圆整", f);
    pdf.text(400, 210, 9, (s.halfWidthBrackets ? "(小写)" : "（小写）") + money(s, "10.00"), f);
    stacked(pdf, 22, 160, 9, "销售方", f);
    label(pdf, 40, 160, 9, "名 称：", s);
    pdf.text(110, 160, 9, "深圳丙丁有限公司", f);
    pdf.text(40, 148, 9, "纳税人识别号：", f);
    pdf.text(110, 148, 9, "91440300MA5G12345K", f);
    stacked(pdf, 360, 158, 9, "备注", f);
    pdf.text(380, 150, 9, "项目编号 A-17", f);
    pdf.text(30, 40, 9, "收款人：李四", f);
    pdf.text(200, 40, 9, "复核：王五", f);
    label(pdf, 330, 40, 9, "开票人：", s);
    pdf.text(s.spacedLabels ? 390 : 370, 40, 9, "张三", f);
    pdf.text(460, 40, 9, "销售方：（章）", f);
    return pdf;
}

struct Expected {
    double exclTax, tax, total;
    std::string seller, sellerId, buyer, buyerId, item;
    int items;
    std::string issuer, remark;
};

const Expected kDigital{1164.68, 69.88, 1234.56, "杭州庚辛网络科技有限公司", "91330100MA2H0WXYZ1",
                        "上海戊己贸易有限公司", "91310000MA1FL0ABCD", "*信息技术服务*技术服务费", 2, "赵六",
                        "合同号 HT-2025-001"};
const Expected kVat{8.85, 1.15, 10.00, "深圳丙丁有限公司", "91440300MA5G12345K", "北京甲乙科技有限公司",
                    "91110108MA01ABCD2X", "*软件*授权费", 1, "张三", "项目编号 A-17"};

struct Row {
    const char* name;
    bool digital;
    Style style;
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class InvoiceFieldsTable : public ::testing::TestWithParam<Row> {};

void expectFields(const QRMeta& meta, const Expected& e, double sign = 1) {
    ASSERT_TRUE(meta.AmountExclTax && meta.TaxAmount && meta.TotalAmount);
    EXPECT_DOUBLE_EQ(*meta.AmountExclTax, sign * e.exclTax);
    EXPECT_DOUBLE_EQ(*meta.TaxAmount, sign * e.tax);
    EXPECT_DOUBLE_EQ(*meta.TotalAmount, sign * e.total);
    EXPECT_FALSE(meta.amountsDisagree());
    EXPECT_EQ(meta.SellerName, e.seller);
    EXPECT_EQ(meta.SellerTaxId, e.sellerId);
    EXPECT_EQ(meta.BuyerName, e.buyer);
    EXPECT_EQ(meta.BuyerTaxId, e.buyerId);
    EXPECT_EQ(meta.ItemName, e.item);
    EXPECT_EQ(meta.ItemCount, e.items);
    EXPECT_EQ(meta.Issuer, e.issuer);
    EXPECT_EQ(meta.Remark, e.remark);
}

TEST_P(InvoiceFieldsTable, ReadsEveryFieldWhereItIsPrinted) {
    const Row& row = GetParam();
    const std::string pdf = (row.digital ? digitalInvoice(row.style) : vatInvoice(row.style)).bytes();
    QRMeta meta;
    readInvoiceFields(readPdfGlyphs(pdf, 2), meta);
    expectFields(meta, row.digital ? kDigital : kVat, row.style.negative ? -1 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InvoiceFieldsTable,
    ::testing::Values(Row{"DigitalToUnicode", true, {}}, Row{"DigitalUcs2CMap", true, {TextFont::Ucs2CMap}},
                      Row{"DigitalGbkCMap", true, {TextFont::GbkCMap}}, Row{"VatToUnicode", false, {}},
                      Row{"VatUcs2CMap", false, {TextFont::Ucs2CMap}}, Row{"VatGbkCMap", false, {TextFont::GbkCMap}},
                      Row{"DigitalSpacedLabels", true, {TextFont::ToUnicode, "¥", true}},
                      Row{"VatSpacedLabels", false, {TextFont::Ucs2CMap, "¥", true}},
                      Row{"DigitalHalfWidthBracketsAndFullWidthYen", true, {TextFont::ToUnicode, "￥", false, true}},
                      Row{"VatAcuteForYen", false, {TextFont::ToUnicode, "´", false, false}},
                      Row{"DigitalRedLetter", true, {TextFont::ToUnicode, "¥", false, false, true}},
                      Row{"VatRedLetterGbk", false, {TextFont::GbkCMap, "￥", false, false, true}},
                      Row{"VatFiguresAboveTheirLabel", false, {TextFont::ToUnicode, "¥", false, false, false, 3.5}}),
    [](const auto& info) { return std::string(info.param.name); });

// Amounts that do not add up are kept as printed; the record says so.
TEST(InvoiceFields, AmountsThatDoNotAddUpAreKeptAndFlagged) {
    PdfBuilder pdf;
    pdf.page(595, 420);
    pdf.text(30, 230, 9, "合计");
    pdf.text(350, 230, 9, "¥100.00");
    pdf.text(500, 230, 9, "¥6.00");
    pdf.text(30, 210, 9, "价税合计（大写）壹佰零柒圆整");
    pdf.text(400, 210, 9, "（小写）¥107.00");
    QRMeta meta;
    readInvoiceFields(readPdfGlyphs(pdf.bytes(), 1), meta);
    EXPECT_EQ(meta.AmountExclTax, 100.0);
    EXPECT_EQ(meta.TaxAmount, 6.0);
    EXPECT_EQ(meta.TotalAmount, 107.0);
    EXPECT_TRUE(meta.amountsDisagree());
}

// Fields a better source already gave are never overwritten.
TEST(InvoiceFields, FillsOnlyWhatIsMissing) {
    QRMeta meta;
    meta.TotalAmount = 9.0;
    meta.SellerName = "已知的销售方";
    readInvoiceFields(readPdfGlyphs(digitalInvoice({}).bytes(), 1), meta);
    EXPECT_EQ(meta.TotalAmount, 9.0);
    EXPECT_EQ(meta.SellerName, "已知的销售方");
    EXPECT_EQ(meta.BuyerName, kDigital.buyer);
}

// Invoices shown turned: a page whose /Rotate (its own or its page tree's)
// turns drawing made sideways upright, and invoices drawn sideways on a
// portrait A4 sheet with no /Rotate at all.
struct Turned {
    const char* name;
    bool digital;
    int rotate;  // degrees
    bool inherited;
    int quarterTurns;  // anticlockwise, of the drawing on the sheet
    bool a4;           // on a portrait A4 sheet, else on one just the invoice's size
};

void PrintTo(const Turned& t, std::ostream* os) { *os << t.name; }

PdfBuilder turnedInvoice(const Turned& t) {
    PdfBuilder pdf = t.digital ? digitalInvoice({}) : vatInvoice({});
    const double w = t.digital ? 595 : 612, h = t.digital ? 420 : 396;
    const bool across = t.quarterTurns % 2 == 1;
    pdf.turn(t.quarterTurns, t.a4 ? 595 : across ? h : w, t.a4 ? 842 : across ? w : h);
    if (t.rotate != 0) pdf.rotate(t.rotate, t.inherited);
    return pdf;
}

class TurnedPages : public ::testing::TestWithParam<Turned> {};

TEST_P(TurnedPages, ReadsTheFieldsAsOnAnUprightPage) {
    QRMeta meta;
    readInvoiceFields(readPdfGlyphs(turnedInvoice(GetParam()).bytes(), 2), meta);
    expectFields(meta, GetParam().digital ? kDigital : kVat);
}

// The glyphs stand in the reading frame as on the upright page: exactly
// where the sheet is the invoice's size, shifted alike on A4.
TEST_P(TurnedPages, PlacesTheGlyphsAsOnTheUprightPage) {
    const Turned& t = GetParam();
    const auto upright = readPdfGlyphs((t.digital ? digitalInvoice({}) : vatInvoice({})).bytes(), 1);
    const auto turned = readPdfGlyphs(turnedInvoice(t).bytes(), 1);
    ASSERT_EQ(turned.size(), upright.size());
    ASSERT_FALSE(upright.empty());
    const double dx = t.a4 ? turned[0].x - upright[0].x : 0, dy = t.a4 ? turned[0].y - upright[0].y : 0;
    for (std::size_t i = 0; i < turned.size(); ++i) {
        EXPECT_NEAR(turned[i].x, upright[i].x + dx, 1e-6) << i;
        EXPECT_NEAR(turned[i].y, upright[i].y + dy, 1e-6) << i;
        EXPECT_EQ(turned[i].turn, 0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TurnedPages,
    ::testing::Values(Turned{"Rotate90", true, 90, false, 1, false}, Turned{"Rotate180", false, 180, false, 2, false},
                      Turned{"Rotate270", true, 270, false, 3, false},
                      Turned{"Rotate90FromThePageTree", false, 90, true, 1, false},
                      Turned{"RotateMinus90", false, -90, false, 3, false},
                      Turned{"DrawnTurnedOnA4", true, 0, false, 1, true},
                      Turned{"DrawnTurnedBackOnA4", false, 0, false, 3, true},
                      Turned{"DrawnTurnedOnA4ShownRotated", true, 90, false, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The text matrix, line moves, TJ adjustments and the CTM place the glyphs.
TEST(PdfTextRuns, PlacesGlyphsAsTheOperatorsSay) {
    PdfBuilder pdf;
    pdf.page(595, 842).text(100, 700, 10, "金额");
    // Through the same font as the builder's lines: 金 and 额 are its glyphs 1 and 2.
    pdf.content("q 2 0 0 2 10 20 cm BT /F2 5 Tf 1 0 0 1 0 0 Tm 12 TL T* [<0001> -1000 <0002>] TJ ET Q");
    auto glyphs = readPdfGlyphs(pdf.bytes(), 1);
    ASSERT_EQ(glyphs.size(), 4u);
    // The page's own operators come before the builder's lines. Scaled by 2
    // and moved by (10, 20): T* goes down 12, so y = 20 - 24.
    EXPECT_EQ(glyphs[0].text, u"金");
    EXPECT_DOUBLE_EQ(glyphs[0].x, 10);
    EXPECT_DOUBLE_EQ(glyphs[0].y, -4);
    EXPECT_DOUBLE_EQ(glyphs[0].size, 10);
    EXPECT_EQ(glyphs[1].text, u"额");
    EXPECT_DOUBLE_EQ(glyphs[1].x, 10 + 2 * (5 + 5));  // its advance and the TJ's thousandth-em gap
    EXPECT_DOUBLE_EQ(glyphs[2].x, 100);
    EXPECT_DOUBLE_EQ(glyphs[3].x, 110);  // one em of 10 points on
    EXPECT_DOUBLE_EQ(glyphs[3].y, 700);
}

// Untrusted input: damaged, truncated and hostile content never crashes and
// stays within its bounds.
TEST(PdfTextRuns, HostileContentStaysBounded) {
    const std::string good = digitalInvoice({}).bytes();
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string damaged = good;
        for (int k = 0; k < 20; ++k) damaged[random() % damaged.size()] = static_cast<char>(random());
        QRMeta meta;
        readInvoiceFields(readPdfGlyphs(damaged, 2), meta);
        readInvoiceFields(readPdfGlyphs(good.substr(0, random() % good.size()), 2), meta);
    }
    // Endless operators, deep q nesting, a huge TJ and nonsense operands.
    std::string flood;
    for (int i = 0; i < 200; ++i) flood += "q ";
    flood += "BT /F2 1e308 Tf 1e308 0 0 1e308 0 0 Tm [";
    for (int i = 0; i < 10000; ++i) flood += "<0001> -5 ";
    flood += "] TJ ) ( >> << [ [ ] Tj ET\n";
    for (int i = 0; i < 120000; ++i) flood += "0 0 Td <0001> Tj\n";
    PdfBuilder pdf;
    pdf.page().text(10, 10, 10, "金").content(flood);
    PdfTextBounds bounds;
    bounds.glyphs = 5000;
    auto glyphs = readPdfGlyphs(pdf.bytes(), 1, bounds);
    EXPECT_LE(glyphs.size(), bounds.glyphs);
    QRMeta meta;
    readInvoiceFields(glyphs, meta);
    EXPECT_TRUE(readPdfGlyphs("not a pdf", 2).empty());
}

// A value of the next column that starts left of that column's centred
// header (规格型号 "无") is not part of the item's name.
TEST(InvoiceFields, TheItemNameStopsAtTheNextColumn) {
    PdfBuilder pdf;
    pdf.page(595, 420);
    pdf.text(67, 280, 9, "项目名称");
    pdf.text(162, 280, 9, "规格型号");
    pdf.text(350, 280, 9, "金额");
    pdf.text(32, 266, 9, "*运输服务*客运服务费");
    pdf.text(143, 266, 9, "无");
    pdf.text(350, 266, 9, "172.64");
    pdf.text(32, 252, 9, "*餐饮服务*餐费");
    pdf.text(143, 252, 9, "份");
    pdf.text(350, 252, 9, "8.36");
    pdf.text(30, 230, 9, "合计");
    pdf.text(350, 230, 9, "¥181.00");
    QRMeta meta;
    readInvoiceFields(readPdfGlyphs(pdf.bytes(), 1), meta);
    EXPECT_EQ(meta.ItemName, "*运输服务*客运服务费");
    EXPECT_EQ(meta.ItemCount, 2);
}

// A PDF invoice whose QR code reads: the code's amount stays, the printed
// amounts, parties and the rest come from the text layer.
TEST(InvoiceFields, RecognitionAddsThePrintedFieldsToTheCode) {
    const std::string code = "01,10,044031900111,07099363,8.85,20250616,12345678901234567890,ABCD";
    struct Case {
        const char* name;
        PdfBuilder pdf;
    } cases[] = {
        {"Upright", vatInvoice({})},
        {"ShownRotated", turnedInvoice({"", false, 90, false, 1, false})},
        {"DrawnTurnedOnA4", turnedInvoice({"", false, 0, false, 3, true})},
    };
    test::TempDir dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.pdf.image(test::flateRgbImage(test::makeQRImage(code, 3)), test::Placement::Page, 60);
        const std::string bytes = c.pdf.bytes();
        const std::string path = dir.write("vat.pdf", bytes);
        auto meta = extractQRFromPDF(path);
        ASSERT_TRUE(meta.ok()) << meta.error();
        EXPECT_EQ(meta->Source, "qr");
        EXPECT_EQ(meta->InvoiceAmount, 8.85);
        EXPECT_EQ(meta->TotalAmount, 10.0);
        EXPECT_EQ(meta->TaxAmount, 1.15);
        EXPECT_EQ(meta->SellerTaxId, kVat.sellerId);
        EXPECT_EQ(meta->BuyerName, kVat.buyer);
        EXPECT_EQ(meta->Issuer, kVat.issuer);
        // Bytes the caller read already give the same record.
        EXPECT_EQ(toJson(recognizeInvoiceBytes(path, bytes)), toJson(*meta));
    }
}

// A ticket's journey comes from the same text layer as the fields, on an
// upright page and on one shown turned.
TEST(InvoiceFields, RecognitionReadsATicketsJourneyFromTheTextLayer) {
    const std::string code = "01,51,,24119100000098765432,354.00,20241203,,9F9F";
    for (int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        PdfBuilder pdf;
        pdf.page(595, 300);
        pdf.text(180, 270, 14, "电子发票（铁路电子客票）");
        pdf.text(40, 220, 12, "北京南站");
        pdf.text(200, 220, 12, "G123");
        pdf.text(330, 220, 12, "上海虹桥站");
        pdf.text(40, 190, 10, "2024年12月05日 08:00开");
        pdf.text(40, 170, 10, "票价:￥354.00");
        pdf.text(40, 150, 10, "1101011990****1234 张三");
        if (rotate != 0) pdf.turn(1, 300, 595).rotate(rotate);
        pdf.image(test::flateRgbImage(test::makeQRImage(code, 3)), test::Placement::Page, 60);
        test::TempDir dir;
        auto meta = extractQRFromPDF(dir.write("ticket.pdf", pdf.bytes()));
        ASSERT_TRUE(meta.ok()) << meta.error();
        EXPECT_EQ(meta->kind(), InvoiceKind::Railway);
        EXPECT_EQ(meta->TripNumber, "G123");
        EXPECT_EQ(meta->Departure, "北京南");
        EXPECT_EQ(meta->Arrival, "上海虹桥");
        EXPECT_EQ(meta->TravelDate, "2024-12-05");
        EXPECT_EQ(meta->Passenger, "张三");
    }
}

}  // namespace
}  // namespace xh
