// Recognition throughput: ParseInvoiceMeta's work (recognizeInvoiceFile) over
// generated invoice PDFs with one caller and with four, in this process and
// in the program's worker processes, beside the best peer
// pipeline on the same files (poppler's pdfimages -png, then zxing-cpp's
// ZXingReader, two files at a time), a breakdown of where the time goes, and
// a pass over the real samples when they are present; and the whole
// xh-invoice-cli process on the same folder. Also: the same corpus through
// the embedded-image path alone (what recognition did before it learnt to
// render pages, read inline images and photos: the common path must not pay
// for them), the render fallback per page (a QR drawn with vector paths, a
// page without any QR code), and the photo readings on qr/qrcode-2.
//   build/bench/bench_recognition [invoices=200] [samples=../shared/samples]
//   build/bench/bench_recognition --fields [samples]   (the field reading alone)
//   build/bench/bench_recognition --corpus DIR [invoices=200]   (writes the corpus, nothing else)
//   build/bench/bench_recognition --photos [samples]   (the QR folders alone)
// (run from the repository root; the peer needs poppler-utils and zxing-cpp-tools)
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/fileio.h"
#include "base/paths.h"
#include "base/text.h"
#include "invoice_corpus.h"
#include "isolation/worker_pool.h"
#include "isolation/worker_service.h"
#include "recognition/image_decode.h"
#include "recognition/invoice_fields.h"
#include "recognition/page_geometry.h"
#include "recognition/pdf_images.h"
#include "recognition/pdf_pages.h"
#include "recognition/pdf_text_runs.h"
#include "recognition/qr_decode.h"
#include "recognition/qr_image.h"
#include "recognition/qr_photo.h"
#include "recognition/qr_text.h"
#include "recognition/recognition.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the calling thread: the breakdown stays meaningful on a busy machine.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Run {
    double seconds = 0;
    int decoded = 0;
    double cpuSeconds = 0;  // summed over the callers
};

using Recognizer = std::function<xh::QRMeta(const std::string& path)>;

Run recognizeAll(const std::vector<std::string>& paths, int callers,
                 const Recognizer& recognize = xh::recognizeInvoiceFile) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> decoded{0};
    std::vector<double> cpu(callers);
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            double begin = threadCpuSeconds();
            for (std::size_t i; (i = next++) < paths.size();) {
                if (recognize(paths[i]).Error.empty()) ++decoded;
            }
            cpu[t] = threadCpuSeconds() - begin;
        });
    }
    for (auto& t : threads) t.join();
    double cpuTotal = 0;
    for (double c : cpu) cpuTotal += c;
    return {secondsSince(start), decoded.load(), cpuTotal};
}

// pdfimages -png then ZXingReader per file, two files at a time.
Run peerPipeline(const fs::path& dir, const std::vector<std::string>& paths) {
    fs::path list = dir / "peer-list.txt", out = dir / "peer-out.txt";
    {
        std::ofstream f(list, std::ios::binary);
        for (const auto& p : paths) f << p << '\0';
    }
    std::string command = "xargs -0 -P2 -n1 sh -c 'd=$(mktemp -d) && pdfimages -png \"$1\" \"$d/i\" && "
                          "ZXingReader -1 -format QRCode \"$d\"/i-*.png; rm -rf \"$d\"' _ < '" +
                          list.string() + "' > '" + out.string() + "' 2>/dev/null";
    auto start = Clock::now();
    int status = std::system(command.c_str());
    Run run{secondsSince(start), 0};
    if (status != 0) std::printf("  (peer pipeline exited with status %d)\n", status);
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        if (line.find(",0440319001") != std::string::npos) ++run.decoded;
    }
    return run;
}

// The whole `xh-invoice-cli recognize <folder>` process: start-up, load,
// its worker processes, one JSON line per invoice read back here.
void cliRecognition(const fs::path& folder, int count) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::fflush(stdout);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        execl(XH_CLI_PROGRAM, XH_CLI_PROGRAM, "recognize", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = secondsSince(start);
    int lines = 0, decoded = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line); ++lines) {
        if (line.find("\"error\"") == std::string::npos) ++decoded;
    }
    std::printf("xh-invoice-cli recognize <folder>, whole process: %7.1f invoices/s, %.2f s wall, %d lines, decoded "
                "%d/%d%s\n",
                count / seconds, seconds, lines, decoded, count,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  FAILED");
}

