// Names of the exported copies: the template, characters and names the
// systems refuse, long sellers, clashes among the files and with files there.
#include <gtest/gtest.h>

#include <set>

#include "compose/export_files.h"
#include "compose/export_names.h"

namespace xh::test {
namespace {

using compose::ExportFields;

ExportFields fields(std::string seller, std::string total = "113.00", std::string date = "2026-01-02") {
    ExportFields f;
    f.index = "1";
    f.date = std::move(date);
    f.kind = "数电普票";
    f.category = "餐饮";
    f.number = "26312000000000000001";
    f.seller = std::move(seller);
    f.amount = "100.00";
    f.total = std::move(total);
    return f;
}

TEST(ExportNames, TemplateFields) {
    struct Case {
        const char* tmpl;
        const char* expanded;
    };
    const Case cases[] = {
        {"{日期}_{销售方}_{价税合计}", "2026-01-02_上海某某_113.00"},
        {"{序号}-{种类}-{号码}-{金额}", "1-数电普票-26312000000000000001-100.00"},
        {"{类别}_{日期}", "餐饮_2026-01-02"},
        {"{未知}{日期", "{未知}{日期"},
        {"固定名", "固定名"},
    };
    for (const auto& c : cases) EXPECT_EQ(compose::expandTemplate(c.tmpl, fields("上海某某")), c.expanded) << c.tmpl;
}

TEST(ExportNames, SafeOnWindowsAndLinux) {
    struct Case {
        std::string stem;
        std::string safe;
    };
    const Case cases[] = {
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\nnewline", "tab_here_newline"},
        {"CON", "_CON"},
        {"con.2026", "_con.2026"},
        {"Lpt9", "_Lpt9"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {"  名字. . ", "名字"},
        {"...", "发票"},
        {"", "发票"},
    };
    for (const auto& c : cases) EXPECT_EQ(compose::safeStem(c.stem), c.safe) << c.stem;

    // A 200-character seller: cut to the byte limit at a character boundary.
    std::string seller;
    for (int i = 0; i < 200; ++i) seller += "公";
    std::string safe = compose::safeStem(seller);
    EXPECT_LE(safe.size(), 180u);
    EXPECT_EQ(safe.size() % 3, 0u);  // whole three-byte characters only
    EXPECT_EQ(safe.rfind("公公", 0), 0u);
}

TEST(ExportNames, ClashesAreNumberedAndExistingFilesKept) {
    std::string longSeller;
    for (int i = 0; i < 200; ++i) longSeller += "销";
    std::set<std::string> there = {"2026-01-02_乙_5.00.pdf", "2026-01-02_乙_5.00 (2).pdf"};
    auto exists = [&](const std::string& name) { return there.count(name) > 0; };
    std::vector<ExportFields> files = {fields("甲"), fields("甲"), fields("乙", "5.00"), fields(longSeller),
                                       fields(longSeller), fields("甲")};
    std::vector<std::string> ext = {".pdf", ".pdf", ".pdf", ".ofd", ".ofd", ".PDF"};
    auto names = compose::exportNames("", files, ext, exists);
    ASSERT_EQ(names.size(), files.size());
    EXPECT_EQ(names[0], "2026-01-02_甲_113.00.pdf");
    EXPECT_EQ(names[1], "2026-01-02_甲_113.00 (2).pdf");
    EXPECT_EQ(names[2], "2026-01-02_乙_5.00 (3).pdf");  // (1) and (2) are there already
    EXPECT_LE(names[3].size(), 180u + 4);
    EXPECT_EQ(names[3].substr(names[3].size() - 4), ".ofd");
    EXPECT_EQ(names[4], names[3].substr(0, names[3].size() - 4) + " (2).ofd");
    EXPECT_EQ(names[5], "2026-01-02_甲_113.00 (3).PDF");  // the same name to Windows, whatever the case
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
}

// A file the template says nothing about (an unrecognised one) keeps its own
// name rather than becoming "__.pdf"; one field filled is enough for the template.
TEST(ExportNames, AFileTheTemplateDoesNotDescribeKeepsItsOwnName) {
    ExportFields unread;
    unread.index = "2";
    unread.original = "扫描件:01";
    ExportFields dated = unread;
    dated.date = "2026-01-02";
    auto names = compose::exportNames("{序号}_{销售方}_{价税合计}", {unread, unread, dated}, {".png", ".png", ".pdf"}, nullptr);
    EXPECT_EQ(names, (std::vector<std::string>{"扫描件_01.png", "扫描件_01 (2).png", "扫描件_01.pdf"}));
    EXPECT_EQ(compose::exportNames("{日期}_{价税合计}", {dated}, {".pdf"}, nullptr)[0], "2026-01-02.pdf");
}

// A field nothing fills is left out with one separator beside it, never
// leaving a hole ("2022-03-17__181.00").
TEST(ExportNames, EmptyFieldsGoWithTheirSeparator) {
    struct Case {
        const char* tmpl;
        const char* date;
        const char* seller;
        const char* expanded;
    };
    const Case cases[] = {
        {"{日期}_{销售方}_{价税合计}", "2026-01-02", "", "2026-01-02_113.00"},
        {"{日期}_{销售方}_{价税合计}", "", "甲", "甲_113.00"},
        {"{日期}_{销售方}_{价税合计}", "", "", "113.00"},
        {"{销售方} - {日期} - {价税合计}", "2026-01-02", "", "2026-01-02 - 113.00"},
        {"{日期}、{销售方}", "2026-01-02", "", "2026-01-02"},
        {"{序号}.{销售方}_{日期}", "2026-01-02", "", "1_2026-01-02"},
        // Words are no separator: they stay where the template put them.
        {"发票{销售方}开于{日期}", "2026-01-02", "", "发票开于2026-01-02"},
        {"{日期}{销售方}{价税合计}", "2026-01-02", "", "2026-01-02113.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compose::expandTemplate(c.tmpl, fields(c.seller, "113.00", c.date)), c.expanded) << c.tmpl;
    }
}

// A ticket's 销售方 is its trip, else its carrier; nothing known leaves the
// field out rather than empty.
TEST(ExportNames, TicketsNameTheirTripOrCarrier) {
    struct Case {
        Json record;
        const char* name;
    };
    const Json railway = {{"invoiceKind", "railway"}, {"invoiceKindName", "火车票"}, {"invoiceDate", "2022-03-17"},
                          {"totalAmount", 181.0}, {"expenseCategory", "交通"}};
    Json trip = railway;
    trip["departure"] = "南京";
    trip["arrival"] = "上海虹桥";
    Json flight = {{"invoiceKind", "air"}, {"invoiceDate", "2022-03-18"}, {"totalAmount", 900.0},
                   {"departure", "北京"}, {"arrival", "成都"}, {"sellerName", "某航空公司"}};
    Json flightAlone = {{"invoiceKind", "air"}, {"invoiceDate", "2022-03-18"}, {"totalAmount", 900.0}};
    Json invoice = {{"invoiceKind", "digital-normal"}, {"invoiceDate", "2022-03-19"}, {"totalAmount", 50.0},
                    {"departure", "甲"}, {"arrival", "乙"}};
    const Case cases[] = {
        {trip, "2022-03-17_南京-上海虹桥_181.00.ofd"},
        {railway, "2022-03-17_中国铁路_181.00.ofd"},
        {flight, "2022-03-18_北京-成都_900.00.ofd"},
        {flightAlone, "2022-03-18_900.00.ofd"},
        {invoice, "2022-03-19_50.00.ofd"},  // only a ticket's trip names it
    };
    for (const auto& c : cases) {
        auto names = compose::exportNames("", {compose::exportFieldsOf(1, c.record)}, {".ofd"}, nullptr);
        EXPECT_EQ(names[0], c.name) << c.record.dump();
    }
    EXPECT_EQ(compose::exportFieldsOf(1, trip).category, "交通");
}

}  // namespace
}  // namespace xh::test
