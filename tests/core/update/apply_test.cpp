// Installing the package: archive entries, the walk, replacing the program and the backup.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "core/update/update_support.h"
#include "update/apply.h"
#include "update/backup.h"

extern char** environ;

namespace xh {
namespace {

TEST(ExtractZip, SkipsEntriesThatClimbOutAndNeverKeepsSpecialModes) {
    test::TempDir temp;
    std::string archive = (temp.path() / "pkg.zip").string();
    writeArchive(archive, {
                              {"../evil.txt", "x"},
                              {"a/../../evil2.txt", "x"},
                              {"ok/../fine.txt", "fine"},
                              {"a..b.txt", "x"},
                              {"/abs/inside.txt", "inside"},
                              {"c:/drive.txt", "x"},
                              {"dir/", ""},
                              {"dir/setuid", "s", 0104755},
                              {"dir/link", "/etc/passwd", 0120777},
                              {"dir/plain", "p", 0100640},
                          });
    fs::path dest = temp.path() / "out" / "extracted";
    fs::create_directories(dest);
    ASSERT_TRUE(extractZip(archive, dest.string()));

    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        files.push_back(fs::relative(entry.path(), temp.path()).generic_string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"out", "out/extracted", "out/extracted/abs", "out/extracted/abs/inside.txt",
                                               "out/extracted/dir", "out/extracted/dir/link", "out/extracted/dir/plain",
                                               "out/extracted/dir/setuid", "out/extracted/fine.txt", "pkg.zip"}));
    EXPECT_EQ(read(dest / "fine.txt"), "fine");

    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::symlink_status(p).permissions()); };
    EXPECT_EQ(mode(dest / "dir" / "setuid"), 0755u);
    EXPECT_EQ(mode(dest / "dir" / "plain"), 0640u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "dir" / "link")));
    EXPECT_EQ(read(dest / "dir" / "link"), "/etc/passwd");

    std::string notZip = temp.write("broken.zip", "PK not really");
    EXPECT_FALSE(extractZip(notZip, dest.string()).ok());
}

TEST(ExtractZip, EntryCountAndInflatedBytesAreBounded) {
    // Limits of 3 entries and 30 bytes; zeros compress to almost nothing,
    // so only the bytes actually inflated can tell.
    const std::string ten(10, '\0'), eleven(11, '\0');
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        std::string failure;  // empty: extracted
    } cases[] = {
        {"at both limits", {{"a", ten}, {"dir/", ""}, {"dir/b", ten + ten}}, ""},
        {"one entry too many", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, "压缩包条目过多（超过 3 个）"},
        {"one entry inflates too far", {{"a", std::string(31, '\0')}}, "解压后的内容超过大小上限"},
        {"entries together inflate too far", {{"a", eleven}, {"b", eleven}, {"c", eleven}}, "解压后的内容超过大小上限"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir temp;
        std::string archive = (temp.path() / "pkg.zip").string();
        writeArchive(archive, c.entries);
        fs::path dest = temp.path() / "out";
        fs::create_directories(dest);
        Status extracted = extractZip(archive, dest.string(), ZipLimits{3, 30});
        if (c.failure.empty()) {
            ASSERT_TRUE(extracted.ok()) << extracted.error();
            EXPECT_EQ(read(dest / "dir" / "b"), ten + ten);
        } else {
            ASSERT_FALSE(extracted.ok());
            EXPECT_EQ(extracted.error(), c.failure);
        }
        if (c.failure.rfind("压缩包条目过多", 0) == 0) EXPECT_TRUE(fs::is_empty(dest));
    }
    EXPECT_EQ(ZipLimits{}.maxEntries, 10000u);
    EXPECT_EQ(ZipLimits{}.maxTotalBytes, std::uint64_t{2} << 30);
}

// More entries than any release holds, the program among them.
std::vector<Entry> crowdedPackage() {
    std::vector<Entry> entries{{"xh-invoice", kNewProgram}};
    for (int i = 0; i < 10000; ++i) entries.push_back({"filler/" + std::to_string(i), ""});
    return entries;
}

TEST(PackageWalk, DepthFirstInByteOrder) {
    test::TempDir temp;
    fs::create_directories(temp.path() / "a" / "sub");
    fs::create_directories(temp.path() / "B");
    temp.write("prog", "top");
    temp.write("a/sub/prog", "deep");
    temp.write("B/prog", "upper-case B sorts first");
    temp.write("a/prog.txt", "not it");
    EXPECT_EQ(findPackageExecutable(temp.str(), "prog"), (temp.path() / "B" / "prog").string());
    fs::remove_all(temp.path() / "B");
    EXPECT_EQ(findPackageExecutable(temp.str(), "prog"), (temp.path() / "a" / "sub" / "prog").string());
    EXPECT_EQ(findPackageExecutable(temp.str(), "other"), "");
    EXPECT_EQ(findPackageExecutable((temp.path() / "none").string(), "prog"), "");
}

TEST(ApplyUpdate, BarePackageReplacesAndStartsTheProgram) {
    Installation inst;
    std::string package = (inst.work / "xh-invoice").string();
    ASSERT_TRUE(writeWholeFile(package, kNewProgram));
    ASSERT_TRUE(writeWholeFile(inst.exe.string() + ".bak", "an older backup"));

    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    ASSERT_TRUE(applied.ok()) << applied.error();
    EXPECT_EQ(inst.marker(), inst.expectedMarker());
    EXPECT_EQ(read(inst.exe), kNewProgram);
    EXPECT_EQ(read(inst.exe.string() + ".bak"), kOldProgram);
    EXPECT_EQ(read(inst.work / "new_version.exe"), kNewProgram);
}

