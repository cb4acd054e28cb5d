// The shared team ledger against a real PostgreSQL server of its own
// (tests/support/pg_server), started once for this test binary.
#include "history/team_ledger.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "history/print_ledger.h"
#include "history/team_sync.h"
#include "support/pdf_builder.h"
#include "support/pg_server.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

std::mutex serverMutex;
std::unique_ptr<PgServer> sharedServer;
std::string serverFailure;
bool serverTried = false;

// Stops the one server when every test has run.
class PgServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { sharedServer.reset(); }
};
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

PgServer* server() {
    std::lock_guard lock(serverMutex);
    if (!serverTried) {
        serverTried = true;
        if (auto started = PgServer::start()) sharedServer = std::move(*started);
        else serverFailure = started.error();
    }
    return sharedServer.get();
}

#define NEED_SERVER()                                                                                   \
    if (PgServer::binDir().empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed (scripts/setup.sh)"; \
    PgServer* pg = server();                                                                            \
    ASSERT_NE(pg, nullptr) << serverFailure

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A database of the test's own, so tests never see each other's entries.
std::string freshDatabase(PgServer& pg) {
    static std::atomic<int> next{0};
    std::string name = "ledger_" + std::to_string(::getpid()) + "_" + std::to_string(next++);
    auto made = pg.createDatabase(name);
    EXPECT_TRUE(made) << made.error();
    return name;
}

TeamLedgerSettings settingsFor(const PgServer& pg, const std::string& database, const std::string& desk,
                               const std::string& user = {}, const std::string& password = {}) {
    TeamLedgerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = pg.port();
    settings.database = database;
    settings.user = user.empty() ? pg.user() : user;
    settings.password = user.empty() ? pg.password() : password;
    settings.tls = TeamTls::Off;
    settings.desk = desk;
    return settings;
}

std::unique_ptr<TeamLedger> connected(const TeamLedgerSettings& settings) {
    auto ledger = TeamLedger::connect(settings);
    EXPECT_TRUE(ledger) << ledger.error();
    return ledger ? std::move(*ledger) : nullptr;
}

InvoiceRecord invoice(const std::string& code, const std::string& number) {
    InvoiceRecord record;
    record.InvoiceType = "10";
    record.InvoiceCode = code;
    record.InvoiceNumber = number;
    record.InvoiceDate = "2026-03-01";
    record.InvoiceAmount = 88.5;
    record.SellerName = "天津某某商贸有限公司";
    record.BuyerName = "不应上传的购买方";
    return record;
}

TeamEntry entry(const std::string& code, const std::string& number, const std::string& desk) {
    return teamEntryOf(invoice(code, number), TeamAction::Printed, nowMs(), desk, "tester");
}

std::string sourceFile(const std::string& relative) {
    std::ifstream in(std::string(XH_SOURCE_DIR) + "/" + relative);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TeamLedgerConnection, EachFailureSaysWhatFailedAndNeverThePassword) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    ASSERT_TRUE(connected(settingsFor(*pg, database, "setup")));  // the table now exists
    ASSERT_TRUE(pg->createLoginRole("xh_no_rights", "no-rights-pw"));

    struct Case {
        const char* name;
        TeamLedgerSettings settings;
        const char* message;
    };
    auto wrongPort = settingsFor(*pg, database, "d");
    wrongPort.port = pg->port() == 65000 ? 65001 : 65000;
    auto wrongPassword = settingsFor(*pg, database, "d", pg->user(), "not-the-password");
    auto noDatabase = settingsFor(*pg, "no_such_database", "d");
    auto tlsRequired = settingsFor(*pg, database, "d");
    tlsRequired.tls = TeamTls::VerifyFull;
    auto noRights = settingsFor(*pg, database, "d", "xh_no_rights", "no-rights-pw");
    const Case cases[] = {
        {"wrong port", wrongPort, "连接不到服务器"},
        {"wrong password", wrongPassword, "用户名或密码被拒绝"},
        {"missing database", noDatabase, "服务器上没有这个数据库"},
        {"TLS asked of a server without it", tlsRequired, "TLS 加密连接失败"},
        {"role without rights on the table", noRights, "缺少表或权限: 请管理员运行 docs/team-ledger.sql"},
    };
    for (const auto& c : cases) {
        auto tested = testTeamConnection(c.settings);
        ASSERT_FALSE(tested) << c.name;
        EXPECT_EQ(tested.error().rfind(c.message, 0), 0u) << c.name << ": " << tested.error();
        EXPECT_EQ(tested.error().find(c.settings.password), std::string::npos) << c.name;
    }
    EXPECT_TRUE(testTeamConnection(settingsFor(*pg, database, "d")));
}