// Recognition as it was before the render, inline-image and text fallbacks:
// the embedded images' QR codes only.
xh::QRMeta embeddedImagesOnly(const std::string& path) {
    std::optional<xh::Result<std::string>> last;
    int images = xh::forEachPDFImage(path, [&](const QImage& image) {
        last = xh::decodeQRFromImage(image);
        return !last->ok();
    });
    if (images == 0) return xh::QRMeta::failure("PDF 中未找到嵌入图片");
    if (!last->ok()) return xh::QRMeta::failure(last->error());
    auto meta = xh::parseInvoiceQRText(**last);
    return meta ? *meta : xh::QRMeta::failure(meta.error());
}

// Pages the image walk cannot read: a QR code drawn as one path, and a page
// with text only, each recognised `rounds` times.
void renderFallback(const fs::path& dir, int rounds) {
    const std::string text = "01,10,044031900111,12345678,100.50,20250616,12345678901234567890,ABCD";
    struct Page {
        const char* what;
        std::string pdf;
    } pages[] = {
        {"vector QR page (A4, one path)",
         xh::test::PdfBuilder().page(595, 842, "Invoice").content(xh::test::vectorQROperators(text, xh::test::VectorQR::OnePath, 40, 800, 1.6)).bytes()},
        {"page without any QR (A4, text)",
         xh::test::PdfBuilder().page(595, 842, "Invoice").text(40, 700, 10, "发票号码：07099363").text(40, 680, 10, "开票日期：2025年6月5日").bytes()},
        {"vector QR page (invoice 210 x 140 mm)",
         xh::test::PdfBuilder().page(595, 397, "Invoice").content(xh::test::vectorQROperators(text, xh::test::VectorQR::Rects, 40, 380, 1.6)).bytes()},
    };
    std::printf("render fallback (Qt PDF, %.0f dpi), per page, %d rounds:\n", xh::kQRRenderDpi, rounds);
    for (const auto& page : pages) {
        std::string path = (dir / "render.pdf").string();
        xh::writeWholeFile(path, page.pdf);
        xh::recognizeInvoiceFile(path);  // fonts and plugins loaded once
        double cpuStart = threadCpuSeconds();
        auto start = Clock::now();
        xh::QRMeta meta;
        for (int i = 0; i < rounds; ++i) meta = xh::recognizeInvoiceFile(path);
        double ms = secondsSince(start) * 1e3 / rounds, cpu = (threadCpuSeconds() - cpuStart) * 1e3 / rounds;
        start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            xh::PdfPages pdf(path);
            (void)pdf.findQRText();
        }
        double renderMs = secondsSince(start) * 1e3 / rounds;
        std::printf("  %-38s %6.1f ms wall (%5.1f ms CPU) whole recognition, %6.1f ms render + QR search -> %s\n",
                    page.what, ms, cpu, renderMs,
                    meta.Error.empty() ? ("source " + meta.Source).c_str() : meta.Error.c_str());
    }
}

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void breakdown(const std::vector<std::string>& paths) {
    // 1. qpdf alone: open, walk the pages' image XObjects, read their streams.
    double start = threadCpuSeconds();
    for (const auto& path : paths) {
        auto bytes = xh::readWholeFile(path);
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
        for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            page.forEachImage(true, [](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
                (void)image.getRawStreamData();
            });
        }
    }
    double parse = threadCpuSeconds() - start;
    // 2. Parsing plus pixel decoding of every image (no QR reading).
    std::vector<QImage> seals, qrs;
    start = threadCpuSeconds();
    for (const auto& path : paths) {
        auto images = xh::scanPDFImages(path);
        if (images.size() == 2) {
            seals.push_back(images[0]);
            qrs.push_back(images[1]);
        }
    }
    double pixels = threadCpuSeconds() - start;
    // 3. The quick look at the seals (which fails) and at the QR images,
    // then the full series the seals got before every image had a quick
    // look first.
    start = threadCpuSeconds();
    for (const auto& image : seals) (void)xh::quickDecodeQR(image);
    double sealAttempts = threadCpuSeconds() - start;
    start = threadCpuSeconds();
    for (const auto& image : qrs) (void)xh::quickDecodeQR(image);
    double qrAttempts = threadCpuSeconds() - start;
    start = threadCpuSeconds();
    for (const auto& image : seals) (void)xh::decodeQRFromImage(image);
    double sealSeries = threadCpuSeconds() - start;
    double n = static_cast<double>(paths.size());
    std::printf("  where one caller's time goes, CPU per invoice:\n");
    std::printf("    qpdf parse + image streams      %6.2f ms\n", parse / n * 1e3);
    std::printf("    + pixel decoding (JPEG, Flate)  %6.2f ms\n", (pixels - parse) / n * 1e3);
    std::printf("    quick look at the seal (fails)  %6.2f ms\n", sealAttempts / n * 1e3);
    std::printf("    quick look at the QR image      %6.2f ms\n", qrAttempts / n * 1e3);
    std::printf("    (the full series on the seal    %6.2f ms, which it no longer gets)\n", sealSeries / n * 1e3);
}

