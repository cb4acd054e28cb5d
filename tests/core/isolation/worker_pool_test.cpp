// Crash isolation: recognition and composition in worker processes give the
// program's own results, and a worker that crashes, is killed, hangs or runs
// out of memory fails one call with its message while the program goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/app.h"
#include "base/fileio.h"
#include "compose/composition.h"
#include "core/compose/compose_support.h"
#include "isolation/worker_pool.h"
#include "recognition/page_geometry.h"
#include "recognition/recognition.h"
#include "recognition/signed_invoice.h"
#include "support/damaged_pdf.h"
#include "support/ofd_builder.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"
#include "support/temp_dir.h"

namespace xh::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string invoiceText(int i) {
    return "01,10,0440319001" + std::to_string(10 + i) + "," + std::to_string(10000000 + i) + ",100.50,20250616,8899";
}

std::string qrPdf(const std::string& text) {
    return PdfBuilder().page(595, 397, "Invoice").image(flateRgbImage(makeQRImage(text, 3))).bytes();
}

// Escaped /Type name: the composition pre-check does not see it, so the
// worker really meets the crash.
const std::string kCrashingPdf = nestedObjectStreamsPdf(100000, "/X#52ef");

std::shared_ptr<WorkerPool> realWorkers(WorkerLimits limits = {}) {
    return std::make_shared<WorkerPool>(WorkerCommand::thisExecutable(), limits);
}

// The worker built for tests, which stalls or hogs memory on command.
std::shared_ptr<WorkerPool> testWorkers(WorkerLimits limits = {}) {
    return std::make_shared<WorkerPool>(WorkerCommand{XH_TEST_WORKER, {}}, limits);
}

// What a worker wrote, read back, beside the name it suggested.
Result<ComposedPdf> composeInWorker(WorkerPool& workers, const GeneratePdfRequest& request, const FileLookup& lookup) {
    TempDir out;
    std::string path = (out.path() / "out.pdf").string();
    auto name = workers.composeToFile(request, lookup, fixedClock(), path, "保存PDF失败");
    if (!name) return Error{name.error()};
    auto bytes = readWholeFile(path);
    if (!bytes) return Error{"no output file: " + bytes.error()};
    return ComposedPdf{std::move(*bytes), *name};
}

// An AddressSanitizer build runs its workers without an address-space limit
// (the runtime reserves terabytes for its shadow at start), and its operator
// new ends the process with a report instead of throwing std::bad_alloc: a
// worker there cannot run out of memory the way the program's workers do.
#if defined(__SANITIZE_ADDRESS__)
#define XH_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XH_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef XH_TEST_ADDRESS_SANITIZER
constexpr bool kWorkerMemoryLimited = false;
#else
constexpr bool kWorkerMemoryLimited = true;
#endif

std::string stallCommand(const fs::path& flag) { return "%XH-TEST-STALL " + flag.string() + "\n"; }

bool waitForFile(const fs::path& path) {
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The niceness of the process's main thread.
int niceness(std::int64_t pid) {
    errno = 0;
    int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    return errno == 0 ? value : -100;
}

// Until the process has ended and closed its files: a zombie whose last
// thread is gone (the leader turns zombie while other threads still exit).
void waitUntilEnded(std::int64_t pid) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (field.size() > 17 && field[0] == "Z" && field[17] == "1") return;  // state, num_threads
        std::this_thread::sleep_for(5ms);
    }
}

Batch goodBatch() {
    Batch batch;
    batch.add("img", encodeImage(makeQRImage(invoiceText(20), 4), "PNG"), "image/png", "扫描.png");
    batch.add("pdf", PdfBuilder().page(300, 200, "A").page(595, 842, "B").bytes());
    return batch;
}