TEST(ApplyUpdate, ZipPackageInstallsTheFirstMatchDepthFirst) {
    Installation inst;
    std::string package = (inst.work / "Update.ZIP").string();
    writeArchive(package, {{"b/", ""}, {"xh-invoice", "#!/bin/sh\necho top > started.txt\n"},
                           {"a/nested/xh-invoice", kNewProgram}, {"a/readme.txt", "x"}});
    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    ASSERT_TRUE(applied.ok()) << applied.error();
    EXPECT_EQ(inst.marker(), inst.expectedMarker());
    EXPECT_EQ(read(inst.exe), kNewProgram);
}

TEST(ApplyUpdate, RejectedPackagesChangeNothing) {
    struct Case {
        const char* label;
        std::string packageName;
        std::vector<Entry> zipEntries;  // empty: a bare file
        std::string expected;
    } cases[] = {
        {"other ending", "setup.msi", {}, "更新包格式不正确，预期 xh-invoice 文件"},
        {"another program's name", "other", {}, "更新包格式不正确，预期 xh-invoice 文件"},
        {"only a directory of that name", "pkg.zip", {{"xh-invoice/", ""}, {"xh-invoice/readme", "x"}},
         "ZIP 包中未找到可执行文件"},
        {"too many entries", "pkg.zip", crowdedPackage(), "解压失败: 压缩包条目过多（超过 10000 个）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Installation inst;
        std::string package = (inst.work / c.packageName).string();
        if (c.zipEntries.empty()) {
            ASSERT_TRUE(writeWholeFile(package, kNewProgram));
        } else {
            writeArchive(package, c.zipEntries);
        }
        Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
        ASSERT_FALSE(applied.ok());
        EXPECT_EQ(applied.error(), c.expected);
        EXPECT_EQ(read(inst.exe), kOldProgram);
        EXPECT_FALSE(fs::exists(inst.exe.string() + ".bak"));
    }

    Installation broken;
    std::string notZip = (broken.work / "pkg.zip").string();
    ASSERT_TRUE(writeWholeFile(notZip, "not an archive"));
    Status unpacked = applyUpdateWindows(notZip, broken.work.string(), broken.env());
    ASSERT_FALSE(unpacked.ok());
    EXPECT_EQ(unpacked.error().rfind("解压失败: ", 0), 0u) << unpacked.error();

    UpdateEnvironment unknown = broken.env();
    unknown.executablePath.clear();
    Status noPath = applyUpdateWindows(notZip, broken.work.string(), unknown);
    ASSERT_FALSE(noPath.ok());
    EXPECT_EQ(noPath.error().rfind("获取程序路径失败: ", 0), 0u);
}

TEST(ApplyUpdate, BackupThatCannotBeReplacedStopsBeforeAnyChange) {
    Installation inst;
    fs::create_directories(inst.exe.string() + ".bak/occupied");
    std::string package = (inst.work / "xh-invoice").string();
    ASSERT_TRUE(writeWholeFile(package, kNewProgram));
    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().rfind("重命名当前程序失败: ", 0), 0u) << applied.error();
    EXPECT_EQ(read(inst.exe), kOldProgram);
    EXPECT_FALSE(fs::exists(inst.dir / "started.txt"));
}

TEST(ApplyUpdate, FailedCopyPutsThePreviousProgramBack) {
    // The installed program is running and its backup name is a second link
    // to the same file: moving it to the backup leaves the name in place, and
    // the system refuses to overwrite a running program ("text file busy").
    Installation inst;
    fs::remove(inst.exe);
    fs::copy_file("/bin/sleep", inst.exe);
    fs::create_hard_link(inst.exe, inst.exe.string() + ".bak");
    const std::string original = read(inst.exe);
    std::string exe = inst.exe.string();
    char seconds[] = "30";
    char* argv[] = {exe.data(), seconds, nullptr};
    pid_t running = 0;
    ASSERT_EQ(posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string package = (inst.work / "xh-invoice").string();
    ASSERT_TRUE(writeWholeFile(package, kNewProgram));
    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);

    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().rfind("复制新版本失败: 创建目标文件失败: ", 0), 0u) << applied.error();
    EXPECT_EQ(read(inst.exe), original);
    EXPECT_FALSE(fs::exists(inst.dir / "started.txt"));
}

TEST(ApplyUpdate, FailedStartRemovesTheNewCopyAndRestoresTheBackup) {
    Installation inst;
    ASSERT_TRUE(writeWholeFile(inst.exe.string() + ".bak", "an older backup"));
    std::string package = (inst.work / "xh-invoice").string();
    // Neither a script nor a binary: the system refuses to start it.
    ASSERT_TRUE(writeWholeFile(package, std::string("\x7f" "ELF but not really", 19)));
    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().rfind("启动新版本失败: ", 0), 0u) << applied.error();
    EXPECT_EQ(read(inst.exe), kOldProgram);
    EXPECT_FALSE(fs::exists(inst.exe.string() + ".bak"));
}

TEST(UpdateBackup, CleanupRemovesOnlyTheBackupAndIgnoresFailures) {
    test::TempDir temp;
    std::string exe = temp.write("prog", "p");
    temp.write("prog.bak", "old");
    cleanupUpdateBackup(exe);
    EXPECT_FALSE(fs::exists(exe + ".bak"));
    EXPECT_TRUE(fs::exists(exe));
    cleanupUpdateBackup(exe);  // nothing left: still fine
    fs::create_directories(exe + ".bak/busy");
    cleanupUpdateBackup(exe);  // cannot be deleted: ignored
    EXPECT_TRUE(fs::exists(exe + ".bak"));
    cleanupUpdateBackup("");
}

// The whole task against the fake service, ending in an installed program.
}  // namespace
}  // namespace xh
