// Passwords in the Credential Manager, through the real calls (under Wine its
// own implementation, kept in the prefix's registry). Each test uses a
// service name of its own and removes what it stored.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/credentials.h"
#include "platform/windows_text.h"

namespace xh::platform {
namespace {

class CredentialManager : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = std::string("岫禾发票打印助手/测试/") +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        for (const auto& account : used_) deleteSecret(service_, account);
    }
    Status store(const std::string& account, const std::string& secret) {
        used_.push_back(account);
        return storeSecret(service_, account, secret);
    }
    // Asserts success, with the store's message when it fails.
    static void expectOk(const Status& status) { ASSERT_TRUE(status.ok()) << status.error(); }
    std::optional<std::string> load(const std::string& account) {
        auto loaded = loadSecret(service_, account);
        EXPECT_TRUE(loaded.ok()) << loaded.error();
        return loaded.ok() ? *loaded : std::nullopt;
    }

    std::string service_;
    std::vector<std::string> used_;
};

TEST_F(CredentialManager, StoredSecretComesBackAsAGenericCredentialOfThisMachine) {
    const std::string account = "xh_user@192.168.1.20:5432/print_ledger";
    const std::vector<std::string> secrets = {
        "Passw0rd",
        "共享打印记录的密码：岫禾🧾",
        R"(quote" back\slash 'single' %PATH% ^ & | < > ; $HOME)",
        "line\r\nbreak\ttab",
        std::string(1000, 'k') + "尾",
        "",
    };
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.substr(0, 40));
        ASSERT_NO_FATAL_FAILURE(expectOk(store(account, secret)));
        EXPECT_EQ(load(account), std::optional<std::string>(secret));

        // What the system itself holds, read without our code.
        PCREDENTIALW raw = nullptr;
        ASSERT_TRUE(CredReadW(toWide(service_ + ":" + account).c_str(), CRED_TYPE_GENERIC, 0, &raw));
        EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
        EXPECT_EQ(toUtf8(raw->UserName), account);
        std::wstring blob(reinterpret_cast<const wchar_t*>(raw->CredentialBlob),
                          raw->CredentialBlobSize / sizeof(wchar_t));
        EXPECT_EQ(blob, toWide(secret)) << "the secret is kept as UTF-16, as Windows' own tools keep it";
        CredFree(raw);
    }
}

TEST_F(CredentialManager, StoringAgainReplacesTheSecret) {
    ASSERT_NO_FATAL_FAILURE(expectOk(store("u@h:5432/db", "first")));
    ASSERT_NO_FATAL_FAILURE(expectOk(store("u@h:5432/db", "second")));
    EXPECT_EQ(load("u@h:5432/db"), std::optional<std::string>("second"));

    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    const std::wstring filter = toWide(service_ + ":*");
    ASSERT_TRUE(CredEnumerateW(filter.c_str(), 0, &count, &found));
    EXPECT_EQ(count, 1u);
    CredFree(found);
}

TEST_F(CredentialManager, DeletedSecretIsAbsent) {
    EXPECT_EQ(load("never@stored:5432/db"), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(expectOk(store("u@h:5432/db", "to-delete")));
    ASSERT_NO_FATAL_FAILURE(expectOk(deleteSecret(service_, "u@h:5432/db")));
    EXPECT_EQ(load("u@h:5432/db"), std::nullopt);
    EXPECT_TRUE(deleteSecret(service_, "u@h:5432/db").ok()) << "deleting what is gone must succeed";
}

TEST_F(CredentialManager, AccountsAndServicesAreKeptApart) {
    const std::string a = "alice@db.office:5432/ledger", b = "bob@db.office:5432/ledger";
    const std::string other = service_ + "/其他";
    ASSERT_NO_FATAL_FAILURE(expectOk(store(a, "alice-pw")));
    ASSERT_NO_FATAL_FAILURE(expectOk(store(b, "bob-pw")));
    ASSERT_NO_FATAL_FAILURE(expectOk(storeSecret(other, a, "alice-other-pw")));
    ASSERT_NO_FATAL_FAILURE(expectOk(deleteSecret(service_, a)));
    EXPECT_EQ(load(a), std::nullopt);
    EXPECT_EQ(load(b), std::optional<std::string>("bob-pw"));
    auto otherLoaded = loadSecret(other, a);
    ASSERT_TRUE(otherLoaded.ok()) << otherLoaded.error();
    EXPECT_EQ(*otherLoaded, std::optional<std::string>("alice-other-pw"));
    EXPECT_TRUE(deleteSecret(other, a).ok());
}

TEST_F(CredentialManager, TooLongOrBrokenSecretsAreRefusedWithoutShowingThem) {
    struct Case {
        std::string secret;
        const char* error;
    };
    const std::vector<Case> cases = {
        // 1281 UTF-16 units: one beyond the 2560 bytes Windows keeps.
        {std::string(1281, 'p'), "密码太长，系统的密码存储放不下"},
        {std::string("pw\0tail", 7), "密码含有无效的字符，无法保存"},
        {"pw\xc3", "密码含有无效的字符，无法保存"},
    };
    for (const auto& c : cases) {
        Status stored = store("u@h:5432/db", c.secret);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error(), c.error);
    }
    EXPECT_EQ(load("u@h:5432/db"), std::nullopt);
    EXPECT_EQ(storeSecret("a:b", "u@h:5432/db", "pw").error(), "密码的用途名称不能含有冒号");
}

}  // namespace
}  // namespace xh::platform