TEST(WorkerIsolation, RecognitionGivesTheRecordOfTheProgramsOwnProcess) {
    TempDir dir;
    std::string paths[] = {
        dir.write("发票.pdf", qrPdf(invoiceText(1))),
        dir.write("扫描.PNG", encodeImage(makeQRImage(invoiceText(2), 4), "PNG")),
        dir.write("names\xff\xfe.jpg", encodeImage(makeQRImage(invoiceText(3), 4), "JPG", 95)),
        // Decoded by content through Qt's format plugins, which the worker must load.
        dir.write("webp-inside.png", encodeImage(makeQRImage(invoiceText(4), 4), "WEBP", 100)),
        dir.write("tiff-inside.jpeg", encodeImage(makeQRImage(invoiceText(5), 4), "TIFF")),
        dir.write("seal.pdf", PdfBuilder().page().image(jpegImage(makeSealImage(160))).bytes()),
        dir.write("text-only.pdf", PdfBuilder().page(595, 842, "no images").bytes()),
        dir.write("short.png", encodeImage(makeQRImage("01,10,only,four"), "PNG")),
        dir.write("damaged.pdf", "%PDF-1.7\nnot a body\n"),
        dir.write("anim.gif", "GIF89a"),
        (dir.path() / "missing.png").string(),
    };
    auto workers = realWorkers();
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        QRMeta isolated = workers->recognize(path);
        EXPECT_EQ(toJson(isolated).dump(), toJson(recognizeSignedInvoiceFile(path)).dump());
        EXPECT_EQ(isolated.Pages, readPageGeometry(path));
    }
    for (int i : {0, 1, 2, 3, 4}) EXPECT_EQ(workers->recognize(paths[i]).InvoiceNumber, std::to_string(10000001 + i));
    // The pages come also where the QR code failed, and never where the file is unreadable.
    EXPECT_EQ(workers->recognize(paths[0]).Pages, (PageGeometry{1, 595, 397, 0}));
    EXPECT_EQ(workers->recognize(paths[6]).Pages, (PageGeometry{1, 595, 842, 0}));
    EXPECT_FALSE(workers->recognize(paths[8]).Pages);
    EXPECT_FALSE(workers->recognize(paths[10]).Pages);
    EXPECT_EQ(workers->workerIds().size(), 1u) << "one caller, one worker, reused";
}

