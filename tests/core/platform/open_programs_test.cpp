// Showing a saved file and opening a print file start real programs; here the
// programs on PATH are small scripts that record how they were called.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/fileio.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

class ProgramsOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Each program writes its arguments, one per line, to <log>/<name>.
        for (const char* name : {"dbus-send", "xdg-open"}) {
            std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir_.str() + "/" + name + ".tmp'\nmv '" +
                                 dir_.str() + "/" + name + ".tmp' '" + dir_.str() + "/" + name + ".args'\n";
            if (std::string(name) == "dbus-send") script += "exit $(cat '" + dir_.str() + "/dbus-status')\n";
            std::string path = dir_.write(std::string("bin/") + name, script);
            fs::permissions(path, fs::perms::owner_all);
        }
        setenv("PATH", (dir_.str() + "/bin:" + oldPath_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    void fileManagerAnswers(bool answers) { dir_.write("dbus-status", answers ? "0" : "1"); }

    // The arguments a program was started with, once it has run.
    std::optional<std::string> argumentsOf(const char* name, std::chrono::milliseconds wait) {
        auto path = dir_.path() / (std::string(name) + ".args");
        auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(path)) return *readWholeFile(path.string());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    TempDir dir_;
    std::string oldPath_;
};

TEST_F(ProgramsOnPath, RevealAsksTheFileManagerToSelectTheFile) {
    fileManagerAnswers(true);
    ASSERT_TRUE(platform::revealInFileManager("/home/u/下载 夹/发票,1.pdf").ok());
    auto args = argumentsOf("dbus-send", std::chrono::seconds(5));
    ASSERT_TRUE(args.has_value());
    EXPECT_NE(args->find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos) << *args;
    // One URI: spaces, non-ASCII bytes and the comma (dbus-send's list separator) escaped.
    EXPECT_NE(args->find("array:string:file:///home/u/%E4%B8%8B%E8%BD%BD%20%E5%A4%B9/%E5%8F%91%E7%A5%A8%2C1.pdf\n"),
              std::string::npos)
        << *args;
    EXPECT_FALSE(argumentsOf("xdg-open", std::chrono::milliseconds(300)).has_value());
}

TEST_F(ProgramsOnPath, RevealOpensTheFolderWhenNoFileManagerAnswers) {
    fileManagerAnswers(false);
    ASSERT_TRUE(platform::revealInFileManager("/home/u/下载 夹/发票.pdf").ok());
    auto args = argumentsOf("xdg-open", std::chrono::seconds(5));
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, "/home/u/下载 夹\n");
}

TEST_F(ProgramsOnPath, OpenPassesThePathAsOneArgument) {
    ASSERT_TRUE(platform::openWithDefaultApp("/tmp/kova print & \"x\"; rm -rf y.pdf").ok());
    auto args = argumentsOf("xdg-open", std::chrono::seconds(5));
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, "/tmp/kova print & \"x\"; rm -rf y.pdf\n");
}

}  // namespace
}  // namespace xh::test