TEST(TeamLedgerConnection, EnvironmentUriTakesThePasswordFromPgpassword) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    setenv(kTeamLedgerVariable, (pg->uri(database) + "?sslmode=disable").c_str(), 1);
    setenv("PGPASSWORD", pg->password().c_str(), 1);
    auto settings = teamLedgerSettingsFromEnvironment();
    unsetenv(kTeamLedgerVariable);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->userName(), pg->user());
    EXPECT_EQ(settings->describe(), pg->uri(database));
    EXPECT_TRUE(testTeamConnection(*settings));
    // A URI that names no TLS mode gets a verified one, never plain text unasked.
    TeamLedgerSettings unstated = *settings;
    unstated.uri = pg->uri(database);
    auto plain = testTeamConnection(unstated);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().rfind("TLS 加密连接失败", 0), 0u) << plain.error();
    unsetenv("PGPASSWORD");
    auto refused = testTeamConnection(*settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("用户名或密码被拒绝", 0), 0u) << refused.error();
}

TEST(TeamLedger, SchemaMadeByTheFirstConnectionServesTheNext) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    auto first = connected(settingsFor(*pg, database, "desk-a"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->record({entry("1200000000", "00000001", "desk-a")}));
    auto second = connected(settingsFor(*pg, database, "desk-b"));
    ASSERT_TRUE(second);
    auto listed = second->list({});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().desk, "desk-a");
    EXPECT_EQ(listed->front().seller, "天津某某商贸有限公司");
    ASSERT_TRUE(listed->front().amount);
    EXPECT_DOUBLE_EQ(*listed->front().amount, 88.5);
}

TEST(TeamLedger, BatchLookupFindsOtherDesksOnlyAndResendsAreKeptOnce) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    auto deskA = connected(settingsFor(*pg, database, "前台 A"));
    auto deskB = connected(settingsFor(*pg, database, "desk-b"));
    ASSERT_TRUE(deskA && deskB);
    // Keys that a hand-built array literal would get wrong.
    std::vector<TeamEntry> batch = {entry("1200000000", "00000001", "前台 A"), entry("", "26120000000000000001", "前台 A"),
                                    entry("a\"b\\c", "{1,2}", "前台 A")};
    auto recorded = deskA->record(batch);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(recorded->stored, 3);
    EXPECT_TRUE(recorded->elsewhere.empty());
    auto again = deskA->record(batch);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->stored, 0);

    std::vector<std::string> keys = {batch[0].key, batch[1].key, batch[2].key, "9999999999|00000009"};
    auto seenByB = deskB->lookup(keys);
    ASSERT_TRUE(seenByB) << seenByB.error();
    ASSERT_EQ(seenByB->size(), 3u);
    for (const auto& e : batch) {
        ASSERT_EQ(seenByB->count(e.key), 1u) << e.key;
        ASSERT_EQ(seenByB->at(e.key).size(), 1u) << e.key;
        EXPECT_EQ(seenByB->at(e.key)[0].desk, "前台 A");
        EXPECT_EQ(seenByB->at(e.key)[0].user, "tester");
        EXPECT_EQ(seenByB->at(e.key)[0].recordedAtMs / 1000, e.recordedAtMs / 1000);
    }
    auto seenByA = deskA->lookup(keys);
    ASSERT_TRUE(seenByA);
    EXPECT_TRUE(seenByA->empty()) << "a desk's own entries are not news to it";

    // Desk B printing one of them hears of desk A.
    auto laterB = deskB->record({entry("1200000000", "00000001", "desk-b")});
    ASSERT_TRUE(laterB);
    ASSERT_EQ(laterB->elsewhere.count(batch[0].key), 1u);
    EXPECT_EQ(laterB->elsewhere.at(batch[0].key)[0].desk, "前台 A");
}

