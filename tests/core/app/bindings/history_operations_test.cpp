// The print ledger's bindings: what a print or download records, the page's
// batch lookup, the history dialog's calls, and a damaged ledger at start.
#include "app/bindings/history_operations.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "app/app.h"
#include "base/fileio.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

class HistoryOperations : public ::testing::Test {
protected:
    TempDir home;
    App app{std::make_shared<FileCache>()};

    void SetUp() override { app.setDirEnvironmentForTesting(DirEnvironment{home.str(), home.str(), home.str()}); }

    std::string ledgerPath() const { return (home.path() / "xh_kova" / kPrintLedgerFileName).string(); }

    Json call(const std::string& name, Json args) {
        auto result = app.call(name, args);
        EXPECT_TRUE(result.ok) << name << ": " << result.error;
        return result.value;
    }
};

Json invoiceJson(const std::string& fileId, const std::string& type, const std::string& code, const std::string& number) {
    return {{"fileId", fileId},          {"name", "页面上的名字.pdf"}, {"invoiceType", type},
            {"invoiceCode", code},       {"invoiceNumber", number},   {"invoiceDate", "2025-06-16"},
            {"invoiceAmount", 100.5},    {"invoiceCheckCode", "8899"}};
}

Json key(const std::string& type, const std::string& code, const std::string& number) {
    return {{"invoiceType", type}, {"invoiceCode", code}, {"invoiceNumber", number}};
}

TEST_F(HistoryOperations, AnOutputRecordsEachDescribedFileOnceAndTheBatchLookupFindsThem) {
    app.files().set("paper", "纸质.pdf", "application/pdf", "x");
    app.files().set("digital", "数电.pdf", "application/pdf", "x");
    Json request = {{"fileIds", {"paper", "digital", "unrecognised", "paper"}},
                    {"invoices",
                     {invoiceJson("paper", "10", "044031900111", "87654321"),
                      invoiceJson("digital", "31", "", "25442000000123456789")}}};
    std::string today = ledgerTime(platform::localTime(std::time(nullptr))).substr(0, 10);
    recordOutput(app, {"paper", "digital", "unrecognised", "paper"}, requestedInvoices(request), LedgerAction::Print,
                 "/tmp/kova_print_x.pdf");

    Json answers = call("LookupPrintHistory",
                        Json::array({Json::array({key("10", "044031900111", "87654321"), key("04", "044031900111", "87654321"),
                                                  key("32", "", " 25442000000123456789 "), key("10", "1", ""), Json::object()})}));
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0]["lastPrinted"], today);
    EXPECT_EQ(answers[0]["count"], 1) << "a file sent twice is one print";
    EXPECT_EQ(answers[0]["history"][0]["fileName"], "纸质.pdf") << "the name the file was loaded under";
    EXPECT_EQ(answers[0]["history"][0]["action"], "print");
    EXPECT_EQ(answers[0]["history"][0]["outputPath"], "/tmp/kova_print_x.pdf");
    EXPECT_EQ(answers[1]["lastPrinted"], today) << "the same code and number read with another type is the same invoice";
    EXPECT_EQ(answers[2]["lastPrinted"], today) << "a 数电 invoice is found by its number alone";
    EXPECT_TRUE(answers[3].is_null());
    EXPECT_TRUE(answers[4].is_null());
}

TEST_F(HistoryOperations, TheDialogListsSearchesRemovesAndClears) {
    std::map<std::string, LedgerInvoice> invoices;
    for (const char* number : {"11112222", "33334444", "55552222"}) {
        app.files().set(number, std::string(number) + ".pdf", "application/pdf", "x");
        LedgerInvoice invoice;
        invoice.record.InvoiceType = "10";
        invoice.record.InvoiceCode = "1";
        invoice.record.InvoiceNumber = number;
        invoice.record.InvoiceDate = "2025-01-01";
        invoices[number] = invoice;
    }
    recordOutput(app, {"11112222", "33334444"}, invoices, LedgerAction::Print, "/tmp/a.pdf");
    recordOutput(app, {"55552222"}, invoices, LedgerAction::Download, "/home/u/b.pdf");

    auto numbers = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& entry : list) out.push_back(entry["invoiceNumber"]);
        return out;
    };
    EXPECT_EQ(numbers(call("ListPrintHistory", Json::array())), (std::vector<std::string>{"55552222", "33334444", "11112222"}));
    EXPECT_EQ(numbers(call("ListPrintHistory", Json::array({{{"number", "2222"}}}))),
              (std::vector<std::string>{"55552222", "11112222"}));
    EXPECT_EQ(numbers(call("ListPrintHistory", Json::array({{{"number", ""}, {"limit", 1}}}))),
              (std::vector<std::string>{"55552222"}));
    Json newest = call("ListPrintHistory", Json::array())[0];
    EXPECT_TRUE(newest["invoiceAmount"].is_null());

    EXPECT_EQ(call("RemovePrintHistoryEntry", Json::array({newest["id"]})), true);
    EXPECT_EQ(call("RemovePrintHistoryEntry", Json::array({newest["id"]})), false);
    EXPECT_EQ(call("ListPrintHistory", Json::array()).size(), 2u);
    call("ClearPrintHistory", Json::array());
    EXPECT_EQ(call("ListPrintHistory", Json::array()).size(), 0u);

    const std::pair<const char*, Json> malformed[] = {
        {"LookupPrintHistory", Json::array()},
        {"LookupPrintHistory", Json::array({Json::array({1})})},
        {"LookupPrintHistory", Json::array({Json::array({{{"invoiceNumber", 1}}})})},
        {"ListPrintHistory", Json::array({{{"limit", "ten"}}})},
        {"ListPrintHistory", Json::array({{{"number", 5}}})},
        {"RemovePrintHistoryEntry", Json::array({"1"})},
        {"RemovePrintHistoryEntry", Json::array()},
    };
    for (const auto& [name, args] : malformed) {
        SCOPED_TRACE(std::string(name) + " " + args.dump());
        auto result = app.call(name, args);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error.rfind("参数无效", 0), 0u) << result.error;
    }
}

