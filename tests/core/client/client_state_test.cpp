// The stored client state: the device identifier and its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/fileio.h"
#include "client/client_state.h"
#include "support/temp_dir.h"

namespace xh {
namespace {

TEST(DeviceId, IsDevicePrefixAnd32LowercaseHexDigits) {
    std::string first = randomDeviceID();
    std::string second = randomDeviceID();
    EXPECT_EQ(first.size(), 39u);
    EXPECT_TRUE(std::regex_match(first, std::regex("device-[0-9a-f]{32}"))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex("device-[0-9a-f]{32}"))) << second;
    EXPECT_NE(first, second);
}

class ClientStateTest : public ::testing::Test {
protected:
    test::TempDir temp;
    std::string dir() const { return (temp.path() / "cfg" / "xh_kova").string(); }
    std::string file() const { return dir() + "/client_state.json"; }
    std::string read(const std::string& path) const { return *readWholeFile(path); }
    void put(const std::string& content) const {
        std::filesystem::create_directories(dir());
        ASSERT_TRUE(writeWholeFile(file(), content));
    }
};

TEST_F(ClientStateTest, MissingFileIsCreatedInTheExactFormat) {
    auto state = loadOrCreateClientState(dir());
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_TRUE(std::regex_match(state->deviceId, std::regex("device-[0-9a-f]{32}")));
    EXPECT_EQ(state->lastSeenPublishedAt, "");
    EXPECT_EQ(read(file()), "{\n  \"deviceId\": \"" + state->deviceId + "\",\n  \"lastSeenPublishedAt\": \"\"\n}");
    auto perms = std::filesystem::status(file()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, static_cast<std::filesystem::perms>(0644));

    // Read again: the same identity, the file untouched.
    auto again = loadOrCreateClientState(dir());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->deviceId, state->deviceId);
}

TEST_F(ClientStateTest, RepairsBlankEmptyAndDamagedFiles) {
    struct Case {
        const char* label;
        std::string content;
        bool backedUp;
        std::string keptPublishedAt;
    } cases[] = {
        {"white space only", " \n\t", false, ""},
        {"empty object", "{}", false, ""},
        {"blank identifier keeps the reserved field", R"({"deviceId":"  ","lastSeenPublishedAt":"2026-01-02"})", false,
         "2026-01-02"},
        {"null", "null", false, ""},
        {"broken JSON", R"({"deviceId": "device-1)", true, ""},
        {"identifier of the wrong type", R"({"deviceId": 42})", true, ""},
        {"not an object", R"(["device-1"])", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(file() + ".bak");
        put(c.content);
        auto state = loadOrCreateClientState(dir());
        ASSERT_TRUE(state.ok()) << state.error();
        EXPECT_TRUE(std::regex_match(state->deviceId, std::regex("device-[0-9a-f]{32}")));
        EXPECT_EQ(state->lastSeenPublishedAt, c.keptPublishedAt);
        EXPECT_EQ(read(file()), encodeClientState(*state));
        EXPECT_EQ(std::filesystem::exists(file() + ".bak"), c.backedUp);
        if (c.backedUp) EXPECT_EQ(read(file() + ".bak"), c.content);
    }
}

TEST_F(ClientStateTest, StoredIdentifierIsUsedExactlyAsStored) {
    put(R"({"DeviceID":" device-own ","extra":[1,2],"lastSeenPublishedAt":"x"})");
    auto state = loadOrCreateClientState(dir());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->deviceId, " device-own ");
    EXPECT_EQ(state->lastSeenPublishedAt, "x");
    // Nothing is rewritten when the record is usable.
    EXPECT_EQ(read(file()), R"({"DeviceID":" device-own ","extra":[1,2],"lastSeenPublishedAt":"x"})");
}

TEST_F(ClientStateTest, UnreadableFileFailsAndIsLeftAlone) {
    std::filesystem::create_directories(file());  // a directory where the file should be
    auto state = loadOrCreateClientState(dir());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().rfind("读取状态文件失败: ", 0), 0u) << state.error();
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_FALSE(std::filesystem::exists(file() + ".bak"));

    // A state directory that cannot be created.
    test::TempDir other;
    std::string blocker = other.write("plain-file", "x");
    auto blocked = loadOrCreateClientState(blocker + "/xh_kova");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("创建状态目录失败: ", 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace xh
