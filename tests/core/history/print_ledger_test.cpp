// The print ledger against real SQLite files in a temporary folder.
#include "history/print_ledger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "base/fileio.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

// An amount of 0 is the record's "unknown".
LedgerInvoice invoice(const std::string& type, const std::string& code, const std::string& number,
                      double amount = 100.5) {
    LedgerInvoice out;
    out.record.InvoiceType = type;
    out.record.InvoiceCode = code;
    out.record.InvoiceNumber = number;
    out.record.InvoiceDate = "2026-03-01";
    out.record.InvoiceAmount = amount;
    out.record.InvoiceCheckCode = "88990011";
    out.fileName = "发票-" + number + ".pdf";
    return out;
}

std::unique_ptr<PrintLedger> openLedger(const std::string& path, const std::string& stamp = "20260301-090000") {
    auto opened = PrintLedger::open(path, stamp);
    if (!opened) ADD_FAILURE() << opened.error();
    return opened ? std::move(*opened) : nullptr;
}

std::size_t countEntries(PrintLedger& ledger) {
    auto all = ledger.list({});
    EXPECT_TRUE(all.ok()) << all.error();
    return all ? all->size() : 0;
}

TEST(PrintLedgerKey, CodeAndNumberOrTheNumberAloneWithoutACode) {
    const struct {
        const char* code;
        const char* number;
        const char* key;
    } cases[] = {
        {"044031900111", "87654321", "044031900111|87654321"},
        {"044031900111\u3000", " 87654321", "044031900111|87654321"},
        {"", "25442000000123456789", "25442000000123456789"},
        {" ", "25442000000123456789", "25442000000123456789"},
        {"044031900111", "  ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ledgerKey(c.code, c.number), c.key);
    }
    // The same invoice read as two types (its QR code says 04, its title 10) is one key.
    InvoiceRecord fromQr, fromText;
    fromQr.InvoiceType = "04";
    fromText.InvoiceType = "10";
    fromQr.InvoiceCode = fromText.InvoiceCode = "044031900111";
    fromQr.InvoiceNumber = fromText.InvoiceNumber = "1";
    EXPECT_EQ(ledgerKey(fromQr), ledgerKey(fromText));
    EXPECT_EQ(ledgerKey(fromQr), "044031900111|1");
}

TEST(PrintLedger, RecordsBatchesAndFindsEachKeysHistoryNewestFirstInOneLookup) {
    TempDir dir;
    auto ledger = openLedger((dir.path() / "cfg" / "print_ledger.db").string());
    ASSERT_TRUE(ledger);

    auto first = ledger->record({invoice("10", "044031900111", "00000001"), invoice("31", "", "2544200000012", 0),
                                 invoice("10", "044031900111", "")},
                                LedgerAction::Print, "2026-03-01 09:00:00", "/tmp/kova_print_20260301_090000.pdf");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, 2) << "an invoice without a number is not recorded";
    auto second = ledger->record({invoice("10", "044031900111", "00000001")}, LedgerAction::Download,
                                 "2026-04-02 10:30:00", "/home/u/Downloads/合并.pdf");
    ASSERT_TRUE(second.ok()) << second.error();

    auto found = ledger->lookup({ledgerKey("044031900111", "00000001"), ledgerKey("", "2544200000012"),
                                 ledgerKey("044031900111", "99999999"), ""});
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->size(), 2u);
    const auto& paper = found->at("044031900111|00000001");
    ASSERT_EQ(paper.size(), 2u);
    EXPECT_EQ(paper[0].action, "download");
    EXPECT_EQ(paper[0].recordedAt, "2026-04-02 10:30:00");
    EXPECT_EQ(paper[0].outputPath, "/home/u/Downloads/合并.pdf");
    EXPECT_EQ(paper[1].action, "print");
    EXPECT_EQ(paper[1].invoice.fileName, "发票-00000001.pdf");
    EXPECT_EQ(paper[1].invoice.record.InvoiceAmount, 100.5);
    EXPECT_EQ(paper[1].invoice.record.InvoiceCheckCode, "88990011");
    const auto& digital = found->at("2544200000012");
    ASSERT_EQ(digital.size(), 1u);
    EXPECT_EQ(digital[0].invoice.record.InvoiceType, "31");
    EXPECT_EQ(digital[0].invoice.record.InvoiceAmount, 0);
    EXPECT_TRUE(toJson(digital[0])["invoiceAmount"].is_null()) << "an unknown amount stays unknown";

    // Closed and opened again, everything is still there.
    std::string path = ledger->path();
    ledger.reset();
    ledger = openLedger(path);
    EXPECT_EQ(countEntries(*ledger), 3u);
}