TEST_F(HistoryOperations, AMalformedOrFailedOutputRecordsNothing) {
    const Json bad[] = {
        Json{{"invoices", "all"}},
        Json{{"invoices", {1}}},
        Json{{"invoices", {{{"invoiceNumber", "1"}}}}},
        Json{{"invoices", {{{"fileId", "a"}, {"invoiceAmount", "100"}}}}},
        Json{{"invoices", {{{"fileId", "a"}, {"invoiceNumber", 87654321}}}}},
    };
    for (const auto& request : bad) {
        SCOPED_TRACE(request.dump());
        EXPECT_THROW(requestedInvoices(request), ArgumentError);
        Json sent = request;
        sent["fileIds"] = {"a"};
        auto result = app.call("GeneratePdfFile", Json::array({sent}));
        EXPECT_EQ(result.error.rfind("参数无效", 0), 0u) << result.error;
    }
    EXPECT_TRUE(requestedInvoices(Json::object()).empty());
    EXPECT_TRUE(requestedInvoices(Json{{"invoices", nullptr}}).empty());

    // A composition that fails (here: a file no longer cached) records nothing.
    for (const char* op : {"GeneratePdfFile", "PrintPdfFile"}) {
        auto result = app.call(op, Json::array({{{"fileIds", {"gone"}},
                                                 {"invoices", {invoiceJson("gone", "10", "1", "2")}}}}));
        EXPECT_EQ(result.error, "文件缓存不存在: gone");
    }
    EXPECT_FALSE(fs::exists(ledgerPath())) << "nothing asked for the ledger, so it was never even created";
}

TEST_F(HistoryOperations, ADamagedLedgerIsMovedAsideAndSaidOnce) {
    home.write("xh_kova/print_ledger.db", std::string(6000, '\x7f'));
    Json first = call("OpenPrintHistory", Json::array());
    EXPECT_EQ(first["path"], ledgerPath());
    ASSERT_TRUE(first.contains("notice"));
    std::string notice = first["notice"];
    EXPECT_EQ(notice.rfind("打印记录文件已损坏，已另存为 print_ledger.db.damaged-", 0), 0u) << notice;
    EXPECT_NE(notice.find("并重新开始记录"), std::string::npos);
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(home.path() / "xh_kova")) {
        if (entry.path().filename().string().rfind("print_ledger.db.damaged-", 0) == 0) {
            ++aside;
            EXPECT_EQ(*readWholeFile(entry.path().string()), std::string(6000, '\x7f'));
        }
    }
    EXPECT_EQ(aside, 1u);
    EXPECT_FALSE(call("OpenPrintHistory", Json::array()).contains("notice"));
    EXPECT_EQ(call("LookupPrintHistory", Json::array({Json::array({key("10", "1", "2")})})), Json::array({nullptr}));
}

TEST_F(HistoryOperations, ALedgerThatCannotBeOpenedFailsItsCallsWithAReason) {
    // A folder where the file should be: nothing SQLite can open, and nothing to move aside.
    fs::create_directories(ledgerPath());
    auto opened = app.call("OpenPrintHistory", Json::array());
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error.rfind("打开打印记录失败", 0), 0u) << opened.error;
    auto lookup = app.call("LookupPrintHistory", Json::array({Json::array({key("10", "1", "2")})}));
    EXPECT_FALSE(lookup.ok);
    EXPECT_TRUE(fs::is_directory(ledgerPath()));
}

}  // namespace
}  // namespace xh::test