// The printed fields read by position (amounts, parties, first item, issuer,
// remark) alone: what every PDF invoice whose QR code reads now pays on top of
// the code, on the corpus, on a generated 数电 invoice's full text layer and on
// the real PDF samples (each file: the whole reading, and of it the text
// layer's glyphs alone).
void fieldReading(const std::vector<std::string>& paths, const fs::path& dir, const fs::path& samplesRoot) {
    struct Figures {
        double mean = 0, worst = 0;
    };
    const auto measure = [](const std::vector<std::string>& files, int rounds, auto&& work) {
        double total = 0, worst = 0;
        for (int round = 0; round < rounds; ++round) {
            for (const auto& path : files) {
                double start = threadCpuSeconds();
                work(path);
                double spent = threadCpuSeconds() - start;
                total += spent;
                worst = std::max(worst, spent);
            }
        }
        return Figures{total / (files.size() * rounds) * 1e3, worst * 1e3};
    };
    const auto fields = [](const std::string& path) {
        xh::QRMeta meta;
        xh::readInvoiceFieldsFromPdf(path, meta);
    };
    const auto glyphs = [](const std::string& path) { (void)xh::readPdfGlyphsFromFile(path, 2); };
    if (!paths.empty()) {
        auto corpus = measure(paths, 1, fields);
        std::printf("field reading alone, corpus: %.3f ms CPU each (worst %.3f ms)\n", corpus.mean, corpus.worst);
    }
    // About the text a 数电 invoice carries: some 300 glyphs in a dozen labelled places.
    xh::test::PdfBuilder printed;
    printed.page(595, 420);
    for (int row = 0; row < 30; ++row) {
        printed.text(30, 400 - row * 12, 9, "名称：杭州庚辛网络科技有限公司 统一社会信用代码/纳税人识别号：91330100MA2H0WXYZ1");
    }
    printed.text(30, 30, 9, "合计").text(350, 30, 9, "¥1,164.68").text(500, 30, 9, "¥69.88");
    const std::string full = (dir / "printed.pdf").string();
    xh::writeWholeFile(full, printed.bytes());
    auto page = measure({full}, 50, fields);
    std::printf("field reading alone, generated page of %d glyphs: %.3f ms CPU each (worst %.3f ms)\n", 30 * 48 + 13,
                page.mean, page.worst);
    std::vector<std::string> real;
    if (fs::is_directory(samplesRoot / "pdf")) {
        for (const auto& e : fs::directory_iterator(samplesRoot / "pdf")) {
            if (e.path().extension() == ".pdf") real.push_back(e.path().string());
        }
    }
    std::sort(real.begin(), real.end());
    if (real.empty()) {
        std::printf("field reading alone, real samples: %s/pdf not found, skipped\n", samplesRoot.string().c_str());
        return;
    }
    for (const auto& path : real) (void)fields(path);  // the page cache and the GBK codec warm
    auto all = measure(real, 20, fields);
    std::printf("field reading alone, %zu real sample PDFs: %.3f ms CPU each (worst %.3f ms)\n", real.size(), all.mean,
                all.worst);
    for (const auto& path : real) {
        auto one = measure({path}, 20, fields);
        auto text = measure({path}, 20, glyphs);
        std::printf("  %7.3f ms (worst %7.3f), text layer %7.3f ms, %5zu glyphs  %s\n", one.mean, one.worst, text.mean,
                    xh::readPdfGlyphsFromFile(path, 2).size(), fs::path(path).filename().string().c_str());
    }
}

void qrFolders(const fs::path& root);

void samples(const fs::path& root) {
    if (!fs::is_directory(root)) {
        std::printf("samples: %s not found, skipped\n", root.string().c_str());
        return;
    }
    std::printf("samples under %s:\n", root.string().c_str());
    for (const char* folder : {"pdf", "images"}) {
        if (!fs::is_directory(root / folder)) continue;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(root / folder)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto start = Clock::now();
            auto meta = xh::recognizeInvoiceFile(xh::fromPath(file));
            double ms = secondsSince(start) * 1e3;
            std::printf("  %-8.1f ms %s/%s\n      -> %s\n", ms, folder, xh::fromPath(file.filename()).c_str(),
                        meta.Error.empty() ? (meta.Source + " " + xh::toJson(meta).dump()).c_str() : meta.Error.c_str());
        }
    }
    qrFolders(root);
}

