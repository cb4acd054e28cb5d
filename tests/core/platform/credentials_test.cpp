// Passwords in the desktop's secret service, against a real one: the
// SecretStore tests start this executable again inside a private D-Bus
// session with GNOME Keyring (tests/tools/with_secret_service.sh), or with
// no session bus at all, and read what the inner run reports. The inner
// suites skip when run on their own.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/credentials.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

using platform::deleteSecret;
using platform::loadSecret;
using platform::storeSecret;

const char kUnreachablePrefix[] = "无法访问系统的密码存储: ";

struct ProcessRun {
    bool finished = false;
    int exitCode = -1;
    std::string output;  // standard output and error together
};

ProcessRun runProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                      int limitMs) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProcessRun run;
    run.finished = process.waitForStarted(10000) && process.waitForFinished(limitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll().toStdString();
    return run;
}

int registeredTests(const char* suite) {
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        if (std::string(unit->GetTestSuite(i)->name()) == suite) return unit->GetTestSuite(i)->total_test_count();
    }
    return 0;
}

// The inner run must have run every test of the suite, none skipped.
void expectInnerSuitePassed(const ProcessRun& run, const char* suite) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string passed = "[  PASSED  ] " + std::to_string(registeredTests(suite)) + " test";
    EXPECT_NE(run.output.find(passed), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

QString ownExecutable() { return QString::fromStdString(platform::executablePath()); }

TEST(SecretStore, WorksAgainstARealSecretServiceInAPrivateSession) {
    if (std::getenv("XH_SECRET_SERVICE_SESSION")) GTEST_SKIP() << "already inside the private session";
    ProcessRun run = runProcess(XH_SECRET_SERVICE_WRAPPER,
                                {ownExecutable(), "--gtest_filter=SecretServiceSession.*", "--gtest_color=no"},
                                QProcessEnvironment::systemEnvironment(), 120000);
    ASSERT_TRUE(run.finished) << "the run inside the private session did not end:\n" << run.output;
    if (run.exitCode == 77) GTEST_SKIP() << run.output;
    expectInnerSuitePassed(run, "SecretServiceSession");
}

TEST(SecretStore, WithoutASessionBusEveryCallFailsClearlyAndAtOnce) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> busAddress;
    };
    const std::vector<Case> cases = {
        {"no bus named at all", std::nullopt},
        {"a bus address nobody listens on", "unix:path=" + dir.str() + "/no-such-bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        if (c.busAddress) env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(*c.busAddress));
        // Without this the user bus socket of a desktop session would be found.
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.str()));
        env.insert("XH_SECRET_STORE_NO_BUS", "1");
        env.remove("XH_SECRET_SERVICE_SESSION");
        // A call that waited for a service (or launched a bus of its own)
        // would run into this limit; the calls themselves take milliseconds.
        ProcessRun run = runProcess(ownExecutable(), {"--gtest_filter=SecretStoreWithoutBus.*", "--gtest_color=no"},
                                    env, 20000);
        ASSERT_TRUE(run.finished) << "a call to the store hung without a session bus:\n" << run.output;
        expectInnerSuitePassed(run, "SecretStoreWithoutBus");
    }
}

TEST(SecretStore, BadNamesAndSecretsAreRefusedBeforeTheStoreIsAsked) {
    const std::string service = "岫禾发票打印助手/测试";
    struct Case {
        const char* name;
        std::string service, account, secret;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty service", "", "user@host:5432/db", "pw", "密码的用途和账户名都不能为空"},
        {"empty account", service, "", "pw", "密码的用途和账户名都不能为空"},
        {"colon in the service", "a:b", "user@host:5432/db", "pw", "密码的用途名称不能含有冒号"},
        {"broken UTF-8 account", service, "user\xff@host", "pw", "密码的用途或账户名含有无效的字符"},
        {"NUL in the secret", service, "user@host:5432/db", std::string("pw\0tail", 7), "密码含有无效的字符，无法保存"},
        {"broken UTF-8 secret", service, "user@host:5432/db", "pw\xc3", "密码含有无效的字符，无法保存"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Status stored = storeSecret(c.service, c.account, c.secret);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error(), c.error);
        EXPECT_EQ(stored.error().find("pw"), std::string::npos) << "the error shows the secret";
    }
    EXPECT_FALSE(loadSecret("", "user@host:5432/db").ok());
    EXPECT_FALSE(deleteSecret("a:b", "user@host:5432/db").ok());
}

TEST(SecretStore, WipedSecretLeavesNoBytes) {
    std::string secret(64, 'x');
    const char* bytes = secret.data();
    platform::wipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    // The buffer stays allocated after clear(), so its old bytes can be read.
    EXPECT_EQ(std::string(bytes, 64), std::string(64, '\0'));
}

// Runs only in the child started without a session bus.
TEST(SecretStoreWithoutBus, EveryCallNamesTheUnreachableStore) {
    if (!std::getenv("XH_SECRET_STORE_NO_BUS")) GTEST_SKIP() << "started by SecretStore.WithoutASessionBus…";
    const std::string service = "岫禾发票打印助手/测试", account = "user@host:5432/db";
    Status stored = storeSecret(service, account, "secret-pw");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().rfind(kUnreachablePrefix, 0), 0u) << stored.error();
    EXPECT_EQ(stored.error().find("secret-pw"), std::string::npos);
    auto loaded = loadSecret(service, account);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().rfind(kUnreachablePrefix, 0), 0u) << loaded.error();
    Status deleted = deleteSecret(service, account);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().rfind(kUnreachablePrefix, 0), 0u) << deleted.error();
}