TEST(TeamLedger, DeskAndAdministratorRolesFromTheSqlFile) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    const std::string script = sourceFile("docs/team-ledger.sql");
    ASSERT_FALSE(script.empty());
    ASSERT_TRUE(pg->superuserSql(script, database));
    ASSERT_TRUE(pg->superuserSql(script, database)) << "running it again changes nothing";
    ASSERT_TRUE(pg->superuserSql("CREATE ROLE xh_desk_one LOGIN PASSWORD 'desk-pw' IN ROLE xh_ledger_desk;"
                                 "CREATE ROLE xh_admin_one LOGIN PASSWORD 'admin-pw' IN ROLE xh_ledger_admin;"));

    auto desk = connected(settingsFor(*pg, database, "desk-1", "xh_desk_one", "desk-pw"));
    ASSERT_TRUE(desk);
    TeamEntry printed = entry("1200000000", "00000007", "desk-1");
    ASSERT_TRUE(desk->record({printed}));
    auto refused = desk->remove(printed.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "服务器拒绝删除：没有权限");

    auto admin = connected(settingsFor(*pg, database, "admin", "xh_admin_one", "admin-pw"));
    ASSERT_TRUE(admin);
    auto removed = admin->remove(printed.id);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(*removed);
    auto again = admin->remove(printed.id);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(TeamSync, OutboxWaitsWhileTheServerIsDownAndDeliversEachEntryOnce) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    TempDir folder;
    auto outbox = TeamOutbox::open((folder.path() / kTeamOutboxFileName).string());
    ASSERT_TRUE(outbox) << outbox.error();
    TeamSync sync(settingsFor(*pg, database, "desk-a"), std::move(*outbox));
    ASSERT_EQ(sync.flush().pending, 0);  // creates the table
    EXPECT_EQ(sync.statusText(), "共享记录：已连接");

    ASSERT_TRUE(pg->stop());
    struct Restart {
        PgServer* pg;
        ~Restart() { pg->restart(); }
    } restartAnyway{pg};
    auto started = std::chrono::steady_clock::now();
    auto recorded = sync.record({invoice("1200000000", "00000001"), invoice("1200000000", "00000002")},
                                TeamAction::Printed, nowMs());
    ASSERT_TRUE(recorded) << recorded.error();
    recorded = sync.record({invoice("", "26120000000000000003"), invoice("", "")}, TeamAction::Saved, nowMs());
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "record() must not wait on the server";
    FlushReport offline = sync.flush();
    EXPECT_FALSE(offline.connected);
    EXPECT_EQ(offline.sent, 0);
    EXPECT_EQ(offline.pending, 3);
    EXPECT_EQ(offline.error.rfind("连接不到服务器", 0), 0u) << offline.error;
    EXPECT_EQ(sync.statusText(), "离线，3 条待同步");

    ASSERT_TRUE(pg->restart());
    FlushReport back = sync.flush();
    EXPECT_TRUE(back.connected) << back.error;
    EXPECT_EQ(back.sent, 3);
    EXPECT_EQ(back.pending, 0);
    EXPECT_EQ(sync.statusText(), "共享记录：已连接");
    EXPECT_EQ(sync.flush().sent, 0);

    // A desk that died after the commit but before clearing its outbox sends
    // the same entries again: the server keeps one of each.
    auto reader = connected(settingsFor(*pg, database, "reader"));
    ASSERT_TRUE(reader);
    auto listed = reader->list({});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    auto reopened = TeamOutbox::open((folder.path() / kTeamOutboxFileName).string());
    ASSERT_TRUE(reopened);
    ASSERT_TRUE((*reopened)->add(*listed));
    TeamSync resend(settingsFor(*pg, database, "desk-a"), std::move(*reopened));
    EXPECT_EQ(resend.flush().sent, 3);
    auto after = reader->list({});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 3u);
}

