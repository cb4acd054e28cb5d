// "一键打印" without a window: the sheets are composed into the print file,
// the host (faked here) is asked to print it, and only a job the printer
// took reaches the print ledger.
#include "app/bindings/printing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/bindings/history_operations.h"
#include "base/fileio.h"
#include "core/compose/compose_support.h"
#include "core/compose/output_places_support.h"
#include "support/sheet_fixtures.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

// Answers the print call as told, reports the sheets as a printer would,
// and remembers what it was asked.
class FakePrintHost : public HostContext {
public:
    Result<PrintAnswer> answer = PrintAnswer{true, "办公室打印机"};
    std::vector<PrintJob> jobs;
    std::vector<std::size_t> sheetsSeen;  // pages of the file each job named, read when asked
    std::vector<std::pair<std::string, Json>> events;

    Result<std::vector<std::string>> openFilesDialog(const std::string&, const std::string&,
                                                    const std::vector<std::string>&) override {
        return std::vector<std::string>{};
    }
    Result<PrintAnswer> printPdf(const PrintJob& job) override {
        jobs.push_back(job);
        auto bytes = readWholeFile(job.pdfPath);
        sheetsSeen.push_back(bytes ? readPages(*bytes).size() : 0);
        if (answer && answer->printed) {
            for (int done = 0; done <= 2; ++done) job.progress(done, 2);
        }
        return answer;
    }
    void emitEvent(const std::string& name, const Json& payload) override { events.emplace_back(name, payload); }
    void quit() override {}
};

class Printing : public ::testing::Test {
protected:
    TempDir home;
    App app{std::make_shared<FileCache>()};
    std::shared_ptr<FakePrintHost> host = std::make_shared<FakePrintHost>();
    Outputs out;
    Batch batch;

    void SetUp() override {
        app.setDirEnvironmentForTesting(DirEnvironment{home.str(), home.str(), home.str()});
        app.setContextForTesting(host);
        batch.add("paper", makePdf({markedPage(600, 400, "A")}));
        batch.add("photo", makePdf({markedPage(595, 842, "B")}));
        batch.add("other", makePdf({markedPage(600, 400, "C")}));
    }

    OperationResult print() {
        Json invoice = {{"fileId", "paper"},
                        {"invoiceType", "10"},
                        {"invoiceCode", "044031900111"},
                        {"invoiceNumber", "87654321"},
                        {"invoiceDate", "2025-06-16"}};
        Json request = {{"invoices", Json::array({invoice})}};
        return printThroughHost(app, batch.request("single"), batch.lookup(), requestedInvoices(request), out.places);
    }

    // Whether the ledger knows the one described invoice.
    bool ledgerKnowsIt() {
        auto found = app.call("LookupPrintHistory",
                              Json::parse(R"([[{"invoiceType": "10", "invoiceCode": "044031900111", "invoiceNumber": "87654321"}]])"));
        EXPECT_TRUE(found.ok) << found.error;
        return found.ok && !found.value[0].is_null();
    }
};

TEST_F(Printing, APrintedJobIsRecordedAndItsPrinterChosenNextTime) {
    auto printed = print();
    ASSERT_TRUE(printed.ok) << printed.error;
    ASSERT_EQ(host->jobs.size(), 1u);
    const std::string printFile = out.places.tempDir + "/kova_print_20260103_090507.pdf";
    EXPECT_EQ(host->jobs[0].pdfPath, printFile);
    EXPECT_EQ(host->sheetsSeen[0], 3u) << "the host is asked only once the file holds every sheet";
    EXPECT_EQ(host->jobs[0].preferredPrinter, "") << "nothing was chosen before";
    EXPECT_TRUE(out.opened.empty()) << "printing never opens a viewer";
    EXPECT_TRUE(ledgerKnowsIt());
    ASSERT_EQ(host->events.size(), 3u);
    EXPECT_EQ(host->events.back().first, kPrintProgressEvent);
    EXPECT_EQ(host->events.back().second, (Json{{"done", 2}, {"total", 2}}));

    // The next dialog starts on the printer chosen last, also after a cancel.
    host->answer = PrintAnswer{};
    EXPECT_EQ(print().error, kPrintCancelled);
    EXPECT_EQ(host->jobs[1].preferredPrinter, "办公室打印机");
    EXPECT_EQ(loadLastPrinter(app.configDir()), "办公室打印机");
}

TEST_F(Printing, NothingIsRecordedUnlessThePrinterTookTheJob) {
    const std::pair<Result<PrintAnswer>, std::string> outcomes[] = {
        {PrintAnswer{}, "已取消打印"},
        {Error{"打印机拒绝了打印任务: The printer or class is not accepting jobs."},
         "打印机拒绝了打印任务: The printer or class is not accepting jobs."},
        {Error{"没有可用的打印机"}, "没有可用的打印机"},
    };
    for (const auto& [answer, message] : outcomes) {
        SCOPED_TRACE(message);
        host->answer = answer;
        auto result = print();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, message);
    }
    EXPECT_EQ(host->jobs.size(), std::size(outcomes));
    EXPECT_TRUE(host->events.empty());
    EXPECT_FALSE(ledgerKnowsIt());
    EXPECT_EQ(loadLastPrinter(app.configDir()), "") << "no printer was chosen";

    // A composition that fails asks the host nothing and keeps its own message.
    batch.ids.push_back("gone");
    EXPECT_EQ(print().error, "文件缓存不存在: gone");
    EXPECT_EQ(host->jobs.size(), std::size(outcomes));
}

TEST_F(Printing, ALastPrinterRecordThatCannotBeReadIsNone) {
    fs::create_directories(app.configDir());
    for (const char* content : {"", "not json", "[]", R"({"printer": 5})"}) {
        SCOPED_TRACE(content);
        ASSERT_TRUE(writeWholeFile((fs::path(app.configDir()) / "last_printer.json").string(), content).ok());
        EXPECT_EQ(loadLastPrinter(app.configDir()), "");
    }
    ASSERT_TRUE(saveLastPrinter(app.configDir(), "HP LaserJet 办公室").ok());
    EXPECT_EQ(loadLastPrinter(app.configDir()), "HP LaserJet 办公室");
}

}  // namespace
}  // namespace xh::test