TEST(PrintLedger, ListsBySearchAndDayAndRemovesOneOrAll) {
    TempDir dir;
    auto ledger = openLedger((dir.path() / "print_ledger.db").string());
    ASSERT_TRUE(ledger);
    ASSERT_TRUE(ledger->record({invoice("10", "1", "11112222"), invoice("10", "1", "33334444")}, LedgerAction::Print,
                               "2026-01-05 08:00:00", "/tmp/a.pdf"));
    ASSERT_TRUE(ledger->record({invoice("10", "1", "55552222")}, LedgerAction::Download, "2026-02-10 08:00:00",
                               "/tmp/b.pdf"));

    const struct {
        LedgerQuery query;
        std::vector<std::string> numbers;
    } cases[] = {
        {{}, {"55552222", "33334444", "11112222"}},
        {{"2222", "", 0}, {"55552222", "11112222"}},
        {{" 3333 ", "", 0}, {"33334444"}},
        {{"", "2026-02-01", 0}, {"55552222"}},
        {{"", "", 2}, {"55552222", "33334444"}},
        {{"%", "", 0}, {}},
        {{"x' OR '1'='1", "", 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.number + "/" + c.query.since);
        auto listed = ledger->list(c.query);
        ASSERT_TRUE(listed.ok()) << listed.error();
        std::vector<std::string> numbers;
        for (const auto& entry : *listed) numbers.push_back(entry.invoice.record.InvoiceNumber);
        EXPECT_EQ(numbers, c.numbers);
    }

    auto newest = ledger->list({"5555", "", 0});
    ASSERT_TRUE(newest.ok() && newest->size() == 1);
    EXPECT_EQ(*ledger->remove(newest->front().id), true);
    EXPECT_EQ(*ledger->remove(newest->front().id), false);
    EXPECT_EQ(countEntries(*ledger), 2u);
    ASSERT_TRUE(ledger->clear());
    EXPECT_EQ(countEntries(*ledger), 0u);
    EXPECT_TRUE(ledger->lookup({ledgerKey("1", "11112222")})->empty());
}

// A real ledger file holding entries, with its bytes as they are on disk.
std::string ledgerBytes(const TempDir& dir, int entries) {
    auto path = (dir.path() / "source.db").string();
    {
        auto ledger = openLedger(path);
        std::vector<LedgerInvoice> batch;
        for (int i = 0; i < entries; ++i) batch.push_back(invoice("10", "044031900111", std::to_string(10000000 + i)));
        EXPECT_TRUE(ledger->record(batch, LedgerAction::Print, "2026-03-01 09:00:00", "/tmp/p.pdf"));
    }
    return *readWholeFile(path);
}

TEST(PrintLedger, ADamagedFileIsMovedAsideAndAFreshLedgerStarted) {
    TempDir dir;
    std::string whole = ledgerBytes(dir, 400);
    ASSERT_GT(whole.size(), 8192u);
    // The page headers of every b-tree page after the first.
    std::string scribbled = whole;
    for (std::size_t page = 4096; page < scribbled.size(); page += 4096) {
        for (std::size_t i = page; i < page + 16; ++i) scribbled[i] = static_cast<char>(0xA5 ^ i);
    }
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not a database", std::string("这不是数据库文件\n", 25) + std::string(5000, 'x')},
        {"header overwritten", std::string(100, '\0') + whole.substr(100)},
        {"pages scribbled", scribbled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto path = dir.write(std::string("case/") + c.what + "/print_ledger.db", c.bytes);
        auto opened = PrintLedger::openReadOnly(path);
        EXPECT_FALSE(opened.ok()) << "the command line never moves or repairs the file";
        EXPECT_EQ(*readWholeFile(path), c.bytes);

        auto ledger = openLedger(path, "20260301-101112");
        ASSERT_TRUE(ledger);
        EXPECT_EQ(ledger->movedAside(), path + ".damaged-20260301-101112");
        EXPECT_EQ(*readWholeFile(ledger->movedAside()), c.bytes);
        EXPECT_EQ(countEntries(*ledger), 0u);
        EXPECT_TRUE(ledger->record({invoice("10", "1", "2")}, LedgerAction::Print, "2026-03-01 10:11:12", "/tmp/x.pdf"));
        ledger.reset();
        ledger = openLedger(path);
        EXPECT_EQ(ledger->movedAside(), "") << "a sound file stays where it is";
        EXPECT_EQ(countEntries(*ledger), 1u);
    }
}

TEST(PrintLedger, ATableOfOtherColumnsIsNotTakenForTheLedger) {
    TempDir dir;
    auto path = (dir.path() / "print_ledger.db").string();
    {
        auto ledger = openLedger(path);
        ASSERT_TRUE(ledger);
    }
    // Some other program's table under the same name.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE print_ledger; CREATE TABLE print_ledger(a, b);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto ledger = openLedger(path, "20260301-120000");
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->movedAside(), path + ".damaged-20260301-120000");
    EXPECT_TRUE(ledger->record({invoice("10", "1", "2")}, LedgerAction::Print, "2026-03-01 12:00:00", "/tmp/x.pdf"));
}

