// Opening a file with the user's application goes to the shell as one path,
// never through a command interpreter. The file type is associated, for this
// user only, with a stand-in that records how it was started.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"
#include "test_support.h"

namespace xh::platform {
namespace {

using namespace std::chrono_literals;
using wintest::ScopedEnv;
using wintest::ScratchDir;

class ShellOpen : public ::testing::Test {
protected:
    void SetUp() override {
        std::wstring command = quoteArgument(toWide(wintest::helperPath("shell_standin.exe"))) + L" \"%1\"";
        ASSERT_TRUE(wintest::setRegistryString(L".xhinvoice", nullptr, L"xh.test.invoice"));
        ASSERT_TRUE(wintest::setRegistryString(L"xh.test.invoice\\shell\\open\\command", nullptr, command));
    }
    void TearDown() override {
        wintest::deleteRegistryTree(L".xhinvoice");
        wintest::deleteRegistryTree(L"xh.test.invoice");
    }
};

TEST_F(ShellOpen, NameWithShellMetacharactersArrivesAsOnePath) {
    ScratchDir scratch("打开 & 测试");
    // Windows forbids " | < > in file names; every other character a command
    // interpreter would act on is here.
    struct Case {
        std::string name;
        // Wine's ShellExecute expands environment variables in the file name
        // whatever the flags (Wine 8, shell32 SHELL_execute), so a name holding
        // a defined %VARIABLE% cannot be opened there; it must fail cleanly.
        bool wineExpands;
    };
    const Case cases[] = {
        {"plain.xhinvoice", false},
        {"two  spaces .xhinvoice", false},
        {"a & b && calc.xhinvoice", false},
        {"caret ^ and ^^.xhinvoice", false},
        {"percent 100% %~dp0 %xh_not_defined% !x!.xhinvoice", false},
        {"percent %PATH%.xhinvoice", true},
        {"quote 'single' and ‘curly’ (1) [2] {3};.xhinvoice", false},
        {"发票 2025年6月 ¥100.50 😀.xhinvoice", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.file(c.name);
        ASSERT_TRUE(wintest::writeFile(path, "invoice"));
        const std::string record = scratch.file("record.txt");
        DeleteFileW(toWide(record).c_str());
        ScopedEnv target("XH_SHELL_RECORD", record);

        Status opened = openWithDefaultApp(path);
        if (c.wineExpands && wintest::runsUnderWine()) {
            EXPECT_FALSE(opened.ok()) << "Wine now keeps %VARIABLE% in file names: drop the exception";
            continue;
        }
        ASSERT_TRUE(opened.ok()) << opened.error();
        auto text = wintest::awaitRecord(record, 30s);
        ASSERT_TRUE(text) << "the stand-in did not run";
        auto recorded = wintest::lines(*text);
        ASSERT_EQ(recorded.size(), 3u) << *text;
        EXPECT_EQ(recorded[1], "arg " + path) << *text;
        // Started by this process itself, not by cmd.exe or any other program.
        EXPECT_EQ(recorded[2], "parent xh_windows_tests.exe") << *text;
    }
}

TEST_F(ShellOpen, MissingFileIsAnErrorAndStartsNothing) {
    ScratchDir scratch("missing");
    const std::string record = scratch.file("record.txt");
    ScopedEnv target("XH_SHELL_RECORD", record);
    Status opened = openWithDefaultApp(scratch.file("gone & away.xhinvoice"));
    EXPECT_FALSE(opened.ok());
    Sleep(200);
    EXPECT_FALSE(wintest::fileExists(record));
}

}  // namespace
}  // namespace xh::platform
