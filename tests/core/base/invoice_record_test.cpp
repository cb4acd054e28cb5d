// The one invoice record: a second source completes the first, never overrides it.
#include <gtest/gtest.h>

#include "base/invoice_record.h"

namespace xh {
namespace {

TEST(MergeMissingTest, FillsOnlyEmptyFields) {
    InvoiceRecord into;
    into.InvoiceNumber = "111";
    into.InvoiceAmount = 1;
    into.TotalAmount = 1;
    into.Source = "qr";
    InvoiceRecord from;
    from.InvoiceType = "51";
    from.InvoiceCode = "0440";
    from.InvoiceNumber = "222";
    from.InvoiceDate = "2020-01-02";
    from.InvoiceAmount = 2;
    from.TotalAmount = 2;
    from.TaxAmount = 0.17;
    from.InvoiceCheckCode = "99";
    from.Passenger = "张三";
    from.TripNumber = "G1";
    from.Refund = true;
    from.Source = "data";
    mergeMissing(into, from);
    EXPECT_EQ(into.InvoiceType, "51");
    EXPECT_EQ(into.InvoiceCode, "0440");
    EXPECT_EQ(into.InvoiceNumber, "111");
    EXPECT_EQ(into.InvoiceDate, "2020-01-02");
    EXPECT_DOUBLE_EQ(into.InvoiceAmount, 1);
    EXPECT_EQ(into.TotalAmount, 1.0);
    EXPECT_EQ(into.TaxAmount, 0.17);
    EXPECT_EQ(into.InvoiceCheckCode, "99");
    EXPECT_EQ(into.Passenger, "张三");
    EXPECT_EQ(into.TripNumber, "G1");
    EXPECT_TRUE(into.Refund);
    EXPECT_EQ(into.Source, "qr");
    EXPECT_TRUE(into.complete());
}

}  // namespace
}  // namespace xh
