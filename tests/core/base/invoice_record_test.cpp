#include <gtest/gtest.h>

#include "base/invoice_record.h"

namespace xh {
namespace {

InvoiceRecord fullRecord() {
    InvoiceRecord r;
    r.InvoiceType = "32";
    r.InvoiceNumber = "25442000000127444519";
    r.InvoiceDate = "2025-03-07";
    r.InvoiceAmount = 113;
    r.AmountExclTax = 100;
    r.TaxAmount = 13;
    r.TotalAmount = 113;
    r.SellerName = "某某科技有限公司";
    r.SellerTaxId = "91440300MA5ABCDE1X";
    r.BuyerName = "某某贸易有限公司";
    r.BuyerTaxId = "91110000100000000X";
    r.ItemName = "*信息技术服务*技术服务费";
    r.ItemCount = 2;
    r.Issuer = "王五";
    r.Remark = "项目编号 A-1";
    r.Source = "text";
    return r;
}

TEST(InvoiceRecordTest, TravelsThroughItsJsonWhole) {
    InvoiceRecord ticket;
    ticket.InvoiceNumber = "22119100000012345678";
    ticket.InvoiceType = "51";
    ticket.Passenger = "张三";
    ticket.TripNumber = "G123";
    ticket.TravelDate = "2024-12-05";
    ticket.Departure = "北京南";
    ticket.Arrival = "上海虹桥";
    ticket.Refund = true;
    InvoiceRecord pilot;  // a kind its type code would not give
    pilot.InvoiceType = "10";
    pilot.KindOverride = InvoiceKind::Railway;
    for (const InvoiceRecord& sent : {fullRecord(), ticket, pilot, InvoiceRecord::failure("识别失败")}) {
        Json json = toJson(sent);
        auto back = invoiceRecordFromJson(json);
        ASSERT_TRUE(back) << json.dump();
        EXPECT_EQ(toJson(*back), json);
        EXPECT_EQ(back->kind(), sent.kind());
    }
    EXPECT_EQ(toJson(pilot)["invoiceKind"], "railway");
}

TEST(InvoiceRecordTest, SignaturesAndMismatchesTravelThroughTheJson) {
    SignatureCheck valid{SignatureStatus::Valid, "SES v4", "某某税务局", "2025-06-05 10:11:12", "SM2-SM3",
                         "Doc_0/Pages/Page_0/Content.xml 等 6 个文件", "", {"Doc_0/Document.xml"}};
    SignatureCheck modified{SignatureStatus::Modified, "adbe.pkcs7.detached", "某某科技有限公司", "", "RSA-SHA256",
                            "整个文件（第1次保存）", "签名覆盖的内容已改变", {}};
    InvoiceRecord twoSigned = fullRecord();
    twoSigned.Signatures = SignatureReport{{valid, modified}};
    twoSigned.Mismatches = {{"invoiceNumber", {{"qr", "25442000000127444519"}, {"text", "25442000000127444510"}}},
                            {"totalAmount", {{"qr", "113.00"}, {"text", "1130.00"}}}};
    InvoiceRecord oneSigned = fullRecord();
    oneSigned.Signatures = SignatureReport{{valid}};
    InvoiceRecord unsignedPdf = fullRecord();
    unsignedPdf.Signatures = SignatureReport{};
    // A file whose fields could not be read still says what its signatures prove.
    InvoiceRecord failed = InvoiceRecord::failure("未从 PDF 图片中识别到二维码");
    failed.Signatures = SignatureReport{{modified}};

    Json json = toJson(twoSigned);
    EXPECT_EQ(json["signature"]["status"], "modified") << "the worst signature speaks for the file";
    EXPECT_EQ(json["signature"]["signer"], "某某科技有限公司");
    ASSERT_EQ(json["signatures"].size(), 2u);
    EXPECT_EQ(json["signatures"][0]["status"], "valid");
    EXPECT_EQ(json["mismatches"][1], (Json{{"field", "totalAmount"}, {"values", {{"qr", "113.00"}, {"text", "1130.00"}}}}));
    EXPECT_FALSE(toJson(oneSigned).contains("signatures")) << "one signature is the file's verdict alone";
    EXPECT_EQ(toJson(unsignedPdf)["signature"], (Json{{"status", "unsigned"}}));
    EXPECT_FALSE(toJson(fullRecord()).contains("signature")) << "never checked: nothing said";
    EXPECT_EQ(toJson(failed)["signature"]["status"], "modified");

    for (const InvoiceRecord& sent : {twoSigned, oneSigned, unsignedPdf, failed}) {
        Json sentJson = toJson(sent);
        auto back = invoiceRecordFromJson(sentJson);
        ASSERT_TRUE(back) << sentJson.dump();
        EXPECT_EQ(toJson(*back), sentJson);
        ASSERT_TRUE(back->Signatures);
        EXPECT_EQ(back->Signatures->status(), sent.Signatures->status());
        EXPECT_EQ(back->Mismatches, sent.Mismatches);
    }

    Json unknownStatus = json;
    unknownStatus["signature"]["status"] = "trusted";
    Json numberValue = json;
    numberValue["mismatches"][0]["values"]["qr"] = 1;
    Json listOfStrings = json;
    listOfStrings["signatures"] = Json::array({"valid"});
    for (const Json& bad : {unknownStatus, numberValue, listOfStrings}) EXPECT_FALSE(invoiceRecordFromJson(bad)) << bad.dump();
}

TEST(InvoiceRecordTest, WrongJsonTypesAreRefused) {
    Json good = toJson(fullRecord());
    for (const char* key : {"invoiceNumber", "sellerName", "totalAmount", "itemCount", "refund", "invoiceKind"}) {
        Json bad = good;
        bad[key] = key == std::string("invoiceNumber") || key == std::string("sellerName") ? Json(3) : Json("x");
        EXPECT_FALSE(invoiceRecordFromJson(bad)) << key;
    }
    Json negative = good;
    negative["itemCount"] = -1;
    EXPECT_FALSE(invoiceRecordFromJson(negative));
}

TEST(InvoiceRecordTest, AmountsThatDoNotAddUpAreFlaggedAndKept) {
    struct Case {
        double exclTax, tax, total;
        bool flagged;
    } cases[] = {
        {100, 13, 113, false}, {100, 13, 113.01, false}, {100, 13, 113.02, true}, {0.1, 0.2, 0.3, false}, {47.26, 6.14, 53.40, false},
    };
    for (const auto& c : cases) {
        InvoiceRecord r = fullRecord();
        r.AmountExclTax = c.exclTax;
        r.TaxAmount = c.tax;
        r.TotalAmount = c.total;
        EXPECT_EQ(r.amountsDisagree(), c.flagged) << c.exclTax << "+" << c.tax << " vs " << c.total;
        Json json = toJson(r);
        EXPECT_EQ(json.contains("amountMismatch"), c.flagged);
        EXPECT_EQ(json["totalAmount"], c.total);
    }
}

TEST(InvoiceRecordTest, MergeFillsOnlyWhatIsMissing) {
    InvoiceRecord fromQr;
    fromQr.InvoiceType = "32";
    fromQr.InvoiceNumber = "25442000000127444519";
    fromQr.InvoiceAmount = 113;
    fromQr.TotalAmount = 113;
    InvoiceRecord fromData = fullRecord();
    fromData.InvoiceNumber = "99999999999999999999";
    fromData.TotalAmount = 999;
    mergeMissing(fromQr, fromData);
    EXPECT_EQ(fromQr.InvoiceNumber, "25442000000127444519");
    EXPECT_EQ(fromQr.TotalAmount, 113);
    EXPECT_EQ(fromQr.AmountExclTax, 100);
    EXPECT_EQ(fromQr.SellerName, "某某科技有限公司");
    EXPECT_EQ(fromQr.ItemCount, 2);
    EXPECT_EQ(fromQr.InvoiceDate, "2025-03-07");
}

TEST(InvoiceRecordTest, WorthIsTheTotalWhenKnown) {
    InvoiceRecord oldStyle;
    oldStyle.InvoiceAmount = 47.26;  // 金额 from an old-style QR code
    EXPECT_EQ(oldStyle.worth(), 47.26);
    oldStyle.TotalAmount = 53.40;
    EXPECT_EQ(oldStyle.worth(), 53.40);
}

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