// Runs only inside the private session with GNOME Keyring; each test keeps
// to a service name of its own.
class SecretServiceSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("XH_SECRET_SERVICE_SESSION")) GTEST_SKIP() << "started by SecretStore.WorksAgainst…";
        service_ = std::string("岫禾发票打印助手/测试/") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // What the service itself holds, read by its own command-line tool.
    static ProcessRun secretTool(const QStringList& arguments) {
        return runProcess("secret-tool", arguments, QProcessEnvironment::systemEnvironment(), 30000);
    }
    std::optional<std::string> lookedUpBySecretTool(const std::string& account) const {
        ProcessRun run = secretTool({"lookup", "service", QString::fromStdString(service_), "account",
                                     QString::fromStdString(account)});
        if (!run.finished || run.exitCode != 0) return std::nullopt;
        return run.output;
    }
    int itemsSeenBySecretTool(const std::string& account) const {
        ProcessRun run = secretTool({"search", "--all", "service", QString::fromStdString(service_), "account",
                                     QString::fromStdString(account)});
        int items = 0;
        for (std::size_t at = run.output.find("[/"); at != std::string::npos; at = run.output.find("\n[/", at + 1)) {
            ++items;
        }
        return items;
    }

    std::string service_;
};

TEST_F(SecretServiceSession, StoredSecretComesBackAndTheServiceHoldsIt) {
    const std::string account = "xh_user@192.168.1.20:5432/print_ledger";
    const std::vector<std::string> secrets = {
        "Passw0rd",
        "共享打印记录的密码：岫禾🧾",
        R"(quote" back\slash 'single' $HOME `cmd` ; & | < > %s %n)",
        "  spaces at both ends  ",
        "line\nbreak\ttab",
        std::string(1000, 'k') + "尾",
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.substr(0, 40));
        ASSERT_TRUE(storeSecret(service_, account, secret).ok());
        auto loaded = loadSecret(service_, account);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(*loaded, std::optional<std::string>(secret));
        EXPECT_EQ(lookedUpBySecretTool(account), std::optional<std::string>(secret));
    }
}

TEST_F(SecretServiceSession, EmptySecretIsStoredNotAbsent) {
    ASSERT_TRUE(storeSecret(service_, "u@h:5432/db", "").ok());
    auto loaded = loadSecret(service_, "u@h:5432/db");
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, std::optional<std::string>(""));
}

TEST_F(SecretServiceSession, StoringAgainReplacesTheSecret) {
    const std::string account = "u@h:5432/db";
    ASSERT_TRUE(storeSecret(service_, account, "first").ok());
    ASSERT_TRUE(storeSecret(service_, account, "second").ok());
    auto loaded = loadSecret(service_, account);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, std::optional<std::string>("second"));
    EXPECT_EQ(itemsSeenBySecretTool(account), 1);
}

TEST_F(SecretServiceSession, DeletedSecretIsAbsent) {
    const std::string account = "u@h:5432/db";
    auto never = loadSecret(service_, "never@stored:5432/db");
    ASSERT_TRUE(never.ok()) << never.error();
    EXPECT_FALSE(never->has_value());

    ASSERT_TRUE(storeSecret(service_, account, "to-delete").ok());
    ASSERT_TRUE(deleteSecret(service_, account).ok());
    auto loaded = loadSecret(service_, account);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(lookedUpBySecretTool(account), std::nullopt);
    EXPECT_EQ(itemsSeenBySecretTool(account), 0);
    EXPECT_TRUE(deleteSecret(service_, account).ok()) << "deleting what is gone must succeed";
}

TEST_F(SecretServiceSession, AccountsAndServicesAreKeptApart) {
    const std::string other = service_ + "/其他";
    const std::string a = "alice@db.office:5432/ledger", b = "bob@db.office:5432/ledger";
    ASSERT_TRUE(storeSecret(service_, a, "alice-pw").ok());
    ASSERT_TRUE(storeSecret(service_, b, "bob-pw").ok());
    ASSERT_TRUE(storeSecret(other, a, "alice-other-pw").ok());
    // A prefix of an account is another account.
    ASSERT_TRUE(storeSecret(service_, "alice@db.office:5432/ledger2", "ledger2-pw").ok());

    ASSERT_TRUE(deleteSecret(service_, "alice@db.office:5432/ledger2").ok());
    auto expectSecret = [](const std::string& service, const std::string& account, const char* secret) {
        auto loaded = loadSecret(service, account);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        EXPECT_EQ(*loaded, std::optional<std::string>(secret)) << service << " " << account;
    };
    expectSecret(service_, a, "alice-pw");
    expectSecret(service_, b, "bob-pw");
    expectSecret(other, a, "alice-other-pw");

    ASSERT_TRUE(deleteSecret(service_, a).ok());
    auto gone = loadSecret(service_, a);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
    expectSecret(service_, b, "bob-pw");
    expectSecret(other, a, "alice-other-pw");
}

}  // namespace
}  // namespace xh::test