TEST(WorkerIsolation, CompositionGivesTheSameBytesAndMessages) {
    auto workers = realWorkers();
    struct Case {
        const char* what;
        Batch batch;
        std::string mode;
        bool divider;
        double scale;
    };
    std::vector<Case> cases;
    cases.push_back({"image and PDF, dividers, scaled", goodBatch(), "dual", true, 0.9});
    cases.push_back({"quad", goodBatch(), "quad", false, 0});
    cases.push_back({"repeated id", goodBatch(), "single", false, 0});
    cases.back().batch.ids.push_back("pdf");
    cases.push_back({"empty list", Batch{}, "dual", false, 0});
    cases.push_back({"missing id after a good one", goodBatch(), "dual", false, 0});
    cases.back().batch.ids.insert(cases.back().batch.ids.begin() + 1, "gone");
    cases.push_back({"PDF cached as an image", Batch{}.add("p", qrPdf(invoiceText(21)), "image/png", "p.png"),
                     "dual", false, 0});
    cases.push_back({"damaged single file", Batch{}.add("d", "%PDF-1.7\nnot a body\n"), "dual", false, 0});
    // The worker fails on the first file while the rest still arrive; the
    // next case shows the channel is still in step.
    Batch damagedFirst;
    damagedFirst.add("d", "%PDF-1.7\nnot a body\n");
    for (int i = 0; i < 40; ++i) damagedFirst.add("g" + std::to_string(i), std::string(200 * 1024, 'x'));
    cases.push_back({"damaged first of many large files", damagedFirst, "dual", false, 0});
    cases.push_back({"after it, the same worker", goodBatch(), "dual", true, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = c.batch.request(c.mode, c.divider, c.scale);
        auto here = generatePdfBytes(request, c.batch.lookup(), fixedClock());
        auto there = composeInWorker(*workers, request, c.batch.lookup());
        ASSERT_EQ(there.ok(), here.ok()) << (here.ok() ? there.error() : here.error());
        if (here.ok()) {
            EXPECT_TRUE(there->bytes == here->bytes) << "same PDF bytes";
            EXPECT_EQ(there->suggestedName, "岫禾发票打印助手-合并下载-2026-01-03_090507.pdf");
        } else {
            EXPECT_EQ(there.error(), here.error());
        }
    }

    // The worker writes the file itself; a place it cannot write gives the
    // caller's words and the same cause as here.
    TempDir dir;
    std::string nowhere = (dir.path() / "missing" / "out.pdf").string();
    Batch batch = goodBatch();
    auto request = batch.request("dual");
    auto here = composePdfFile(request, batch.lookup(), fixedClock(), nowhere, "写入打印临时文件失败");
    auto there = workers->composeToFile(request, batch.lookup(), fixedClock(), nowhere, "写入打印临时文件失败");
    ASSERT_FALSE(here.ok());
    EXPECT_EQ(here.error().rfind("写入打印临时文件失败: ", 0), 0u) << here.error();
    ASSERT_FALSE(there.ok());
    EXPECT_EQ(there.error(), here.error());
}

TEST(WorkerIsolation, CrashFixtureReallyCrashesTheLibraryInProcess) {
    // Otherwise the tests below would prove nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    std::string path = dir.write("crash.pdf", kCrashingPdf);
    EXPECT_DEATH((void)recognizeInvoiceFile(path), "");
    Batch batch;
    batch.add("c", kCrashingPdf);
    EXPECT_DEATH((void)compose(batch, "dual"), "");
}

TEST(WorkerIsolation, APdfThatCrashesTheLibraryFailsOnlyItsOwnCalls) {
    TempDir dir;
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{dir.str(), dir.str(), dir.str()});
    app.filePathCache().set("crash", dir.write("crash.pdf", kCrashingPdf));
    app.files().set("crash", "crash.pdf", "application/pdf", kCrashingPdf);
    app.filePathCache().set("good", dir.write("good.pdf", qrPdf(invoiceText(5))));
    app.files().set("good", "good.pdf", "application/pdf", qrPdf(invoiceText(5)));

    auto meta = app.call("ParseInvoiceMeta", Json::array({"crash"}));
    ASSERT_TRUE(meta.ok);
    EXPECT_EQ(meta.value["error"], "发票文件解析失败: 处理进程异常退出");
    EXPECT_EQ(meta.value["invoiceNumber"], "");
    // Crashing on the first file of a large batch, the worker dies while the
    // program is still sending the rest.
    Json crashFirst = Json::array({"crash"});
    for (int i = 0; i < 40; ++i) {
        app.files().set("big" + std::to_string(i), "big.pdf", "application/pdf", std::string(200 * 1024, 'x'));
        crashFirst.push_back("big" + std::to_string(i));
    }
    for (const char* op : {"GeneratePdfFile", "PrintPdfFile"}) {
        for (const Json& ids : {Json::array({"good", "crash"}), crashFirst}) {
            auto composed = app.call(op, Json::array({Json{{"fileIds", ids}, {"layoutMode", "dual"}}}));
            ASSERT_FALSE(composed.ok) << op;
            EXPECT_EQ(composed.error, "生成PDF失败: 处理进程异常退出") << op;
        }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "Downloads"));

    // Nothing else noticed: the next calls get new workers and succeed.
    auto next = app.call("ParseInvoiceMeta", Json::array({"good"}));
    EXPECT_EQ(next.value["invoiceNumber"], "10000005");
    EXPECT_FALSE(next.value.contains("error"));
    Batch batch;
    batch.add("good", qrPdf(invoiceText(5)));
    auto composed = composeInWorker(*app.workers(), batch.request("dual"), batch.lookup());
    ASSERT_TRUE(composed.ok()) << composed.error();
    EXPECT_EQ(composed->bytes.rfind("%PDF-", 0), 0u);
}

// The worker that renders an OFD also reads its invoice; when the file
// brings it down, that file alone fails with the rendering's message and
// the other OFDs of the drop keep their PDFs and records.
TEST(WorkerIsolation, AnOfdThatCrashesItsWorkerFailsOnlyThatFile) {
    TempDir dir;
    std::string crashing = dir.write("坏.ofd", "%XH-TEST-CRASH\n");
    std::string good = (dir.path() / "好.ofd").string();
    OfdBuilder b;
    b.image("50", "qrcode.png", encodeImage(makeQRImage(invoiceText(7), 3), "PNG"));
    b.page(layer(imageObject("9", "10 10 25 25", "25 0 0 25 0 0", "50")));
    b.write(good);

    App app(std::make_shared<FileCache>());
    app.setWorkers(testWorkers());
    auto loaded = app.call("LoadInvoiceFiles", Json::array({Json::array({crashing, good})}));
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ASSERT_EQ(loaded.value.size(), 2u) << loaded.value;
    EXPECT_EQ(loaded.value[0], (Json{{"name", "坏.ofd"}, {"error", "OFD解析失败: 处理进程异常退出"}}));
    ASSERT_TRUE(loaded.value[1].contains("id")) << loaded.value[1];
    auto meta = app.call("ParseInvoiceMeta", Json::array({loaded.value[1]["id"]}));
    ASSERT_TRUE(meta.ok);
    EXPECT_EQ(meta.value["qrRawText"], invoiceText(7));
    EXPECT_EQ(meta.value["pageInfo"]["count"], 1);
}