TEST(TeamLedger, TwoDesksRacingOnOneInvoiceAreBothKeptAndTheLaterIsTold) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    auto deskA = connected(settingsFor(*pg, database, "desk-a"));
    auto deskB = connected(settingsFor(*pg, database, "desk-b"));
    ASSERT_TRUE(deskA && deskB);
    for (int round = 0; round < 10; ++round) {
        const std::string number = "0000010" + std::to_string(round);
        std::atomic<int> ready{0};
        Result<RecordOutcome> a = Error{""}, b = Error{""};
        auto race = [&](TeamLedger& ledger, const std::string& desk, Result<RecordOutcome>& out) {
            TeamEntry mine = entry("1200000000", number, desk);
            ++ready;
            while (ready < 2) std::this_thread::yield();
            out = ledger.record({mine});
        };
        std::thread first(race, std::ref(*deskA), "desk-a", std::ref(a));
        std::thread second(race, std::ref(*deskB), "desk-b", std::ref(b));
        first.join();
        second.join();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->stored + b->stored, 2);
        const std::string key = ledgerKey("1200000000", number);
        // Exactly one of them was later, and it names the other desk.
        ASSERT_EQ(a->elsewhere.count(key) + b->elsewhere.count(key), 1u) << "round " << round;
        const auto& told = a->elsewhere.count(key) ? a->elsewhere.at(key) : b->elsewhere.at(key);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].desk, a->elsewhere.count(key) ? "desk-b" : "desk-a");
    }
}

TEST(TeamLedgerCli, HistoryTeamAndRecognizeNameTheOtherDeskWithoutThePassword) {
    NEED_SERVER();
    const std::string database = freshDatabase(*pg);
    auto desk = connected(settingsFor(*pg, database, "前台 A"));
    ASSERT_TRUE(desk);
    ASSERT_TRUE(desk->record({entry("044031900111", "87654321", "前台 A"), entry("", "26120000000000000002", "前台 A")}));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kTeamLedgerVariable, QString::fromStdString(pg->uri(database) + "?sslmode=disable"));
    env.insert("PGPASSWORD", QString::fromStdString(pg->password()));
    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.start(XH_CLI_PROGRAM, {"history", "--team"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    const std::string out = cli.readAllStandardOutput().toStdString();
    const std::string err = cli.readAllStandardError().toStdString();
    EXPECT_EQ(cli.exitCode(), 0) << err;
    std::vector<Json> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(Json::parse(out.substr(start, end - start)));
    }
    ASSERT_EQ(lines.size(), 2u) << out;
    for (const auto& line : lines) {
        EXPECT_EQ(line.value("desk", ""), "前台 A");
        EXPECT_EQ(line.value("user", ""), "tester");
    }
    EXPECT_EQ(out.find(pg->password()), std::string::npos);

    // An invoice this desk reads that another desk printed.
    TempDir folder;
    const std::string pdf = folder.write("invoice.pdf", PdfBuilder()
                                                            .page(595, 397, "Invoice")
                                                            .image(flateRgbImage(makeQRImage(
                                                                "01,10,044031900111,87654321,110.50,20250611,88991", 3)))
                                                            .bytes());
    cli.start(XH_CLI_PROGRAM, {"recognize", QString::fromStdString(pdf)});
    ASSERT_TRUE(cli.waitForFinished(60000));
    const std::string recognized = cli.readAllStandardOutput().toStdString();
    Json line = Json::parse(recognized, nullptr, false);
    ASSERT_TRUE(line.is_object()) << recognized << cli.readAllStandardError().toStdString();
    ASSERT_EQ(line.value("invoiceNumber", ""), "87654321") << recognized;
    ASSERT_TRUE(line.contains("printedElsewhere")) << recognized;
    ASSERT_EQ(line["printedElsewhere"].size(), 1u);
    EXPECT_EQ(line["printedElsewhere"][0].value("desk", ""), "前台 A");
    EXPECT_EQ(line["printedElsewhere"][0].value("user", ""), "tester");
    EXPECT_EQ(line["printedElsewhere"][0].value("time", "").size(), 19u);

    env.insert("PGPASSWORD", "wrong-password");
    cli.setProcessEnvironment(env);
    cli.start(XH_CLI_PROGRAM, {"history", "--team"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 1);
    const std::string refused = cli.readAllStandardError().toStdString() + cli.readAllStandardOutput().toStdString();
    EXPECT_NE(refused.find("用户名或密码被拒绝"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("wrong-password"), std::string::npos);
}

}  // namespace
}  // namespace xh::test