TEST(PrintLedger, AWriterKilledMidBatchLeavesThePreviousStateIntact) {
    TempDir dir;
    auto path = (dir.path() / "print_ledger.db").string();
    {
        auto ledger = openLedger(path);
        ASSERT_TRUE(ledger);
        ASSERT_TRUE(ledger->record({invoice("10", "1", "1"), invoice("10", "1", "2")}, LedgerAction::Print,
                                   "2026-03-01 09:00:00", "/tmp/before.pdf"));
    }
    // Closing the last connection folds the journal into the file.
    ASSERT_FALSE(fs::exists(path + "-wal"));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A batch far larger than SQLite's page cache, so its pages reach the journal before the commit.
        auto opened = PrintLedger::open(path, "child");
        if (!opened) _exit(3);
        std::vector<LedgerInvoice> huge;
        for (int i = 0; i < 400000; ++i) huge.push_back(invoice("10", "044031900111", std::to_string(20000000 + i)));
        (*opened)->record(huge, LedgerAction::Print, "2026-03-02 09:00:00", "/tmp/huge.pdf");
        _exit(0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    bool midWrite = false;
    while (std::chrono::steady_clock::now() < deadline) {
        auto size = fs::file_size(path + "-wal", ec);
        if (!ec && size > 4u * 1024 * 1024) {
            midWrite = true;
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(midWrite) << "the child finished or failed before it could be killed mid-batch";

    auto ledger = openLedger(path);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->movedAside(), "");
    auto all = ledger->list({});
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].outputPath, "/tmp/before.pdf");
    EXPECT_TRUE(ledger->record({invoice("10", "1", "3")}, LedgerAction::Download, "2026-03-03 09:00:00", "/tmp/after.pdf"));
    EXPECT_EQ(countEntries(*ledger), 3u);
}