TEST(WorkerIsolation, AWorkerKilledInTheMiddleOfACallFailsThatCallAlone) {
    TempDir dir;
    App app(std::make_shared<FileCache>());
    app.setDirEnvironmentForTesting(DirEnvironment{dir.str(), dir.str(), dir.str()});
    auto workers = testWorkers();
    app.setWorkers(workers);
    app.filePathCache().set("good", dir.write("good.pdf", qrPdf(invoiceText(6))));

    struct Case {
        const char* what;
        std::function<std::string()> call;  // the message the call ends with
    };
    fs::path flag = dir.path() / "stalled";
    std::string stalling = stallCommand(flag);
    app.filePathCache().set("stall", dir.write("stall.pdf", stalling));
    app.files().set("stall", "stall.pdf", "application/pdf", stalling);
    Case cases[] = {
        {"recognition", [&] { return app.call("ParseInvoiceMeta", Json::array({"stall"})).value.value("error", ""); }},
        {"composition", [&] { return app.call("GeneratePdfFile", Json::array({Json{{"fileIds", Json::array({"stall"})}}})).error; }},
    };
    const char* expected[] = {"发票文件解析失败: 处理进程异常退出", "生成PDF失败: 处理进程异常退出"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        fs::remove(flag);
        auto pending = std::async(std::launch::async, cases[i].call);
        ASSERT_TRUE(waitForFile(flag)) << "the worker never got the call";
        auto ids = workers->workerIds();
        ASSERT_EQ(ids.size(), 1u);
        ASSERT_EQ(::kill(static_cast<pid_t>(ids[0]), SIGKILL), 0);
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(pending.get(), expected[i]);
        EXPECT_TRUE(workers->workerIds().empty()) << "the killed worker is gone from the pool";

        auto next = app.call("ParseInvoiceMeta", Json::array({"good"}));
        EXPECT_EQ(next.value["invoiceNumber"], "10000006");
    }
}

