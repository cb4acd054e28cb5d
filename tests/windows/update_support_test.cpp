// The update's file operations on a running executable: Windows refuses to
// overwrite or delete a program that runs but lets it be renamed, which is
// what the update relies on. The steps run in the order the update takes
// them (current program to "<exe>.bak", staged copy into its place, start;
// on failure the backup is put back).
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/update_support.h"
#include "platform/windows_text.h"
#include "platform/worker_process.h"
#include "test_support.h"

namespace xh::platform {
namespace {

using namespace std::chrono_literals;
using wintest::fileExists;
using wintest::helperPath;
using wintest::readFile;
using wintest::ScratchDir;

// A copy of a program, started from its new place and kept running.
struct RunningProgram {
    std::string exe;
    std::unique_ptr<WorkerProcess> process;
};

RunningProgram startCopy(const ScratchDir& dir) {
    RunningProgram program{dir.file("岫禾 发票助手.exe"), nullptr};
    EXPECT_FALSE(copyFileContents(helperPath("worker_standin.exe"), program.exe, true));
    auto started = startWorkerProcess(program.exe, {}, 0);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    if (started.ok()) program.process = std::move(*started);
    return program;
}

// Installs `staging` in place of `exe` the way the update does; the error
// says which step failed.
Status install(const std::string& staging, const std::string& exe, const std::string& directory) {
    const std::string backup = exe + ".bak";
    if (auto moved = renameReplacing(exe, backup); !moved) return Error{"rename: " + moved.error()};
    if (auto failed = copyFileContents(staging, exe, true)) {
        (void)renameReplacing(backup, exe);
        return Error{"copy: " + failed->cause};
    }
    if (auto started = startDetachedProcess(exe, directory); !started) {
        (void)removeFile(exe);
        (void)renameReplacing(backup, exe);
        return Error{"start: " + started.error()};
    }
    return {};
}

TEST(UpdateSupport, RunningProgramCanBeRenamedButNotOverwritten) {
    ScratchDir dir("running");
    RunningProgram program = startCopy(dir);
    ASSERT_TRUE(program.process);
    auto overwrite = copyFileContents(helperPath("update_standin.exe"), program.exe, true);
    ASSERT_TRUE(overwrite) << "a running program was overwritten";
    EXPECT_EQ(overwrite->step, CopyStep::CreateTarget);
    EXPECT_FALSE(removeFile(program.exe).ok());
    EXPECT_TRUE(renameReplacing(program.exe, program.exe + ".bak").ok());
}

TEST(UpdateSupport, UpdateReplacesARunningProgramAndKeepsTheBackup) {
    ScratchDir dir("更新 安装");
    RunningProgram program = startCopy(dir);
    ASSERT_TRUE(program.process);
    const std::string staging = dir.file("new_version.exe");
    ASSERT_FALSE(copyFileContents(helperPath("update_standin.exe"), staging, true));
    // An older backup from an earlier update is replaced.
    ASSERT_TRUE(wintest::writeFile(program.exe + ".bak", "older backup"));

    Status installed = install(staging, program.exe, dir.path());
    ASSERT_TRUE(installed.ok()) << installed.error();

    EXPECT_EQ(readFile(program.exe), readFile(helperPath("update_standin.exe")));
    EXPECT_EQ(readFile(program.exe + ".bak"), readFile(helperPath("worker_standin.exe")));
    // The new version started from its place, in its own folder, with the
    // null device (not this process's pipes or console) as standard handles.
    auto ran = wintest::awaitRecord(program.exe + ".ran", 30s);
    ASSERT_TRUE(ran) << "the new version did not start";
    EXPECT_EQ(*ran, "exe " + program.exe + "\ncwd " + dir.path() + "\nstdio device device device\n");

    // The old version keeps running from the renamed file until it ends;
    // then the backup can go, as the next start removes it.
    EXPECT_EQ(program.process->stop(), "退出码 0x00000001");
    EXPECT_TRUE(removeFile(program.exe + ".bak").ok());
}

TEST(UpdateSupport, FailedInstallPutsTheOldProgramBack) {
    struct Case {
        const char* name;
        std::string failedStep;
        // Prepares the staged file so that the install fails at that step.
        std::function<HANDLE(const std::string& staging)> prepare;
    };
    const Case cases[] = {
        {"staged copy cannot be read", "copy: ",
         [](const std::string& staging) {
             copyFileContents(helperPath("update_standin.exe"), staging, true);
             // Held open without sharing, as a virus scanner may hold a new file.
             return CreateFileW(toWide(staging).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         }},
        {"new version does not start", "start: ",
         [](const std::string& staging) {
             wintest::writeFile(staging, "this is no program");
             return INVALID_HANDLE_VALUE;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("回滚");
        RunningProgram program = startCopy(dir);
        ASSERT_TRUE(program.process);
        const std::string staging = dir.file("new_version.exe");
        HANDLE held = c.prepare(staging);

        Status installed = install(staging, program.exe, dir.path());
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error().rfind(c.failedStep, 0), 0u) << installed.error();
        EXPECT_EQ(readFile(program.exe), readFile(helperPath("worker_standin.exe")));
        EXPECT_FALSE(fileExists(program.exe + ".bak"));
        // The restored file is the running program's own image again.
        EXPECT_FALSE(removeFile(program.exe).ok());
    }
}

TEST(UpdateSupport, CopyFailuresNameTheirStep) {
    ScratchDir dir("copy");
    const std::string source = dir.file("source.exe");
    ASSERT_TRUE(wintest::writeFile(source, std::string(200000, 'p')));

    auto missing = copyFileContents(dir.file("absent.exe"), dir.file("target.exe"), true);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->step, CopyStep::OpenSource);
    EXPECT_NE(missing->cause.find("absent.exe"), std::string::npos) << missing->cause;

    auto noFolder = copyFileContents(source, dir.file("no folder\\target.exe"), true);
    ASSERT_TRUE(noFolder);
    EXPECT_EQ(noFolder->step, CopyStep::CreateTarget);

    ASSERT_TRUE(wintest::writeFile(dir.file("target.exe"), std::string(500000, 'q')));
    EXPECT_FALSE(copyFileContents(source, dir.file("target.exe"), true));
    EXPECT_EQ(readFile(dir.file("target.exe")), std::string(200000, 'p')) << "the target was not truncated";

    EXPECT_FALSE(removeFile(dir.file("absent.exe")).ok());
    EXPECT_FALSE(renameReplacing(dir.file("absent.exe"), dir.file("other.exe")).ok());
    EXPECT_FALSE(startDetachedProcess(dir.file("absent.exe"), dir.path()).ok());
}

TEST(UpdateSupport, PlatformVocabulary) {
    EXPECT_EQ(platformName(), "windows");
    EXPECT_EQ(architectureName(), "amd64");
    EXPECT_EQ(updateExecutableHint("whatever"), ".exe");
    struct Case {
        const char* name;
        bool executable;
    };
    const Case cases[] = {
        {"xh.exe", true}, {"XH.EXE", true}, {"新版.Exe", true}, {".exe", true},
        {"xh.exe.txt", false}, {"xh", false}, {"exe", false}, {"xh.ex", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isUpdateExecutableName(c.name, "xh-invoice-printer.exe"), c.executable) << c.name;
}

}  // namespace
}  // namespace xh::platform
