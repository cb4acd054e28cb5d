#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "ofd/ofd_invoice_fields.h"

namespace xh::ofd {
namespace {

struct Expected {
    std::string type, code, number, date;
    std::optional<double> total, exclTax, tax;
    std::string check;
};

// InvoiceAmount is the total where known, else the amount before tax.
void expectFields(const InvoiceRecord& f, const Expected& e) {
    EXPECT_EQ(f.InvoiceType, e.type);
    EXPECT_EQ(f.InvoiceCode, e.code);
    EXPECT_EQ(f.InvoiceNumber, e.number);
    EXPECT_EQ(f.InvoiceDate, e.date);
    EXPECT_EQ(f.TotalAmount, e.total);
    EXPECT_EQ(f.AmountExclTax, e.exclTax);
    EXPECT_EQ(f.TaxAmount, e.tax);
    EXPECT_DOUBLE_EQ(f.InvoiceAmount, e.total.value_or(e.exclTax.value_or(0)));
    EXPECT_EQ(f.InvoiceCheckCode, e.check);
    EXPECT_EQ(f.Source, "data");
    EXPECT_EQ(f.complete(), !e.number.empty() && !e.date.empty() && (e.total || e.exclTax));
}

std::string ofdXml(const std::string& customDatas) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\" DocType=\"OFD\" Version=\"1.0\"><ofd:DocBody>"
           "<ofd:DocInfo><ofd:DocID>x</ofd:DocID><ofd:CustomDatas>" +
           customDatas +
           "</ofd:CustomDatas></ofd:DocInfo><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>";
}

std::string data(const std::string& name, const std::string& value) {
    return "<ofd:CustomData Name=\"" + name + "\">" + value + "</ofd:CustomData>";
}

TEST(FieldsFromCustomDatasTest, ReadsTheInvoiceKeys) {
    struct Case {
        const char* name;
        std::string xml;
        Expected expected;
    };
    const Case cases[] = {
        {"full VAT e-invoice, tax-inclusive total preferred",
         ofdXml(data("发票代码", "050001700111") + data("发票号码", "99999951") + data("合计金额", "300.00") +
                data("价税合计", "318.00") + data("开票日期", "2020年10月10日") + data("校验码", "14754822929856772523") +
                data("模板编号", "增值税电子普通发票")),
         {"10", "050001700111", "99999951", "2020-10-10", 318.0, 300.0, {}, "14754822929856772523"}},
        {"fully digital invoice: no code, total without tax only",
         ofdXml(data("发票号码", "25442000000127444519") + data("合计金额", "20000.00") + data("合计税额", "1800.00") +
                data("开票日期", "2025年03月07日")),
         {"", "", "25442000000127444519", "2025-03-07", {}, 20000.0, 1800.0, ""}},
        {"ISO date, currency sign and thousands separator, spaced check code",
         ofdXml(data("发票号码", " 31471858 ") + data("开票日期", "2020-10-04") + data("价税合计", "¥1,234.5") +
                data("校验码", "01897 10905 47488 98321")),
         {"", "", "31471858", "2020-10-04", 1234.5, {}, {}, "01897109054748898321"}},
        {"compact date, full-width currency sign, empty first total",
         ofdXml(data("价税合计", "") + data("合计金额", "￥ 88") + data("发票号码", "12345678") +
                data("开票日期", "20240105")),
         {"", "", "12345678", "2024-01-05", {}, 88.0, {}, ""}},
        {"missing values",
         ofdXml(data("发票号码", "") + data("开票日期", "明天") + data("价税合计", "壹佰元整") +
                data("native-producer", "SuwellFormSDK")),
         {}},
        {"GBK-encoded file",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody>"
         "<ofd:DocInfo><ofd:CustomDatas>"
         "<ofd:CustomData Name=\"\xb7\xa2\xc6\xb1\xba\xc5\xc2\xeb\">12345678</ofd:CustomData>"    // 发票号码
         "<ofd:CustomData Name=\"\xbf\xaa\xc6\xb1\xc8\xd5\xc6\xda\">2020-10-10</ofd:CustomData>"  // 开票日期
         "<ofd:CustomData Name=\"\xbc\xdb\xcb\xb0\xba\xcf\xbc\xc6\">318</ofd:CustomData>"         // 价税合计
         "</ofd:CustomDatas></ofd:DocInfo></ofd:DocBody></ofd:OFD>",
         {"", "", "12345678", "2020-10-10", 318.0, {}, {}, ""}},
        {"no custom data", ofdXml(""), {}},
        {"not XML", "PK\x03\x04 binary", {}},
        {"fully digital special invoice type",
         ofdXml(data("发票类型", "电子发票（增值税专用发票）") + data("发票号码", "1") + data("开票日期", "2025-1-2") +
                data("价税合计", "-5.1")),
         {"31", "", "1", "2025-01-02", -5.1, {}, {}, ""}},
        {"type named as the text layer and the QR codes name it",
         ofdXml(data("发票种类", "增值税电子专用发票") + data("发票号码", "12345678") + data("开票日期", "2021-03-04") +
                data("合计金额", "100") + data("合计税额", "13") + data("价税合计", "113")),
         {"08", "", "12345678", "2021-03-04", 113.0, 100.0, 13.0, ""}},
        {"a QR text in the data names the type",
         ofdXml(data("GraphCode", "01,04,3300211130,12345678,100.00,20210304,,AB") + data("发票种类", "增值税电子专用发票")),
         {"04", "", "", "", {}, {}, {}, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFields(fieldsFromCustomDatas(c.xml), c.expected);
    }
}

TEST(FieldsFromCustomDatasTest, ADocumentTypeDeclarationIsNotRead) {
    // Entities could multiply the text; such a file is left unread.
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE OFD [<!ENTITY n \"12345678\">]>" +
                            ofdXml(data("发票号码", "&n;") + data("开票日期", "2020-01-01") + data("价税合计", "1"))
                                .substr(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n").size());
    expectFields(fieldsFromCustomDatas(xml), {});
}

TEST(FieldsFromInvoiceXmlTest, ReadsEveryNamespaceVariant) {
    const std::string body =
        "<fp:InvoiceCode>050001700111</fp:InvoiceCode><fp:InvoiceNo>12235358</fp:InvoiceNo>"
        "<fp:IssueDate>2020年08月05日</fp:IssueDate><fp:InvoiceCheckCode>16630282980991510014</fp:InvoiceCheckCode>"
        "<fp:TaxExclusiveTotalAmount>10000.00</fp:TaxExclusiveTotalAmount>"
        "<fp:GoodsInfos><fp:GoodsInfo><fp:Amount>100.00</fp:Amount></fp:GoodsInfo></fp:GoodsInfos>"
        "<fp:TaxInclusiveTotalAmount>10600.00</fp:TaxInclusiveTotalAmount>"
        "<fp:GraphCode>01,10,050001700111,12235358,10000.00,20200805,16630282980991510014,7257</fp:GraphCode>";
    auto without = [](std::string s) {
        for (std::size_t p; (p = s.find("fp:")) != std::string::npos;) s.erase(p, 3);
        return s;
    };
    const Expected expected{"10", "050001700111", "12235358", "2020-08-05", 10600.0, 10000.0, {}, "16630282980991510014"};
    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"2019 namespace", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\"?><eInvoice "
                           "xmlns:fp=\"http://www.edrm.org.cn/schema/e-invoice/2019\">" + body + "</eInvoice>"},
        {"2016 namespace", "<fp:eInvoice xmlns:fp=\"http://www.edrm.org.cn/schema/e-invoice/2016\">" + body +
                               "</fp:eInvoice>"},
        {"no namespace", "<eInvoice>" + without(body) + "</eInvoice>"},
        {"undeclared prefix", "<eInvoice>" + body + "</eInvoice>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFields(fieldsFromInvoiceXml(c.xml), expected);
    }
}

TEST(FieldsFromInvoiceXmlTest, FullyDigitalInvoiceAndPartialFiles) {
    struct Case {
        const char* name;
        std::string xml;
        Expected expected;
    };
    const Case cases[] = {
        {"fully digital layout",
         "<EInvoice><TaxSupervisionInfo><InvoiceNumber>25442000000127444519</InvoiceNumber>"
         "<IssueTime>2025-03-07 10:11:12</IssueTime></TaxSupervisionInfo><EInvoiceData><BasicInformation>"
         "<TotalAmWithoutTax>20000.00</TotalAmWithoutTax><TotalTax-includedAmount>21800</TotalTax-includedAmount>"
         "</BasicInformation></EInvoiceData></EInvoice>",
         {"", "", "25442000000127444519", "2025-03-07", 21800.0, 20000.0, {}, ""}},
        {"date and amount missing", "<eInvoice><InvoiceNo>7</InvoiceNo><IssueDate></IssueDate></eInvoice>",
         {"", "", "7", "", {}, {}, {}, ""}},
        {"cut off mid-way", "<eInvoice><InvoiceNo>12345678</InvoiceNo><IssueDate>2021-0",
         {"", "", "12345678", "", {}, {}, {}, ""}},
        {"an amount that is not one", "<eInvoice><TaxInclusiveTotalAmount>1.2.3</TaxInclusiveTotalAmount>"
                                      "<TaxExclusiveTotalAmount>9.999</TaxExclusiveTotalAmount></eInvoice>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFields(fieldsFromInvoiceXml(c.xml), c.expected);
    }
}

TEST(FieldsFromCustomTagTest, JoinsTheTextsOfTheReferencedObjects) {
    const std::map<std::string, std::string, std::less<>> objects = {
        {"11", "03200160"}, {"12", "0511"}, {"13", "31471858"}, {"14", "2020年10月04日"},
        {"15", "¥"},        {"16", "198.04"}, {"17", "¥"},      {"18", "200.00"},
        {"19", "01897 10905 47488 98321"}, {"20", "99999999"},
    };
    auto textOf = [&](std::string_view id) {
        auto it = objects.find(id);
        return it == objects.end() ? std::string() : it->second;
    };
    auto ref = [](const char* id) { return std::string("<ofd:ObjectRef PageRef=\"1\">") + id + "</ofd:ObjectRef>"; };
    struct Case {
        const char* name;
        std::string xml;
        Expected expected;
    };
    const Case cases[] = {
        {"fp namespace, totals in two objects each",
         "<fp:root xmlns:fp=\"urn:fp\" xmlns:ofd=\"http://www.ofdspec.org/2016\"><fp:InvoiceCode>" + ref("11") +
             ref("12") + "</fp:InvoiceCode><fp:InvoiceNo>" + ref("13") + "</fp:InvoiceNo><fp:IssueDate>" + ref("14") +
             "</fp:IssueDate><fp:TaxExclusiveTotalAmount>" + ref("15") + ref("16") +
             "</fp:TaxExclusiveTotalAmount><fp:TaxInclusiveTotalAmount>" + ref("17") + ref("18") +
             "</fp:TaxInclusiveTotalAmount><fp:InvoiceCheckCode>" + ref("19") + "</fp:InvoiceCheckCode></fp:root>",
         {"", "032001600511", "31471858", "2020-10-04", 200.0, 198.04, {}, "01897109054748898321"}},
        {"ofd namespace, nested groups, a field listed twice keeps the first",
         "<ofd:root xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:InvoiceNo>" + ref("13") +
             "</ofd:InvoiceNo><ofd:Buyer><ofd:BuyerName>" + ref("20") + "</ofd:BuyerName></ofd:Buyer>"
             "<ofd:IssueDate>" + ref("14") + "</ofd:IssueDate><ofd:InvoiceNo>" + ref("20") +
             "</ofd:InvoiceNo><ofd:TaxExclusiveTotalAmount>" + ref("15") + ref("16") +
             "</ofd:TaxExclusiveTotalAmount></ofd:root>",
         {"", "", "31471858", "2020-10-04", {}, 198.04, {}, ""}},
        {"undeclared prefixes",
         "<ofd:root><fp:InvoiceNo>" + ref("13") + "</fp:InvoiceNo><fp:IssueDate>" + ref("14") +
             "</fp:IssueDate><fp:TaxInclusiveTotalAmount>" + ref("18") + "</fp:TaxInclusiveTotalAmount></ofd:root>",
         {"", "", "31471858", "2020-10-04", 200.0, {}, {}, ""}},
        {"empty prefix",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<:eInvoice xmlns:=\"\"><InvoiceNo>" + ref("13") +
             "</InvoiceNo><IssueDate>" + ref("14") + "</IssueDate><TaxInclusiveTotalAmount>" + ref("17") +
             ref("18") + "</TaxInclusiveTotalAmount></:eInvoice>",
         {"", "", "31471858", "2020-10-04", 200.0, {}, {}, ""}},
        {"unknown objects give nothing",
         "<root><InvoiceNo><ObjectRef>404</ObjectRef></InvoiceNo><IssueDate><ObjectRef/></IssueDate></root>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFields(fieldsFromCustomTag(c.xml, textOf), c.expected);
    }
}

}  // namespace
}  // namespace xh::ofd