TEST(WorkerIsolation, HangsAndMemoryExhaustionEndInTheirMessages) {
    TempDir dir;
    WorkerLimits limits;
    limits.recognition = 1s;
    limits.composition = 1s;
    limits.memoryBytes = std::uint64_t{1} << 30;
    auto workers = testWorkers(limits);
    std::string stalling = stallCommand(dir.path() / "stalled");
    std::string hog = "%XH-TEST-HOG\n";
    std::string good = dir.write("good.pdf", qrPdf(invoiceText(7)));

    struct Case {
        const char* what;
        std::string file;
        std::string recognition;
        std::string composition;
    };
    Case cases[] = {
        {"hang", stalling, "发票文件解析失败: 处理超时 (超过 1 秒)", "生成PDF失败: 处理超时 (超过 1 秒)"},
        {"memory", hog, "发票文件解析失败: 处理进程内存不足 (上限 1024 MB)", "生成PDF失败: 处理进程内存不足 (上限 1024 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file == hog && !kWorkerMemoryLimited) continue;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(workers->recognize(dir.write(std::string(c.what) + ".pdf", c.file)).Error, c.recognition);
        Batch batch;
        batch.add("f", c.file);
        auto composed = composeInWorker(*workers, batch.request("dual"), batch.lookup());
        ASSERT_FALSE(composed.ok());
        EXPECT_EQ(composed.error(), c.composition);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
        EXPECT_EQ(workers->recognize(good).InvoiceNumber, "10000007") << "the pool replaced the worker";
    }
}

TEST(WorkerIsolation, AWorkerThatCannotStartFailsTheCallWithTheReason) {
    TempDir dir;
    WorkerLimits limits;
    limits.startup = 1s;
    struct Case {
        const char* what;
        std::string program;
        std::string message;  // exact, or the start when it ends in ": "
    };
    Case cases[] = {
        {"missing program", (dir.path() / "xh-worker").string(), "发票文件解析失败: 无法启动处理进程: "},
        {"exits at once", "/bin/true", "发票文件解析失败: 无法启动处理进程: 启动时退出 (退出码 0)"},
        {"never greets", "/bin/cat", "发票文件解析失败: 无法启动处理进程: 启动超时"},
    };
    std::string good = dir.write("good.pdf", qrPdf(invoiceText(8)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerPool workers(WorkerCommand{c.program, {}}, limits);
        std::string error = workers.recognize(good).Error;
        if (c.message.substr(c.message.size() - 2) == ": ") {
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
            EXPECT_GT(error.size(), c.message.size()) << "the cause follows";
        } else {
            EXPECT_EQ(error, c.message);
        }
        EXPECT_TRUE(workers.workerIds().empty());
    }
}

TEST(WorkerIsolation, AnIdleWorkerKilledFromOutsideIsReplacedWithoutAFailure) {
    TempDir dir;
    std::string good = dir.write("good.pdf", qrPdf(invoiceText(9)));
    auto workers = realWorkers();
    ASSERT_TRUE(workers->recognize(good).Error.empty());
    auto ids = workers->workerIds();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(::kill(static_cast<pid_t>(ids[0]), SIGKILL), 0);
    waitUntilEnded(ids[0]);
    auto again = workers->recognize(good);
    EXPECT_EQ(again.InvoiceNumber, "10000009") << again.Error;
    ASSERT_EQ(workers->workerIds().size(), 1u);
    EXPECT_NE(workers->workerIds()[0], ids[0]);
}

TEST(WorkerIsolation, WarmedUpWorkersServeTheFirstCalls) {
    TempDir dir;
    std::string good = dir.write("good.pdf", qrPdf(invoiceText(7)));
    auto workers = realWorkers();
    workers->warmUp(2);
    auto warmed = workers->workerIds();
    ASSERT_EQ(warmed.size(), 2u);
    // Readers yield the processor to the window: they run below normal priority.
    for (auto id : warmed) EXPECT_EQ(niceness(id), std::min(niceness(::getpid()) + 10, 19)) << "worker " << id;
    workers->warmUp(2);  // already there: nothing more starts
    EXPECT_EQ(workers->workerIds(), warmed);
    EXPECT_EQ(workers->recognize(good).InvoiceNumber, "10000007");
    EXPECT_EQ(workers->workerIds(), warmed);
    workers->warmUp(100);  // never past the maximum
    EXPECT_EQ(workers->workerIds().size(), WorkerLimits{}.maxWorkers);

    // A program that cannot start leaves nothing behind, and calls still meet the reason.
    WorkerLimits limits;
    limits.startup = 1s;
    WorkerPool broken(WorkerCommand{"/bin/true", {}}, limits);
    broken.warmUp(2);
    EXPECT_TRUE(broken.workerIds().empty());
    EXPECT_EQ(broken.recognize(good).Error, "发票文件解析失败: 无法启动处理进程: 启动时退出 (退出码 0)");
}

TEST(WorkerIsolation, FourRecognitionsAndACompositionAtOnce) {
    TempDir dir;
    App app(std::make_shared<FileCache>());
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        app.filePathCache().set("id" + std::to_string(i), dir.write(std::to_string(i) + ".pdf", qrPdf(invoiceText(i))));
    }
    Batch batch = goodBatch();
    auto expected = generatePdfBytes(batch.request("quad", true), batch.lookup(), fixedClock());
    ASSERT_TRUE(expected.ok());

    std::vector<std::future<std::vector<std::string>>> recognitions;
    for (int caller = 0; caller < 4; ++caller) {
        recognitions.push_back(std::async(std::launch::async, [&app, caller] {
            std::vector<std::string> numbers;
            for (int i = caller; i < kFiles; i += 4) {
                auto meta = app.call("ParseInvoiceMeta", Json::array({"id" + std::to_string(i)}));
                numbers.push_back(meta.value.value("invoiceNumber", "") + meta.value.value("error", ""));
            }
            return numbers;
        }));
    }
    auto composition = std::async(std::launch::async, [&] {
        return composeInWorker(*app.workers(), batch.request("quad", true), batch.lookup());
    });
    for (int caller = 0; caller < 4; ++caller) {
        auto numbers = recognitions[caller].get();
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            EXPECT_EQ(numbers[k], std::to_string(10000000 + caller + 4 * static_cast<int>(k)));
        }
    }
    auto composed = composition.get();
    ASSERT_TRUE(composed.ok()) << composed.error();
    EXPECT_TRUE(composed->bytes == expected->bytes);
    EXPECT_LE(app.workers()->workerIds().size(), 4u);
}

}  // namespace
}  // namespace xh::test
