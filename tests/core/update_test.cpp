/*
 * Tests the update feature from its small rules up to the calls the page makes. Pure functions are
 * checked with tables of cases, and downloads run against a local fake service. Installing works
 * on a throwaway program folder in which a real shell script is put in place and started, so the
 * tests can tell from the file it writes that it ran. The task tests join these stages and judge
 * them by the events sent to a recording host. The last tests go through the application object,
 * where the update task runs in the background and its events have to be waited for.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>

#include "app/app.h"
#include "base/fileio.h"
#include "app/version.h"
#include "client/api_client.h"
#include "platform/update_support.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "update/apply.h"
#include "update/backup.h"
#include "update/download.h"
#include "update/update_task.h"

extern char** environ;

namespace xh {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;
using test::FakeService;
using test::RecordedRequest;

// Records the events the backend sends to the page.
class RecordingHost : public HostContext {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    Result<std::vector<std::string>> openFilesDialog(const std::string&, const std::string&,
                                                     const std::vector<std::string>&) override {
        // An empty list stands for a dialog closed without a choice.
        return std::vector<std::string>{};
    }
    void emitEvent(const std::string& name, const Json& payload) override {
        // Called before the mutex is taken, so a hook may itself call events() without locking the
        // same mutex twice. The hook is read without a lock and therefore has to be set before
        // events can arrive.
        if (onEmit) onEmit(name);
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
        // Wakes every waiter; each one checks the list again for the name it wants.
        changed_.notify_all();
    }
    void quit() override {}

    // Runs as each event arrives, before it is recorded.
    std::function<void(const std::string& name)> onEmit;

    // Returns a copy, so a caller can walk through the events while a background task is still
    // adding to them.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until an event of that name has arrived.
    bool waitFor(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so an event that arrived earlier counts and
        // returns at once. Events are not used up by a wait. When the limit passes without a match
        // the result is false.
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& e : events_) {
                if (e.name == name) return true;
            }
            return false;
        });
    }

private:
    // Mutable because events() is const and still has to lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The update task's events, recorded as the page would receive them.
UpdateEvents eventsTo(const std::shared_ptr<RecordingHost>& host) {
    // Holding the shared pointer by value keeps the host alive for as long as the task keeps this
    // function, even after the test has switched to another host.
    return [host](const std::string& name, const Json& payload) { host->emitEvent(name, payload); };
}

// A ZIP entry for the archives built here: a name, bytes, and optionally a
// Unix mode (a directory when the name ends with "/").
struct Entry {
    std::string name;
    std::string bytes;
    // Zero means that no Unix attributes are set on the entry at all.
    unsigned unixMode = 0;
};

// Returns void because the ASSERT macros need that. A failed assertion leaves this helper but not
// the test that called it.
void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
    int error = 0;
    // ZIP_TRUNCATE drops the content of an existing file, so the archive holds exactly the given
    // entries.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 tells libzip not to free the buffer. It is not copied either and is read
            // during zip_close, so the entries must stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << entry.name;
        if (entry.unixMode != 0) {
            // ZIP keeps the Unix mode in the upper 16 bits of the external attributes, file type
            // included. That is how 0120777 marks an entry as a symbolic link.
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(entry.unixMode) << 16);
        }
    }
    // The archive is written to disk here; before this call the entries are merely queued.
    ASSERT_EQ(zip_close(archive), 0);
}

std::vector<std::string> updateWorkDirs(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 can match at the start alone, which makes it a prefix test.
        if (name.rfind("xh_update_", 0) == 0) found.push_back(name);
    }
    return found;
}

std::string read(const fs::path& path) {
    auto content = readWholeFile(path.string());
    // A file that cannot be read turns into a visible text, so a comparison fails with a clear
    // message instead of reading an empty result.
    return content ? *content : std::string("<missing>");
}

// A tiny program for the install tests: a shell script that writes its
// working directory and where its standard input points to "started.txt".
const std::string kNewProgram =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$(pwd)\" \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
    "\"$(readlink /proc/$$/fd/2)\" > started.txt\n";
// Differs from kNewProgram and writes no started.txt, so both the content and the marker tell
// which program is installed or ran.
const std::string kOldProgram = "#!/bin/sh\nexit 0\n";

// An installed program in a folder of its own, replaced by the tests.
struct Installation {
    // The order of these members matters: dir is built from temp, and exe from dir. Being first,
    // temp is also destroyed last.
    test::TempDir temp;
    fs::path dir = temp.path() / "install";
    fs::path exe = dir / "xh-invoice";
    fs::path work = temp.path() / "work";
    fs::path tmp = temp.path() / "tmp";
    // Set in place of ending the process, which would end the test run as well.
    bool exited = false;

    Installation() {
        fs::create_directories(dir);
        fs::create_directories(work);
        fs::create_directories(tmp);
        EXPECT_TRUE(writeWholeFile(exe.string(), kOldProgram));
        // The installed program needs execute permission, as a real one would have.
        fs::permissions(exe, static_cast<fs::perms>(0755));
    }
    // Returns a fresh value, so a test can alter one field without touching later runs. The exit
    // function captures this, so the installation has to outlive the environment and stay where it
    // is.
    UpdateEnvironment env() {
        UpdateEnvironment e;
        e.executablePath = exe.string();
        e.tempDir = tmp.string();
        // This is the real start function, so an installed script truly runs as a process of its
        // own.
        e.startProcess = platform::startDetachedProcess;
        e.exitProcess = [this] { exited = true; };
        e.restartDelay = std::chrono::milliseconds(10);
        return e;
    }
    std::string marker() const {
        // The started program runs on its own; give it a moment to write.
        for (int i = 0; i < 200 && !fs::exists(dir / "started.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The shell creates started.txt before printf fills it, so seeing the file is not enough.
        // The loop above waits at most 200 * 10 ms, about two seconds; if the file never appears,
        // read() returns its "<missing>" text.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read(dir / "started.txt");
    }
    // The script prints its working directory and then the targets of its descriptors 0, 1 and 2.
    // The program must thus start in its own folder with all three on /dev/null. The redirection
    // to started.txt does not show up, because it applies to printf and not to the shell whose
    // descriptors are read.
    std::string expectedMarker() const { return dir.string() + "\n/dev/null\n/dev/null\n/dev/null\n"; }
};

// Halves that are exact in binary go to the even digit: 3584 is 3.5 KB and becomes 4, while 2560
// is 2.5 KB and becomes 2. In MB, 2359296 is 2.25 and becomes 2.2. There is no unit above MB, so
// 1073741824 reads 1024.0 MB.
TEST(FormatFileSize, UnitsAndTiesToEven) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1 KB"},          {1536, "2 KB"},
        {2560, "2 KB"},      {3584, "4 KB"},          {1048575, "1024 KB"},    {1048576, "1.0 MB"},
        {1310720, "1.2 MB"}, {1835008, "1.8 MB"},     {2359296, "2.2 MB"},     {1415577, "1.3 MB"},
        {1415578, "1.4 MB"}, {3774874, "3.6 MB"},
        {10485760, "10.0 MB"}, {1073741824, "1024.0 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFileSize(c.bytes), c.text) << c.bytes;
}

// Downloading fills the range from 5 to 90 and leaves the rest to the later stages. 999 of 1000
// gives 5 + 84.9, cut to 89, so 90 is not shown before the last byte. More bytes than announced
// stay at 90, but the text still gives the real count: 1500 bytes read as 1 KB.
TEST(DownloadProgress, PercentageRuleAndText) {
    EXPECT_FALSE(downloadProgressPayload(100, -1).has_value());
    EXPECT_FALSE(downloadProgressPayload(100, 0).has_value());
    struct Case {
        std::int64_t got, total;
        int percentage;
        const char* message;
    } cases[] = {
        {0, 1000, 5, "正在下载 0 B / 1000 B"},
        {1, 1000, 5, "正在下载 1 B / 1000 B"},
        {500, 1000, 47, "正在下载 500 B / 1000 B"},
        {999, 1000, 89, "正在下载 999 B / 1000 B"},
        {1000, 1000, 90, "正在下载 1000 B / 1000 B"},
        {1500, 1000, 90, "正在下载 1 KB / 1000 B"},
        {65536, 3145728, 6, "正在下载 64 KB / 3.0 MB"},
    };
    for (const auto& c : cases) {
        auto payload = downloadProgressPayload(c.got, c.total);
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ(payload->dump(), Json({{"percentage", c.percentage}, {"message", c.message}}).dump());
    }
}

// The name comes from the server's address and becomes a file name on disk, so what counts is its
// decoded form. %2E%2E decodes to two dots and is replaced by update, and x%5Cy.exe is split at
// the backslash into y.exe. A colon, as in stream.exe%3Aevil, rejects the whole name instead of
// cutting it.
TEST(DownloadName, LastPathElementOrUpdate) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://h/dl/pkg.zip", "pkg.zip"},
        {"https://h/dl/pkg.zip?sig=a/b#frag", "pkg.zip"},
        {"https://h", "update"},
        {"https://h/", "update"},
        {"https://h///", "update"},
        {"https://h/dl/", "dl"},
        {"https://h/a/%E6%9B%B4%E6%96%B0.exe", "更新.exe"},
        {"https://h/a/..%2F..%2Fevil.exe", "evil.exe"},
        {"https://h/a/%2E%2E", "update"},
        {"http://h/x%5Cy.exe", "y.exe"},
        {"http://h/stream.exe%3Aevil", "update"},
    };
    for (const auto& c : cases) {
        auto name = updateFileNameFromUrl(c.url);
        ASSERT_TRUE(name.ok()) << c.url << ": " << name.error();
        EXPECT_EQ(*name, c.name) << c.url;
    }
    // The empty string is an error here, unlike a proper address with an empty path, which yields
    // update.
    for (const char* bad : {"ftp://h/x.exe", "file:///etc/passwd", "not a url", ""}) {
        auto name = updateFileNameFromUrl(bad);
        ASSERT_FALSE(name.ok()) << bad;
        EXPECT_EQ(name.error().rfind("下载地址不合法: ", 0), 0u) << name.error();
    }
}

TEST(VerifyDigest, MatchesCaseAndSpaceInsensitivelyAndNeverAnEmptyDigest) {
    test::TempDir temp;
    std::string file = temp.write("pkg", "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(verifyFileSHA256(file, digest));
    // Digests may arrive with stray blanks, a line end or capital letters; none of these may turn
    // a match into a failure.
    EXPECT_TRUE(verifyFileSHA256(file, "  " + upper + "\n"));
    // Empty and blank digests must fail like a wrong one, since treating them as absent would
    // switch the check off.
    for (const std::string wrong : {std::string(), std::string("   "), digest.substr(1), std::string(64, '0')}) {
        Status status = verifyFileSHA256(file, wrong);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error(), "SHA256 不匹配");
    }
    Status missing = verifyFileSHA256((temp.path() / "none").string(), digest);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("打开文件失败: ", 0), 0u);
}

TEST(DownloadFile, StreamsInChunksWithProgressOnlyForAKnownTotal) {
    std::string package(300000, '\0');
    // Since 251 does not divide 65536, neighbouring chunks of that size begin at different points
    // of the pattern, and a misplaced one shows up in the comparison.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 251);
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "with length" : "without length");
        FakeService service([&](const RecordedRequest&) {
            FakeResponse answer{200, package};
            answer.contentLength = declared;
            return answer;
        });
        // Created inside the loop so that the second round cannot pass on the file of the first.
        test::TempDir temp;
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        auto path = downloadUpdateFile(service.baseUrl() + "/dl/pkg.bin", temp.str(),
                                       [&](std::int64_t got, std::int64_t total) { calls.emplace_back(got, total); });
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, (temp.path() / "pkg.bin").string());
        EXPECT_EQ(read(*path), package);
        // An unknown total yields no progress calls, and the checks below would have nothing to
        // look at.
        if (!declared) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty());
        std::int64_t previous = 0;
        for (const auto& [got, total] : calls) {
            EXPECT_EQ(total, static_cast<std::int64_t>(package.size()));
            EXPECT_GT(got, previous);
            // The bound limits how much is read between two reports. 300000 bytes therefore need
            // five calls or more.
            EXPECT_LE(got - previous, 65536);
            previous = got;
        }
        EXPECT_EQ(previous, static_cast<std::int64_t>(package.size()));
    }
}

TEST(DownloadFile, FailuresNameTheirStage) {
    FakeService service([](const RecordedRequest& request) {
        if (request.target == "/missing") return FakeResponse{404, "not here"};
        FakeResponse cut{200, std::string(50000, 'x')};
        // Announces twice the bytes that are sent, so the end of the connection has to be
        // recognised as a break and not as the end of the file.
        cut.declaredLength = 100000;
        return cut;
    });
    test::TempDir temp;
    auto missing = downloadUpdateFile(service.baseUrl() + "/missing", temp.str(), nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "服务返回状态码 404");
    // The body of an error page must not end up on disk as if it were the package.
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));

    auto cut = downloadUpdateFile(service.baseUrl() + "/cut", temp.str(), nullptr);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("下载中断: ", 0), 0u) << cut.error();

    // The same address got an answer above, so the differing error shows that the target file is
    // the stage that failed here.
    auto noDir = downloadUpdateFile(service.baseUrl() + "/cut", (temp.path() / "no" / "dir").string(), nullptr);
    ASSERT_FALSE(noDir.ok());
    EXPECT_EQ(noDir.error().rfind("创建临时文件失败: ", 0), 0u) << noDir.error();
}

// Names are resolved before they are judged: ok/../fine.txt becomes fine.txt and is kept, while
// a/../../evil2.txt still points upwards and is skipped. a..b.txt is skipped too, although it
// would stay inside. /abs/inside.txt loses its leading slash and lands below the destination, and
// c:/drive.txt is dropped. Skipped entries do not make the extraction fail.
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
    // Two levels down, so that an entry climbing one level would land in out, where the listing
    // below would reveal it.
    fs::path dest = temp.path() / "out" / "extracted";
    fs::create_directories(dest);
    ASSERT_TRUE(extractZip(archive, dest.string()));

    std::vector<std::string> files;
    // The walk starts at the temporary directory and not at the destination, in order to see files
    // written outside it.
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        files.push_back(fs::relative(entry.path(), temp.path()).generic_string());
    }
    // Directory iteration has no fixed order, so the list is sorted before it is compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"out", "out/extracted", "out/extracted/abs", "out/extracted/abs/inside.txt",
                                               "out/extracted/dir", "out/extracted/dir/link", "out/extracted/dir/plain",
                                               "out/extracted/dir/setuid", "out/extracted/fine.txt", "pkg.zip"}));
    EXPECT_EQ(read(dest / "fine.txt"), "fine");

    // symlink_status does not follow links, so a link would be seen as such. The permissions
    // include the set-user-ID bit, so 04755 would not pass for 0755.
    auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::symlink_status(p).permissions()); };
    EXPECT_EQ(mode(dest / "dir" / "setuid"), 0755u);
    EXPECT_EQ(mode(dest / "dir" / "plain"), 0640u);
    // The link entry becomes an ordinary file that holds the link's target as its text, so nothing
    // is reached through it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "dir" / "link")));
    EXPECT_EQ(read(dest / "dir" / "link"), "/etc/passwd");

    // Starting with the letters PK is not enough to be taken for an archive.
    std::string notZip = temp.write("broken.zip", "PK not really");
    EXPECT_FALSE(extractZip(notZip, dest.string()).ok());
}

// Entries are visited in byte order, and a directory is searched when its turn comes. B sorts
// before a because capitals have the smaller codes. With B gone, a/sub/prog still wins over the
// prog at the top, since a comes before prog.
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
    // No match and a missing root directory both give an empty string, so the caller has one case
    // to test for.
    EXPECT_EQ(findPackageExecutable(temp.str(), "other"), "");
    EXPECT_EQ(findPackageExecutable((temp.path() / "none").string(), "prog"), "");
}

TEST(ApplyUpdate, BarePackageReplacesAndStartsTheProgram) {
    Installation inst;
    std::string package = (inst.work / "xh-invoice").string();
    ASSERT_TRUE(writeWholeFile(package, kNewProgram));
    // A backup left by an earlier update must give way to the program that is being replaced now.
    ASSERT_TRUE(writeWholeFile(inst.exe.string() + ".bak", "an older backup"));

    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    ASSERT_TRUE(applied.ok()) << applied.error();
    // Waits for the started script, which proves that the new program ran and did so from the
    // install folder.
    EXPECT_EQ(inst.marker(), inst.expectedMarker());
    EXPECT_EQ(read(inst.exe), kNewProgram);
    EXPECT_EQ(read(inst.exe.string() + ".bak"), kOldProgram);
    // The package is first copied to this fixed name in the work directory, and the copy remains
    // after the install.
    EXPECT_EQ(read(inst.work / "new_version.exe"), kNewProgram);
}

TEST(ApplyUpdate, ZipPackageInstallsTheFirstMatchDepthFirst) {
    Installation inst;
    // The capital ending checks that .ZIP is recognised like .zip.
    std::string package = (inst.work / "Update.ZIP").string();
    // The program at the top comes before the nested one in the archive, yet a/nested/xh-invoice
    // is installed, because the unpacked tree is walked in name order and a sorts before
    // xh-invoice. Had the other one been started, started.txt would contain "top".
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own installation, so a change made by one cannot hide in the next.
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
    // The archive is still the broken one, yet the error names the program path: that is looked up
    // before anything is unpacked.
    unknown.executablePath.clear();
    Status noPath = applyUpdateWindows(notZip, broken.work.string(), unknown);
    ASSERT_FALSE(noPath.ok());
    EXPECT_EQ(noPath.error().rfind("获取程序路径失败: ", 0), 0u);
}

TEST(ApplyUpdate, BackupThatCannotBeReplacedStopsBeforeAnyChange) {
    Installation inst;
    // A directory with something in it cannot be overwritten by a file, which makes moving the
    // program to its backup name fail.
    fs::create_directories(inst.exe.string() + ".bak/occupied");
    std::string package = (inst.work / "xh-invoice").string();
    ASSERT_TRUE(writeWholeFile(package, kNewProgram));
    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().rfind("重命名当前程序失败: ", 0), 0u) << applied.error();
    EXPECT_EQ(read(inst.exe), kOldProgram);
    // No marker means that the new program was not started. It is looked for at once, without the
    // wait that marker() has.
    EXPECT_FALSE(fs::exists(inst.dir / "started.txt"));
}

TEST(ApplyUpdate, FailedCopyPutsThePreviousProgramBack) {
    // The installed program is running and its backup name is a second link
    // to the same file: moving it to the backup leaves the name in place, and
    // the system refuses to overwrite a running program ("text file busy").
    Installation inst;
    // copy_file refuses to overwrite by default, so the script has to go first.
    fs::remove(inst.exe);
    fs::copy_file("/bin/sleep", inst.exe);
    // Renaming one hard link onto another link of the same file succeeds without doing anything,
    // by the POSIX rule. The backup step therefore reports success while the running program keeps
    // its name.
    fs::create_hard_link(inst.exe, inst.exe.string() + ".bak");
    const std::string original = read(inst.exe);
    std::string exe = inst.exe.string();
    // An array and not a literal, because argv wants pointers to writable characters.
    char seconds[] = "30";
    char* argv[] = {exe.data(), seconds, nullptr};
    pid_t running = 0;
    ASSERT_EQ(posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // Gives the child time to be executing the file before the update tries to write to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string package = (inst.work / "xh-invoice").string();
    ASSERT_TRUE(writeWholeFile(package, kNewProgram));
    Status applied = applyUpdateWindows(package, inst.work.string(), inst.env());
    // Stopped and collected before the assertions, because a failing ASSERT leaves the test and
    // would keep the process running.
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);

    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().rfind("复制新版本失败: 创建目标文件失败: ", 0), 0u) << applied.error();
    // Whatever the failed copy did, the name must again lead to the complete former program.
    EXPECT_EQ(read(inst.exe), original);
    EXPECT_FALSE(fs::exists(inst.dir / "started.txt"));
}

// The package has the right name and can be copied, so the failure comes at the very last step,
// when the backup is made and the new file is in place. Undoing it has to remove that file before
// the old program gets its name back.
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
    // The backup was moved back and not copied, so the name is free again. The older backup is
    // gone as well, since it was replaced at the start.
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
    // A directory with content cannot be deleted like a single file, which gives a failure that
    // the cleanup has to swallow.
    fs::create_directories(exe + ".bak/busy");
    cleanupUpdateBackup(exe);  // cannot be deleted: ignored
    EXPECT_TRUE(fs::exists(exe + ".bak"));
    // An unknown program path must be accepted quietly as well.
    cleanupUpdateBackup("");
}

// The whole task against the fake service, ending in an installed program.
class UpdateTaskTest : public ::testing::Test {
protected:
    // Shared by all runs of one test. After a failed run it has to look untouched, or the next
    // case would start from a changed program.
    Installation inst;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    // Exactly 200 KiB: the program, then a comment line of padding.
    std::string package = kNewProgram + std::string(204800 - kNewProgram.size(), '#');

    // Keeps the order in which the events came, which the tests rely on when they compare
    // neighbouring steps.
    std::vector<std::pair<int, std::string>> progress() const {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& e : host->events()) {
            if (e.name == "app:update:progress") {
                out.emplace_back(e.payload["percentage"].get<int>(), e.payload["message"].get<std::string>());
            }
        }
        return out;
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& e : host->events()) {
            if (e.name == "app:update:failed") out.push_back(e.payload["message"].get<std::string>());
        }
        return out;
    }
};

TEST_F(UpdateTaskTest, SuccessReportsEveryStageInstallsAndExits) {
    FakeService service([&](const RecordedRequest&) { return FakeResponse{200, package}; });
    // The task works in the calling thread, so all events are recorded when it returns and no wait
    // is needed.
    performAppUpdate(eventsTo(host), service.baseUrl() + "/dl/xh-invoice", test::sha256Hex(package), inst.env());

    EXPECT_TRUE(failures().empty());
    auto steps = progress();
    ASSERT_GE(steps.size(), 5u);
    EXPECT_EQ(steps.front(), std::make_pair(5, std::string("正在下载更新包")));
    std::size_t last = steps.size() - 1;
    // Counted from the end because the number of download steps depends on how the data arrives.
    // 204800 bytes are 200 KB, and the full size gives 90.
    EXPECT_EQ(steps[last - 3], std::make_pair(90, std::string("正在下载 200 KB / 200 KB")));
    EXPECT_EQ(steps[last - 2], std::make_pair(92, std::string("正在校验文件完整性")));
    EXPECT_EQ(steps[last - 1], std::make_pair(95, std::string("正在安装更新")));
    EXPECT_EQ(steps[last], std::make_pair(100, std::string("更新完成，应用即将重启")));
    // Covers the download steps, up to and including the one at 90. Percentages may repeat but not
    // fall.
    for (std::size_t i = 1; i + 3 < steps.size(); ++i) {
        EXPECT_GE(steps[i].first, steps[i - 1].first);
        EXPECT_TRUE(std::regex_match(steps[i].second, std::regex("正在下载 .+ / 200 KB"))) << steps[i].second;
    }
    // Says that the exit function was called; the marker below shows that the new program was
    // started too.
    EXPECT_TRUE(inst.exited);
    EXPECT_EQ(inst.marker(), inst.expectedMarker());
    EXPECT_EQ(read(inst.exe), package);
    EXPECT_TRUE(updateWorkDirs(inst.tmp).empty());
}

TEST_F(UpdateTaskTest, EveryFailureIsOneEventAndLeavesNothingBehind) {
    FakeService service([&](const RecordedRequest& request) {
        if (request.target == "/missing") return FakeResponse{404};
        FakeResponse answer{200, package};
        // Leaving out the length for this one address keeps its runs free of download steps.
        answer.contentLength = request.target != "/unsized/xh-invoice";
        return answer;
    });
    const std::string base = service.baseUrl();
    const std::string good = test::sha256Hex(package);
    std::string upper = good;
    // Used with blanks around it in the last case, which has to get past the digest check to fail
    // at the install.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* label;
        std::string url;
        std::string digest;
        std::string failure;
        std::vector<int> stages;  // progress percentages outside the download steps
    } cases[] = {
        {"digest differs", base + "/unsized/xh-invoice", std::string(64, 'a'), "文件校验失败: SHA256 不匹配",
         {5, 92}},
        {"empty digest", base + "/unsized/xh-invoice", "", "文件校验失败: SHA256 不匹配", {5, 92}},
        {"not found", base + "/missing", good, "下载失败: 服务返回状态码 404", {5}},
        {"path of slashes", base + "///", good, "安装失败: 更新包格式不正确，预期 xh-invoice 文件", {5, 92, 95}},
        {"upper-case digest, wrong program", base + "/dl/other", "  " + upper + " ",
         "安装失败: 更新包格式不正确，预期 xh-invoice 文件", {5, 92, 95}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new recorder for each case, since the old one would still hold the events of the
        // previous run.
        host = std::make_shared<RecordingHost>();
        bool cleanWhenFailed = false;
        host->onEmit = [&](const std::string& name) {
            // Evaluated as the failure is sent. Checking after the return would miss a work
            // directory that is removed too late, when the page already believes the update to be
            // over.
            if (name == "app:update:failed") cleanWhenFailed = updateWorkDirs(inst.tmp).empty();
        };
        performAppUpdate(eventsTo(host), c.url, c.digest, inst.env());
        EXPECT_EQ(failures(), std::vector<std::string>{c.failure});
        EXPECT_TRUE(cleanWhenFailed);
        std::vector<int> stages;
        for (const auto& [percentage, message] : progress()) {
            // The trailing space tells the size messages from the opening one, which goes on
            // without a space and so stays in the list as 5.
            if (message.rfind("正在下载 ", 0) != 0) stages.push_back(percentage);
        }
        EXPECT_EQ(stages, c.stages);
        EXPECT_FALSE(inst.exited);
        EXPECT_EQ(read(inst.exe), kOldProgram);
        EXPECT_TRUE(updateWorkDirs(inst.tmp).empty());
    }
    // Without a declared length the download reports no steps: 5 jumps to 92.
    host = std::make_shared<RecordingHost>();
    performAppUpdate(eventsTo(host), base + "/unsized/xh-invoice", "", inst.env());
    ASSERT_GE(progress().size(), 2u);
    EXPECT_EQ(progress()[1].first, 92);

    UpdateEnvironment noTemp = inst.env();
    // The parent directory does not exist, so the task cannot create its work directory. That
    // happens before the first progress report, which leaves the failure as the one event.
    noTemp.tempDir = (inst.tmp / "missing").string();
    host = std::make_shared<RecordingHost>();
    performAppUpdate(eventsTo(host), base + "/dl/xh-invoice", good, noTemp);
    ASSERT_EQ(host->events().size(), 1u);
    EXPECT_EQ(failures().at(0).rfind("创建临时目录失败: ", 0), 0u) << failures().at(0);
}

TEST(UpdateOperations, StartupBuildsTheClientFromTheBuildSettings) {
    App app(std::make_shared<FileCache>());
    app.startup(std::make_shared<RecordingHost>());
    // No client is set by hand in this test, so a non-null one shows that startup built it.
    auto client = app.apiClient();
    ASSERT_TRUE(client != nullptr);
    EXPECT_EQ(client->config().productCode, "kv");
    EXPECT_EQ(client->config().serverURL.rfind("https://", 0), 0u);
    EXPECT_EQ(client->config().currentVersion, currentAppVersion());
    EXPECT_TRUE(app.ctx() != nullptr);
}

TEST(UpdateOperations, NeedTheClientOrTheContext) {
    App app(std::make_shared<FileCache>());
    test::TempDir temp;
    // All three directories point into the temporary one, which keeps the test away from the
    // user's own files.
    app.setDirEnvironmentForTesting({temp.str(), temp.str(), temp.str()});
    for (const char* name : {"CheckAppUpdate", "SubmitWish"}) {
        // The wish has exactly ten characters, the least that is accepted, so the missing client
        // is what makes the call fail.
        auto result = app.call(name, Json::array({"一二三四五六七八九十", ""}));
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error, "服务客户端未初始化，请稍后重试") << name;
    }
    // Without the host context nothing starts and nothing is emitted.
    auto started = app.call("StartAppUpdate", Json::array({"http://127.0.0.1:1/x.exe", "00"}));
    // The call reports success although no task runs: its result does not tell whether an update
    // began.
    EXPECT_TRUE(started.ok);
    EXPECT_TRUE(app.ctx() == nullptr);
}

TEST(UpdateOperations, CheckWishAndStartAgainstTheFakeService) {
    FakeService service([](const RecordedRequest& request) {
        if (request.target == "/api/v1/client/update/check") {
            // The answer has no changelog, so the empty text expected below has to come from the
            // client.
            return FakeResponse{200, R"({"hasUpdate":true,"latestVersion":"26.11.1","forceUpdate":true,
                "downloadUrl":"https://dl.example/xh.zip","sha256":"ab"})"};
        }
        if (request.target == "/api/v1/wish/submit") return FakeResponse{400, R"({"msg":"今日提交次数已达上限"})"};
        return FakeResponse{404};
    });
    App app(std::make_shared<FileCache>());
    test::TempDir temp;
    app.setDirEnvironmentForTesting({temp.str(), temp.str(), temp.str()});
    HttpClient::Options options;
    options.totalLimit = kServiceTimeLimit;
    // Replaces the client that startup would build, so that the requests go to the fake service.
    app.setApiClient(std::make_shared<APIClient>(ClientConfig{"kv", service.baseUrl(), "26.10.281404"}, HttpClient(options)));
    auto host = std::make_shared<RecordingHost>();
    app.setContextForTesting(host);

    auto check = app.call("CheckAppUpdate", Json::array());
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.value["forceUpdate"], true);
    EXPECT_EQ(check.value["changelog"], "");
    auto state = readWholeFile((temp.path() / "xh_kova" / "client_state.json").string());
    ASSERT_TRUE(state.ok());
    Json sent = Json::parse(service.requests().at(0).body);
    // The device identity sent to the service must be the one saved in the state file, or later
    // calls would appear to come from another device.
    EXPECT_EQ(Json::parse(*state)["deviceId"], sent["deviceId"]);
    EXPECT_EQ(sent["platform"], platform::platformName());
    EXPECT_EQ(sent["platform"], "linux");
    EXPECT_EQ(sent["arch"], platform::architectureName());
    EXPECT_EQ(sent["channel"], "stable");

    // Five emoji are 20 bytes in UTF-8 and 10 units in UTF-16, yet the wish is too short: the
    // length is counted in whole characters.
    auto shortWish = app.call("SubmitWish", Json::array({"😀😀😀😀😀", ""}));
    EXPECT_FALSE(shortWish.ok);
    EXPECT_EQ(shortWish.error, "期望功能至少需要10个字");
    auto refused = app.call("SubmitWish", Json::array({" 希望支持批量导出为图片格式 ", " 13800000000 "}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "今日提交次数已达上限");
    // One request for the check and one for the refused wish; the short wish was turned down
    // without asking the service.
    ASSERT_EQ(service.requests().size(), 2u);
    // The whole body is compared as text, which fixes the order of the keys and shows that the
    // blanks around both values were removed.
    EXPECT_EQ(service.requests()[1].body,
              R"({"deviceId":)" + sent["deviceId"].dump() +
                  R"(,"productCode":"kv","feature":"希望支持批量导出为图片格式","phone":"13800000000"})");

    // The update task runs in the background and reports through events.
    auto started = app.call("StartAppUpdate", Json::array({service.baseUrl() + "/missing.exe", "ab"}));
    // Success means that the task was started. The 404 comes later and reaches the page as an
    // event, hence the wait.
    EXPECT_TRUE(started.ok);
    ASSERT_TRUE(host->waitFor("app:update:failed"));
    EXPECT_EQ(host->events().back().payload["message"], "下载失败: 服务返回状态码 404");

    // A state file that cannot be read fails the calls that need the identity.
    fs::remove(temp.path() / "xh_kova" / "client_state.json");
    // A directory under the file's name makes reading fail in a way that differs from a missing
    // file. The call must then stop instead of going on with a new identity.
    fs::create_directories(temp.path() / "xh_kova" / "client_state.json");
    auto unreadable = app.call("CheckAppUpdate", Json::array());
    EXPECT_FALSE(unreadable.ok);
    EXPECT_EQ(unreadable.error.rfind("读取客户端状态失败: 读取状态文件失败: ", 0), 0u) << unreadable.error;
}

}  // namespace
}  // namespace xh