TEST(PrintLedger, ReadOnlyOpeningReadsButNeverWrites) {
    TempDir dir;
    auto path = (dir.path() / "print_ledger.db").string();
    EXPECT_FALSE(PrintLedger::openReadOnly(path).ok());
    EXPECT_FALSE(fs::exists(path)) << "a missing ledger is not created";
    {
        auto ledger = openLedger(path);
        ASSERT_TRUE(ledger->record({invoice("10", "1", "7")}, LedgerAction::Print, "2026-03-01 09:00:00", "/tmp/p.pdf"));
    }
    std::string before = *readWholeFile(path);
    auto opened = PrintLedger::openReadOnly(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& ledger = **opened;
    EXPECT_EQ(countEntries(ledger), 1u);
    EXPECT_FALSE(ledger.record({invoice("10", "1", "8")}, LedgerAction::Print, "2026-03-01 09:00:00", "/tmp/p.pdf").ok());
    EXPECT_FALSE(ledger.remove(1).ok());
    EXPECT_FALSE(ledger.clear().ok());
    EXPECT_EQ(*readWholeFile(path), before);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir.path())) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"print_ledger.db"}) << "no journal or index is left beside it";

    // While the program has the ledger open, a reader sees what it committed.
    auto writer = openLedger(path);
    ASSERT_TRUE(writer->record({invoice("10", "1", "9")}, LedgerAction::Download, "2026-03-02 09:00:00", "/tmp/d.pdf"));
    auto live = PrintLedger::openReadOnly(path);
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_EQ(countEntries(**live), 2u);
}

// A ledger of version 1, as the program wrote it before the key dropped the
// type: rows keyed type|code|number, or #number without a code.
void writeVersionOneLedger(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* sql = R"sql(
CREATE TABLE print_ledger(
  id INTEGER PRIMARY KEY, invoice_key TEXT NOT NULL, invoice_type TEXT NOT NULL, invoice_code TEXT NOT NULL,
  invoice_number TEXT NOT NULL, invoice_date TEXT NOT NULL, amount REAL, check_code TEXT NOT NULL,
  file_name TEXT NOT NULL, action TEXT NOT NULL, recorded_at TEXT NOT NULL, output_path TEXT NOT NULL);
CREATE INDEX print_ledger_by_key ON print_ledger(invoice_key, recorded_at);
CREATE INDEX print_ledger_by_time ON print_ledger(recorded_at);
INSERT INTO print_ledger VALUES
  (1, '04|044031900111|00000001', '04', '044031900111', '00000001', '2025-05-01', 80, '123', '旧.pdf', 'print',
   '2025-05-02 09:00:00', '/tmp/old.pdf'),
  (2, '#25442000000000000007', '32', '', '25442000000000000007', '2025-06-01', 50, '', '数电.pdf', 'download',
   '2025-06-02 09:00:00', '/tmp/d.pdf');
PRAGMA user_version = 1;
)sql";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

int userVersionOf(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr);
    int version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version;
}

