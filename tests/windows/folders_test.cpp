// Folders, paths and small system services of the Windows platform layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "test_support.h"

namespace xh::platform {
namespace {

using wintest::directoryExists;
using wintest::environmentValue;
using wintest::ScopedEnv;
using wintest::ScratchDir;

TEST(Folders, KnownFoldersAreTheUsersOwn) {
    // The known-folder API and the variables the system sets for the user
    // name the same folders.
    auto config = userConfigDir();
    ASSERT_TRUE(config);
    EXPECT_TRUE(directoryExists(*config)) << *config;
    auto appData = environmentValue("APPDATA");
    ASSERT_TRUE(appData);
    EXPECT_EQ(*config, *appData);

    auto home = homeDir();
    ASSERT_TRUE(home);
    EXPECT_TRUE(directoryExists(*home)) << *home;
    auto profile = environmentValue("USERPROFILE");
    ASSERT_TRUE(profile);
    EXPECT_EQ(*home, *profile);
}

TEST(Folders, KnownFoldersDoNotDependOnTheEnvironment) {
    // A damaged environment (a launcher that clears it) does not move the
    // configuration: the folders come from the user's profile.
    auto config = userConfigDir();
    auto home = homeDir();
    ASSERT_TRUE(config && home);
    ScopedEnv noAppData("APPDATA", std::nullopt);
    ScopedEnv noProfile("USERPROFILE", std::nullopt);
    EXPECT_EQ(userConfigDir(), config);
    EXPECT_EQ(homeDir(), home);
}

TEST(Folders, TempDirFollowsTheEnvironmentWithoutTrailingSeparator) {
    ScratchDir scratch("临时 文件夹");
    // GetTempPath reads TMP, then TEMP, then the profile folder.
    struct Case {
        const char* name;
        std::optional<std::string> tmp;
        std::optional<std::string> temp;
        std::string expected;
    };
    std::string nested = scratch.file("深一层");
    CreateDirectoryW(toWide(nested).c_str(), nullptr);
    const Case cases[] = {
        {"TMP", scratch.path(), std::nullopt, scratch.path()},
        {"TMP with separators", scratch.path() + "\\\\", std::nullopt, scratch.path()},
        {"TEMP when TMP is unset", std::nullopt, nested, nested},
        {"TMP before TEMP", scratch.path(), nested, scratch.path()},
    };
    for (const auto& c : cases) {
        ScopedEnv tmp("TMP", c.tmp);
        ScopedEnv temp("TEMP", c.temp);
        EXPECT_EQ(tempDir(), c.expected) << c.name;
    }
}

TEST(Folders, TempDirLongerThanMaxPath) {
    // A temporary folder may be longer than MAX_PATH (long paths are enabled
    // on many machines); it must come back whole, not cut or overrun.
    std::string longPath = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b') + "\\发票";
    ScopedEnv tmp("TMP", longPath);
    if (wintest::runsUnderWine()) {
        // Wine's GetTempPath fails on it (ERROR_FILENAME_EXCED_RANGE); the
        // profile's own temporary folder stands in.
        auto local = environmentValue("LOCALAPPDATA");
        ASSERT_TRUE(local);
        EXPECT_EQ(tempDir(), *local + "\\Temp");
    } else {
        EXPECT_EQ(tempDir(), longPath);
    }
}

TEST(Folders, WorkingDirHoldsNonAsciiNames) {
    ScratchDir scratch("工作 目录 😀");
    auto before = workingDir();
    ASSERT_TRUE(before);
    ASSERT_TRUE(SetCurrentDirectoryW(toWide(scratch.path()).c_str()));
    auto inside = workingDir();
    SetCurrentDirectoryW(toWide(*before).c_str());
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, scratch.path());
}

TEST(Folders, ExecutablePathNamesThisProgram) {
    std::string path = executablePath();
    EXPECT_TRUE(wintest::fileExists(path)) << path;
    EXPECT_EQ(path.substr(path.find_last_of('\\') + 1), "xh_windows_tests.exe");
}

TEST(SystemServices, RegisteredMimeTypeComesFromTheClassesRoot) {
    ASSERT_TRUE(wintest::setRegistryString(L".xhmime", L"Content Type", L"application/x-xh-test"));
    EXPECT_EQ(registeredMimeType(".xhmime"), std::optional<std::string>("application/x-xh-test"));
    EXPECT_EQ(registeredMimeType(".xh-never-registered"), std::nullopt);
    EXPECT_EQ(registeredMimeType(""), std::nullopt);
    wintest::deleteRegistryTree(L".xhmime");
}

TEST(SystemServices, SecureRandomFillsTheBuffer) {
    std::uint8_t first[64] = {};
    std::uint8_t second[64] = {};
    secureRandom(first, sizeof first);
    secureRandom(second, sizeof second);
    EXPECT_NE(std::string(reinterpret_cast<char*>(first), sizeof first),
              std::string(reinterpret_cast<char*>(second), sizeof second));
    EXPECT_NE(std::string(reinterpret_cast<char*>(first), sizeof first), std::string(sizeof first, '\0'));
    secureRandom(first, 0);  // nothing to fill is no failure
}

TEST(SystemServices, LocalTimeOfAKnownInstant) {
    // Noon UTC on 1971-06-16: the same month and year in every time zone.
    std::tm parts = localTime(static_cast<std::time_t>(86400) * (365 + 166) + 43200);
    EXPECT_EQ(parts.tm_year + 1900, 1971);
    EXPECT_EQ(parts.tm_mon, 5);
    EXPECT_GE(parts.tm_mday, 15);
    EXPECT_LE(parts.tm_mday, 17);
}

TEST(SystemServices, InstanceChannelIsAPipeNameCarryingTheUsersSid) {
    auto name = instanceChannelName();
    ASSERT_TRUE(name.has_value());
    // The SID of this process's user (Wine gives every prefix one), the same
    // at every call; a pipe name may hold no backslash.
    EXPECT_EQ(name->rfind("xh-invoice-printer-S-1-5-", 0), 0u) << *name;
    EXPECT_GT(name->size(), std::string("xh-invoice-printer-S-1-5-").size());
    EXPECT_EQ(name->find('\\'), std::string::npos) << *name;
    EXPECT_EQ(instanceChannelName(), name);
}

}  // namespace
}  // namespace xh::platform
