// Tolls: a 数电 toll whose 备注 names plate and travel dates, an older
// type-14 toll e-invoice with its toll columns, a type-10 code that marks a
// toll, each read from a generated file as the program reads it.
#include "recognition/toll_fields.h"

#include <gtest/gtest.h>

#include "recognition/recognition.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

using test::PdfBuilder;

PdfBuilder withCode(PdfBuilder pdf, const std::string& code) {
    pdf.image(test::flateRgbImage(test::makeQRImage(code, 3)), test::Placement::Page, 60);
    return pdf;
}

// A 数电 toll: one item *经营租赁*通行费, the trip in 备注.
PdfBuilder digitalToll(const std::string& remark) {
    PdfBuilder pdf;
    pdf.page(595, 420);
    pdf.text(180, 390, 16, "电子发票（普通发票）");
    pdf.text(420, 370, 9, "发票号码：24320000000012345678");
    pdf.text(30, 280, 9, "项目名称");
    pdf.text(150, 280, 9, "规格型号");
    pdf.text(350, 280, 9, "金额");
    pdf.text(30, 266, 9, "*经营租赁*通行费");
    pdf.text(350, 266, 9, "33.98");
    pdf.text(30, 230, 9, "合计");
    pdf.text(350, 230, 9, "¥33.98");
    pdf.text(500, 230, 9, "¥1.02");
    pdf.text(30, 210, 9, "价税合计（大写）叁拾伍圆整");
    pdf.text(400, 210, 9, "（小写）¥35.00");
    pdf.text(22, 180, 9, "备");
    pdf.text(22, 169, 9, "注");
    pdf.text(40, 176, 9, remark);
    return pdf;
}

// The older toll e-invoice: its items' columns name plate, type and dates.
PdfBuilder oldToll() {
    PdfBuilder pdf;
    pdf.page(612, 396);
    pdf.text(180, 370, 16, "增值税电子普通发票（通行费）");
    const std::pair<double, const char*> head[] = {{30, "项目名称"},   {130, "车牌号"},     {200, "类型"},
                                                   {240, "通行日期起"}, {320, "通行日期止"}, {400, "金额"},
                                                   {460, "税率"},       {510, "税额"}};
    for (const auto& [x, text] : head) pdf.text(x, 280, 9, text);
    const std::pair<double, const char*> row[] = {{30, "*经营租赁*通行费"}, {130, "浙A·D1234"}, {200, "客车"},
                                                  {240, "20190301"},        {320, "20190302"},  {400, "9.71"},
                                                  {460, "3%"},              {510, "0.29"}};
    for (const auto& [x, text] : row) pdf.text(x, 266, 9, text);
    return pdf;
}

struct TollCase {
    const char* name;
    std::string pdf;
    std::string plate, vehicle, from, to;
};

TEST(TollFields, ReadFromTheRemarkOrTheTollColumns) {
    const TollCase cases[] = {
        {"数电 toll, 备注",
         withCode(digitalToll("车牌号：苏A·12345 车辆类型：一型客车 通行日期起：2024-03-01 通行日期止：2024-03-02"),
                  "01,32,,24320000000012345678,35.00,20240305,,ABCD")
             .bytes(),
         "苏A12345", "一型客车", "2024-03-01", "2024-03-02"},
        {"数电 toll, 备注 in another form",
         withCode(digitalToll("通行日期起20240301 通行日期止20240301 车牌号码:粤B12345D"),
                  "01,32,,24320000000012345679,35.00,20240305,,ABCD")
             .bytes(),
         "粤B12345D", "", "2024-03-01", "2024-03-01"},
        {"type-14 toll, columns",
         withCode(oldToll(), "01,14,032001900112,12345678,9.71,20190305,12345678901234567890,ABCD").bytes(),
         "浙AD1234", "客车", "2019-03-01", "2019-03-02"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        QRMeta meta = recognizeInvoiceFile(dir.write("toll.pdf", c.pdf));
        ASSERT_TRUE(meta.Error.empty()) << c.name << ": " << meta.Error;
        EXPECT_EQ(meta.kind(), InvoiceKind::Toll) << c.name;
        EXPECT_EQ(meta.expenseCategory(), ExpenseCategory::Transport) << c.name;
        EXPECT_EQ(meta.Plate, c.plate) << c.name;
        EXPECT_EQ(meta.VehicleType, c.vehicle) << c.name;
        EXPECT_EQ(meta.TravelDate, c.from) << c.name;
        EXPECT_EQ(meta.TravelEndDate, c.to) << c.name;
        EXPECT_EQ(meta.ItemName, "*经营租赁*通行费") << c.name;
    }
}

// A type-10 code whose last digits mark a toll is one, even as a bare QR
// image; an ordinary type-10 code is not, nor a 数电 invoice for something else.
TEST(TollFields, TheCodeOrTheItemMarksAToll) {
    test::TempDir dir;
    auto kindOfImage = [&](const std::string& code) {
        return recognizeInvoiceFile(dir.write("code.png", test::encodeImage(test::makeQRImage(code), "PNG"))).kind();
    };
    EXPECT_EQ(kindOfImage("01,10,042001700112,07099363,9.71,20170616,12345678901234567890,ABCD"), InvoiceKind::Toll);
    EXPECT_EQ(kindOfImage("01,10,044031900111,07099363,9.71,20190616,12345678901234567890,ABCD"),
              InvoiceKind::VatNormal);

    PdfBuilder withoutTrip = digitalToll("项目编号 A-17");
    QRMeta meta = recognizeInvoiceFile(
        dir.write("rent.pdf", withCode(withoutTrip, "01,32,,24320000000012345670,35.00,20240305,,ABCD").bytes()));
    EXPECT_EQ(meta.kind(), InvoiceKind::Toll);  // the item alone makes it one
    EXPECT_TRUE(meta.Plate.empty());            // and nothing is made up
    EXPECT_TRUE(meta.TravelDate.empty());
}

// Text that only looks like a plate or a date is no toll field.
TEST(TollFields, NothingIsReadFromLookAlikes) {
    QRMeta meta;
    meta.InvoiceType = "14";
    completeTollFields("纳税人识别号 91310000MA1FL0ABCD\n苏州某某公司 2024年13月40日 客运服务费", meta);
    EXPECT_TRUE(meta.Plate.empty());
    EXPECT_TRUE(meta.TravelDate.empty());
    EXPECT_TRUE(meta.VehicleType.empty());
}

}  // namespace
}  // namespace xh