// The verdict shown when an invoice was printed is kept with the entry; a
// ledger from before the verdict was kept gains its column when the program
// first writes to it, and reads without one until then.
TEST(PrintLedger, KeepsTheSignatureVerdictOfEachPrintAndUpgradesOlderLedgers) {
    TempDir dir;
    auto path = (dir.path() / "print_ledger.db").string();
    writeVersionOneLedger(path);
    {
        auto reader = PrintLedger::openReadOnly(path);
        ASSERT_TRUE(reader.ok()) << reader.error();
        auto old = (*reader)->list({});
        ASSERT_TRUE(old.ok()) << old.error();
        ASSERT_EQ(old->size(), 2u);
        EXPECT_FALSE(toJson(old->front()).contains("signature"));
    }

    auto ledger = openLedger(path);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(userVersionOf(path), kPrintLedgerVersion);
    LedgerInvoice tampered = invoice("32", "", "25442000000000000101");
    tampered.record.Signatures = SignatureReport{{SignatureCheck{SignatureStatus::Valid}, SignatureCheck{SignatureStatus::Modified}}};
    LedgerInvoice plain = invoice("32", "", "25442000000000000102");
    plain.record.Signatures = SignatureReport{};
    LedgerInvoice image = invoice("32", "", "25442000000000000103");
    ASSERT_TRUE(ledger->record({tampered, plain, image}, LedgerAction::Print, "2026-03-02 09:00:00", "/tmp/p.pdf"));

    auto entries = ledger->list({});
    ASSERT_TRUE(entries.ok()) << entries.error();
    std::map<std::string, Json> byNumber;
    for (const auto& entry : *entries) byNumber[entry.invoice.record.InvoiceNumber] = toJson(entry);
    EXPECT_EQ(byNumber["25442000000000000101"]["signature"], "modified") << "the file's worst signature";
    EXPECT_EQ(byNumber["25442000000000000102"]["signature"], "unsigned");
    EXPECT_FALSE(byNumber["25442000000000000103"].contains("signature")) << "never checked";
    EXPECT_FALSE(byNumber["00000001"].contains("signature")) << "printed before verdicts were kept";
    ledger.reset();

    // A new ledger has the column from the start, and a reader sees the verdicts.
    auto reader = PrintLedger::openReadOnly(path);
    ASSERT_TRUE(reader.ok()) << reader.error();
    auto modified = (*reader)->lookup({"25442000000000000101"});
    ASSERT_TRUE(modified.ok()) << modified.error();
    EXPECT_EQ((*modified)["25442000000000000101"].front().invoice.record.Signatures->status(), SignatureStatus::Modified);
    auto fresh = openLedger((dir.path() / "new" / "print_ledger.db").string());
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(fresh->record({tampered}, LedgerAction::Download, "2026-03-02 09:00:00", "/tmp/d.pdf"));
    EXPECT_EQ(toJson(fresh->list({})->front())["signature"], "modified");
}

// The invoice printed from its QR code (type 04) is found when it comes back
// read from its text (type 10): an old ledger's keys are recomputed once, and
// a reader that may not rewrite the file finds it too.
TEST(PrintLedger, AVersionOneLedgerIsFoundByTheNewKey) {
    TempDir dir;
    auto path = (dir.path() / "print_ledger.db").string();
    writeVersionOneLedger(path);
    InvoiceRecord readFromText;
    readFromText.InvoiceType = "10";
    readFromText.InvoiceCode = "044031900111";
    readFromText.InvoiceNumber = "00000001";
    const std::vector<std::string> keys = {ledgerKey(readFromText), ledgerKey("", "25442000000000000007")};

    {
        auto reader = PrintLedger::openReadOnly(path);
        ASSERT_TRUE(reader.ok()) << reader.error();
        auto found = (*reader)->lookup(keys);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(found->size(), 2u);
        EXPECT_EQ(userVersionOf(path), 1) << "reading leaves the old file as it is";
    }

    auto ledger = openLedger(path);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->movedAside(), "");
    EXPECT_EQ(userVersionOf(path), kPrintLedgerVersion);
    auto found = ledger->lookup(keys);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_EQ(found->size(), 2u);
    const auto& paper = found->at("044031900111|00000001");
    ASSERT_EQ(paper.size(), 1u);
    EXPECT_EQ(paper[0].invoice.record.InvoiceType, "04");
    EXPECT_EQ(paper[0].invoice.fileName, "旧.pdf");
    EXPECT_EQ(found->at("25442000000000000007")[0].action, "download");

    // The stored keys themselves were rewritten, and new entries join the old ones.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT invoice_key FROM print_ledger ORDER BY id", -1, &stmt, nullptr);
    std::vector<std::string> stored;
    while (sqlite3_step(stmt) == SQLITE_ROW) stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(stored, (std::vector<std::string>{"044031900111|00000001", "25442000000000000007"}));
    ASSERT_TRUE(ledger->record({LedgerInvoice{readFromText, "新.pdf"}}, LedgerAction::Print, "2026-03-01 09:00:00",
                               "/tmp/new.pdf"));
    EXPECT_EQ((*ledger->lookup({ledgerKey(readFromText)}))[ledgerKey(readFromText)].size(), 2u);
}

}  // namespace
}  // namespace xh::test
