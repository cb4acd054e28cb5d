// The e-voucher XBRL instances attached to OFD invoices: each taxonomy's
// facts by name and form, and instances that are damaged or hostile.
#include <gtest/gtest.h>

#include <optional>

#include "ofd/ofd_invoice_fields.h"
#include "ofd/xbrl_invoice.h"
#include "support/ofd_builder.h"

namespace xh::ofd {
namespace {

using test::xbrlFact;
using test::xbrlInstance;
using test::xbrlTuple;

struct Expected {
    std::string type, number, date;
    std::optional<double> total{}, exclTax{}, tax{};
    std::string passenger{}, trip{}, travelDate{}, departure{}, arrival{};
    bool refund = false;
    std::string code{}, check{};
};

std::string railway(const std::string& business) {
    const std::string t = "rai";
    return xbrlFact(t, "Name", "测试乘客") + xbrlFact(t, "TrainNumber", "G1234") +
           xbrlFact(t, "TravelDate", "2025-03-05") + xbrlFact(t, "DepartureStation", "甲城") +
           xbrlFact(t, "DestinationStation", "乙城") + xbrlFact(t, "Fare", "553.00", true) +
           xbrlFact(t, "ElectronicInvoiceRailwayETicketNumber", "25119110000000000001") +
           xbrlFact(t, "DateOfIssue", "2025-03-06") + xbrlFact(t, "TotalAmountExcludingTax", "507.34", true) +
           xbrlFact(t, "TaxAmount", "45.66", true) + xbrlFact(t, "TypeOfBusiness", business);
}

std::string airLeg(const std::string& from, const std::string& to, const std::string& flight, const std::string& date) {
    return xbrlTuple("atr", "DetailInformationOfAirTicketTuple",
                     xbrlFact("atr", "DepartureStation", from) + xbrlFact("atr", "DestinationStation", to) +
                         xbrlFact("atr", "Flight", flight) + xbrlFact("atr", "CarrierDate", date));
}

std::string air(const std::string& legs) {
    const std::string t = "atr";
    return xbrlFact(t, "PassengerName", "测试旅客") +
           xbrlFact(t, "ElectronicInvoiceAirTransportReceiptNumber", "25449000000000000002") + legs +
           xbrlFact(t, "Fare", "1200.00", true) + xbrlFact(t, "FuelSurcharge", "60.00", true) +
           xbrlFact(t, "CivilAviationDevelopmentFund", "50.00", true) + xbrlFact(t, "VatTaxAmount", "104.04", true) +
           xbrlFact(t, "TotalAmount", "1310.00", true) + xbrlFact(t, "IssueDate", "2025-04-02") +
           xbrlFact(t, "IssuingStatus", "正常");
}

std::string ordinary(const std::string& t) {
    return xbrlFact(t, "TypeOfInvoice", "增值税电子普通发票") + xbrlFact(t, "CodeOfInvoice", "044031900111") +
           xbrlFact(t, "NumberOfInvoice", "12345678") + xbrlFact(t, "DateOfIssue", "2021-06-30") +
           xbrlTuple(t, "InformationOfTaxableGoodsOrServicesDetailItemsTuple",
                     xbrlFact(t, "AmountExcludingTax", "1.00", true) + xbrlFact(t, "TaxAmount", "0.01", true)) +
           xbrlFact(t, "TotalAmountExcludingTax", "94.34", true) + xbrlFact(t, "TotalTaxAmount", "5.66", true) +
           xbrlFact(t, "TaxIncludedAmountInFigures", "100.00", true) +
           xbrlFact(t, "IdentifyingCode", "12345678901234567890");
}

void expectRecord(const InvoiceRecord& r, const Expected& e) {
    EXPECT_EQ(r.InvoiceType, e.type);
    EXPECT_EQ(r.InvoiceNumber, e.number);
    EXPECT_EQ(r.InvoiceDate, e.date);
    EXPECT_EQ(r.TotalAmount, e.total);
    EXPECT_EQ(r.AmountExclTax, e.exclTax);
    EXPECT_EQ(r.TaxAmount, e.tax);
    EXPECT_DOUBLE_EQ(r.InvoiceAmount, e.total.value_or(e.exclTax.value_or(0)));
    EXPECT_EQ(r.Passenger, e.passenger);
    EXPECT_EQ(r.TripNumber, e.trip);
    EXPECT_EQ(r.TravelDate, e.travelDate);
    EXPECT_EQ(r.Departure, e.departure);
    EXPECT_EQ(r.Arrival, e.arrival);
    EXPECT_EQ(r.Refund, e.refund);
    EXPECT_EQ(r.InvoiceCode, e.code);
    EXPECT_EQ(r.InvoiceCheckCode, e.check);
    EXPECT_EQ(r.Source, "data");
}

TEST(XbrlInvoiceTest, ReadsEachTaxonomy) {
    struct Case {
        const char* name;
        std::string xml;
        Expected expected;
        InvoiceKind kind;
    };
    const Case cases[] = {
        {"railway e-ticket", xbrlInstance("rai", railway("售")),
         {"51", "25119110000000000001", "2025-03-06", 553.0, 507.34, 45.66, "测试乘客", "G1234", "2025-03-05", "甲城",
          "乙城"},
         InvoiceKind::Railway},
        {"railway refund fee", xbrlInstance("rai", railway("退")),
         {"51", "25119110000000000001", "2025-03-06", 553.0, 507.34, 45.66, "测试乘客", "G1234", "2025-03-05", "甲城",
          "乙城", true},
         InvoiceKind::Railway},
        {"air itinerary over two legs: first flight, final destination",
         xbrlInstance("atr", air(airLeg("甲地", "乙地", "CA1001", "2025-04-01") +
                                 airLeg("乙地", "丙地", "CA1002", "2025-04-03"))),
         {"61", "25449000000000000002", "2025-04-02", 1310.0, {}, 104.04, "测试旅客", "CA1001", "2025-04-01", "甲地",
          "丙地"},
         InvoiceKind::Air},
        {"ordinary invoice: the totals, not a line item's",
         xbrlInstance("inv", ordinary("inv")),
         {"10", "12345678", "2021-06-30", 100.0, 94.34, 5.66, "", "", "", "", "", false, "044031900111",
          "12345678901234567890"},
         InvoiceKind::VatNormal},
        {"air itinerary told by its namespace alone",
         xbrlInstance("atr", xbrlFact("atr", "NumberOfInvoice", "25449000000000000003") +
                                 xbrlFact("atr", "IssueDate", "2025-04-02") + xbrlFact("atr", "TotalAmount", "10.00", true)),
         {"61", "25449000000000000003", "2025-04-02", 10.0},
         InvoiceKind::Air},
        {"no taxonomy namespace: told by the name of the number",
         xbrlInstance("", railway("售")),
         {"51", "25119110000000000001", "2025-03-06", 553.0, 507.34, 45.66, "测试乘客", "G1234", "2025-03-05", "甲城",
          "乙城"},
         InvoiceKind::Railway},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = fieldsFromXbrl(c.xml);
        ASSERT_TRUE(record);
        expectRecord(*record, c.expected);
        EXPECT_EQ(record->kind(), c.kind);
        // The attachment reader hands XBRL to the same reader.
        EXPECT_EQ(toJson(fieldsFromInvoiceXml(c.xml)), toJson(*record));
    }
}

TEST(XbrlInvoiceTest, AFactMustHoldAValueOfItsForm) {
    // The first candidate of each field holds something else; the next one counts.
    const std::string t = "rai";
    const std::string xml = xbrlInstance(
        t, xbrlFact(t, "ElectronicInvoiceRailwayETicketNumber", "见附件") +
               xbrlFact(t, "NumberOfInvoice", "25119110000000000009") + xbrlFact(t, "DateOfIssue", "当日") +
               xbrlFact(t, "IssueDate", "2025年3月7日") + xbrlFact(t, "Fare", "免费") +
               xbrlFact(t, "TotalAmount", "¥1,553.5", true) + xbrlFact(t, "TravelDate", "2025-13-01"));
    auto record = fieldsFromXbrl(xml);
    ASSERT_TRUE(record);
    expectRecord(*record, {"51", "25119110000000000009", "2025-03-07", 1553.5});
}

TEST(XbrlInvoiceTest, DamagedOrHostileInstances) {
    const std::string whole = xbrlInstance("rai", railway("售"));
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    struct Case {
        const char* name;
        std::string xml;
        bool isXbrl;
        std::string number;  // what is read, if anything
    };
    const Case cases[] = {
        {"cut off after the number", whole.substr(0, whole.find("<rai:DateOfIssue")), true, "25119110000000000001"},
        {"cut off inside the root tag", whole.substr(0, whole.find("xmlns:rai") + 5), false, ""},
        {"another root", "<EInvoice><EIid>25119110000000000001</EIid></EInvoice>", false, ""},
        {"a document type declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE xbrl [<!ENTITY n \"25119110000000000001\">]>"
         "<xbrl><rai:ElectronicInvoiceRailwayETicketNumber>&n;</rai:ElectronicInvoiceRailwayETicketNumber></xbrl>",
         false, ""},
        {"nested beyond reason", "<xbrl>" + deep + "<NumberOfInvoice>12345678</NumberOfInvoice>", true, ""},
        {"a value too long to be a field",
         xbrlInstance("inv", xbrlFact("inv", "NumberOfInvoice", std::string(5000, '1'))), true, ""},
        {"not XML", std::string("PK\x03\x04\0\0binary", 12), false, ""},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = fieldsFromXbrl(c.xml);
        EXPECT_EQ(record.has_value(), c.isXbrl);
        if (record) EXPECT_EQ(record->InvoiceNumber, c.number);
    }
}

}  // namespace
}  // namespace xh::ofd
