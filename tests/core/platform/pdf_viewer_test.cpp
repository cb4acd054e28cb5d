// Which application opens PDF files: the real xdg-mime on a private set of
// XDG folders, and stand-ins for the answers it may give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/pdf_viewer.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;

// xdg-mime passes over an entry whose program is not on PATH.
const char* kEntry = "[Desktop Entry]\nType=Application\nName=App\nExec=sh %f\nMimeType=application/pdf;\n";

class PdfViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        // A generic desktop whose only folders are the test's own.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            unsetenv(name);
        setenv("HOME", dir_.str().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_.str() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.str() + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir_.str() + "/none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir_.str() + "/none").c_str(), 1);
        fs::create_directories(dir_.path() / "config");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void install(const std::string& desktopFile) { dir_.write("data/applications/" + desktopFile, kEntry); }
    void prefer(const std::string& desktopFile) {
        dir_.write("config/mimeapps.list", "[Default Applications]\napplication/pdf=" + desktopFile + "\n");
    }
    // A stand-in xdg-mime on PATH running `body`.
    void standIn(const std::string& body) {
        std::string path = dir_.write("bin/xdg-mime", "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        setenv("PATH", (dir_.str() + "/bin:" + saved_["PATH"].value_or("")).c_str(), 1);
    }

    TempDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(PdfViewerTest, TheInstalledPackageAloneOpensPdfFiles) {
    EXPECT_EQ(platform::pdfOpensInThisProgram(), std::optional<bool>(false)) << "nothing registered";
    install("xh-invoice-printer.desktop");
    EXPECT_EQ(platform::pdfOpensInThisProgram(), std::optional<bool>(true));
    install("reader.desktop");
    prefer("reader.desktop");
    EXPECT_EQ(platform::pdfOpensInThisProgram(), std::optional<bool>(false)) << "the user's choice of reader";
    prefer("xh-invoice-printer.desktop");
    EXPECT_EQ(platform::pdfOpensInThisProgram(), std::optional<bool>(true));
}

TEST_F(PdfViewerTest, AnswersOfTheQueryProgram) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"echo 'xh-invoice-printer.desktop;reader.desktop'", true},
        {"echo 'reader.desktop;xh-invoice-printer.desktop'", false},
        {"echo", false},
        {"echo xh-invoice-printer.desktop; exit 3", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        standIn(body);
        EXPECT_EQ(platform::pdfOpensInThisProgram(), expected);
    }
    setenv("PATH", (dir_.str() + "/empty").c_str(), 1);
    EXPECT_EQ(platform::pdfOpensInThisProgram(), std::nullopt) << "no xdg-mime at all";
}

}  // namespace
}  // namespace xh::test