// The QR decoding test images: by content, whatever the extension.
void qrFolders(const fs::path& root) {
    for (const char* folder : {"qr/qrcode-1", "qr/qrcode-2"}) {
        if (!fs::is_directory(root / folder)) continue;
        int images = 0, read = 0, exact = 0, photoExact = 0;
        double photoMs = 0, photoWorst = 0;
        auto start = Clock::now();
        for (const auto& e : fs::directory_iterator(root / folder)) {
            auto ext = e.path().extension().string();
            if (ext == ".txt") continue;
            auto bytes = xh::readWholeFile(xh::fromPath(e.path()));
            auto image = bytes ? xh::decodeImageBytes(*bytes) : xh::Result<QImage>(xh::Error{"unreadable"});
            ++images;
            if (!image) continue;
            auto expected = xh::readWholeFile(xh::fromPath(fs::path(e.path()).replace_extension(".txt")));
            auto matches = [&](const std::string& t) { return expected && xh::trimUnicodeSpace(*expected) == t; };
            auto text = xh::decodeQRFromImage(*image);
            if (text) {
                ++read;
                if (matches(*text)) ++exact, ++photoExact;
                continue;
            }
            // What an image file gets beyond the plain readings.
            auto photoStart = Clock::now();
            auto photo = xh::readPhotoQR(xh::readerLuminance(*image));
            double ms = secondsSince(photoStart) * 1e3;
            photoMs += ms;
            photoWorst = std::max(photoWorst, ms);
            if (photo && matches(*photo)) ++photoExact;
            else if (std::string(folder) == "qr/qrcode-2") std::printf("    still unread: %s\n", e.path().filename().c_str());
        }
        std::printf("  %s: %d images, %d read, %d equal to their .txt (trimmed), %.1f ms; with the photo readings %d "
                    "equal (%.1f ms spent on them, worst image %.1f ms)\n",
                    folder, images, read, exact, secondsSince(start) * 1e3, photoExact, photoMs, photoWorst);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The isolated runs start this benchmark in worker mode, as the program
    // starts its own executable.
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    int count = argc > 1 ? std::atoi(argv[1]) : 200;
    fs::path samplesRoot = argc > 2 ? fs::path(argv[2]) : fs::path("../shared/samples");
    if (argc <= 2 && !fs::is_directory(samplesRoot) && fs::is_directory("/work/shared/samples")) {
        samplesRoot = "/work/shared/samples";
    }
    // `--photos`: the QR test folders alone (plain and photo readings).
    if (argc > 1 && std::string(argv[1]) == "--photos") {
        qrFolders(samplesRoot);
        return 0;
    }
    // `--fields`: the field reading alone, without the rest of the figures.
    if (argc > 1 && std::string(argv[1]) == "--fields") {
        fs::path dir = fs::temp_directory_path() / ("xh_bench_fields_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fieldReading({}, dir, samplesRoot);
        fs::remove_all(dir);
        return 0;
    }

    // `--each DIR`: what a worker does for every PDF in DIR (its record, then
    // its pages' facts), once each in this one thread: for instruction counts
    // under callgrind, which the command line's worker processes, ended by
    // their pool, never write out.
    if (argc > 2 && std::string(argv[1]) == "--each") {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(argv[2])) {
            if (e.path().extension() == ".pdf") files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        int decoded = 0;
        for (const auto& path : files) {
            xh::QRMeta meta = xh::recognizeInvoiceFile(path);
            meta.Pages = xh::readPageGeometry(path);
            if (meta.Error.empty()) ++decoded;
        }
        std::printf("%d of %zu recognised\n", decoded, files.size());
        return 0;
    }
    // `--corpus DIR [invoices]`: writes the generated invoices and stops, for
    // timing or profiling the command line on them (perf stat, callgrind).
    const bool corpusOnly = argc > 2 && std::string(argv[1]) == "--corpus";
    if (corpusOnly) count = argc > 3 ? std::atoi(argv[3]) : 200;
    fs::path dir = corpusOnly ? fs::path(argv[2])
                              : fs::temp_directory_path() / ("xh_bench_recognition_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    QImage seal = xh::test::makeSealImage(160);
    std::vector<std::string> paths;
    std::uintmax_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        paths.push_back((dir / ("invoice" + std::to_string(i) + ".pdf")).string());
        std::string pdf = xh::bench::recognitionInvoice(i, seal);
        bytes += pdf.size();
        xh::writeWholeFile(paths.back(), pdf);
    }
    if (corpusOnly) {
        std::printf("%d invoices written to %s\n", count, dir.string().c_str());
        return 0;
    }
    double load[3] = {};
    if (getloadavg(load, 3) > 0) std::printf("machine: %u cores, load average %.1f (figures are wall time unless noted)\n", std::thread::hardware_concurrency(), load[0]);
    std::printf("corpus: %d invoice PDFs (%.1f KiB each), seal JPEG 160x160 first, QR Flate RGB 111x111 second\n", count,
                bytes / 1024.0 / count);

    recognizeAll(paths, 1);  // warm the page cache and Qt's plugins
    // Before and after, interleaved so that the machine's load falls on both
    // alike; each side's best round counts, as load only ever adds time.
    Run before{1e9, 0, 1e9}, after{1e9, 0, 1e9};
    for (int round = 0; round < 6; ++round) {
        // Which side goes first alternates too: the first run of a pair finds
        // the caches as the previous pair left them.
        Run b, a;
        if (round % 2 == 0) {
            b = recognizeAll(paths, 1, embeddedImagesOnly);
            a = recognizeAll(paths, 1);
        } else {
            a = recognizeAll(paths, 1);
            b = recognizeAll(paths, 1, embeddedImagesOnly);
        }
        before = {std::min(before.seconds, b.seconds), b.decoded, std::min(before.cpuSeconds, b.cpuSeconds)};
        after = {std::min(after.seconds, a.seconds), a.decoded, std::min(after.cpuSeconds, a.cpuSeconds)};
    }
    std::printf("common path, 1 caller, best of 6 rounds each: embedded images only (before) %.1f invoices/s, %.3f ms "
                "CPU each; with the fallbacks (after) %.1f invoices/s, %.3f ms CPU each; after/before: throughput "
                "%.1f%%, CPU %.1f%%\n",
                count / before.seconds, before.cpuSeconds / count * 1e3, count / after.seconds,
                after.cpuSeconds / count * 1e3, 100.0 * before.seconds / after.seconds,
                100.0 * after.cpuSeconds / before.cpuSeconds);
    Run one = recognizeAll(paths, 1);
    Run four = recognizeAll(paths, 4);
    std::printf("recognizeInvoiceFile, 1 caller:  %7.1f invoices/s, decoded %d/%d (%.0f%%), %.2f ms CPU each\n",
                count / one.seconds, one.decoded, count, 100.0 * one.decoded / count, one.cpuSeconds / count * 1e3);
    std::printf("recognizeInvoiceFile, 4 callers: %7.1f invoices/s, decoded %d/%d (%.0f%%), %.2f ms CPU each\n",
                count / four.seconds, four.decoded, count, 100.0 * four.decoded / count, four.cpuSeconds / count * 1e3);
    // The same through the program's worker processes (warm pool), as
    // ParseInvoiceMeta runs it; the page keeps four calls in flight.
    xh::WorkerPool workers(xh::WorkerCommand::thisExecutable());
    Recognizer isolated = [&workers](const std::string& path) { return workers.recognize(path); };
    recognizeAll(paths, 4, isolated);
    Run oneIsolated = recognizeAll(paths, 1, isolated);
    Run fourIsolated = recognizeAll(paths, 4, isolated);
    std::printf("in worker processes, 1 caller:  %7.1f invoices/s, decoded %d/%d, %.1f%% of in-process\n",
                count / oneIsolated.seconds, oneIsolated.decoded, count, 100.0 * one.seconds / oneIsolated.seconds);
    std::printf("in worker processes, 4 callers: %7.1f invoices/s, decoded %d/%d, %.1f%% of in-process\n",
                count / fourIsolated.seconds, fourIsolated.decoded, count, 100.0 * four.seconds / fourIsolated.seconds);
    cliRecognition(dir, count);

    if (haveTool("pdfimages") && haveTool("ZXingReader")) {
        Run peer = peerPipeline(dir, paths);
        std::printf("peer pdfimages -png + ZXingReader, xargs -P2: %7.1f invoices/s, decoded %d/%d\n", count / peer.seconds,
                    peer.decoded, count);
        std::printf("ratio, 4 callers / peer: %.1fx (target >= 5x)\n", peer.seconds / four.seconds);
    } else {
        std::printf("peer pipeline skipped: pdfimages (poppler-utils) or ZXingReader (zxing-cpp-tools) missing\n");
    }
    breakdown(paths);
    fieldReading(paths, dir, samplesRoot);
    renderFallback(dir, 20);
    samples(samplesRoot);
    fs::remove_all(dir);
    return 0;
}
