// What crash isolation costs: recognition and composition in this process
// beside the same work in worker processes, in one run.
//   build/bench/bench_isolation [invoices=200] [batch=500] [rounds=3] [samples=../shared/samples]
// Recognition: generated invoice PDFs (seal JPEG first, QR second), one
// caller and four, warm pool. Composition, as the program saves it (composed
// and written into a file; a worker writes the file itself): generated
// invoice PDFs of about 64 KiB that are almost only a JPEG (cheap to parse,
// so the bytes' trip to the worker weighs most), then the real sample PDFs
// in turn, laid out "dual" with dividers at scale 0.9. Each figure is the
// best of `rounds` runs, in-process and isolated runs taking turns, so a
// busy machine slows both alike. Also: the first call's start-up of a worker
// and the workers' peak memory.
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "base/fileio.h"
#include "compose/composition.h"
#include "invoice_corpus.h"
#include "isolation/worker_pool.h"
#include "isolation/worker_service.h"
#include "recognition/recognition.h"
#include "support/pdf_builder.h"
#include "support/qr_symbol.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Composition corpus: an invoice page with a noisy JPEG that brings the file
// to about 50 KiB, as scanned seals and logos do.
std::string compositionInvoice(int i, std::mt19937& rng) {
    QImage noise(260, 260, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, 0xFF000000 | (rng() & 0xFFFFFF));
    }
    xh::test::PdfBuilder pdf;
    pdf.page(i % 5 == 3 ? 595 : 609.4, i % 5 == 3 ? 842 : 396.9, "Invoice " + std::to_string(i) + "  qty 1  12.34");
    pdf.image(xh::test::jpegImage(noise), xh::test::Placement::Page, 120);
    pdf.image(xh::test::flateRgbImage(xh::test::makeQRImage(xh::bench::invoiceText(i), 3)), xh::test::Placement::Page,
              60);
    return pdf.bytes();
}

template <typename Recognize>
double recognizeAll(const std::vector<std::string>& paths, int callers, Recognize recognize, int& decoded) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> ok{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < paths.size();) {
                if (recognize(paths[i]).Error.empty()) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    decoded = ok.load();
    return secondsSince(start);
}

long peakKiB(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

void compareLine(const char* what, double inProcess, double isolated, const char* unit) {
    std::printf("  %-34s in-process %8.1f %s   isolated %8.1f %s   isolated/in-process %5.1f%%\n", what, inProcess, unit,
                isolated, unit, 100.0 * isolated / inProcess);
}

}  // namespace

// Files for a composition, as the program's cache holds them.
struct Corpus {
    std::map<std::string, xh::CachedFile> files;
    std::vector<std::string> ids;
    double inputMiB = 0;

    void add(const std::string& name, std::string bytes) {
        inputMiB += bytes.size() / 1048576.0;
        ids.push_back("f" + std::to_string(ids.size()));
        files[ids.back()] = xh::CachedFile{name, "application/pdf", std::make_shared<const std::string>(std::move(bytes))};
    }

    xh::FileLookup lookup() const {
        return [this](const std::string& id) -> std::optional<xh::CachedFile> {
            auto it = files.find(id);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }
};

// The first `size` files of the corpus composed here and in a worker, turn
// about, each written into a file as the program saves it; the same bytes
// are expected from both.
void compareComposition(const Corpus& corpus, int size, int rounds, xh::WorkerPool& workers, const fs::path& dir) {
    std::vector<std::string> batch(corpus.ids.begin(), corpus.ids.begin() + size);
    xh::GeneratePdfRequest request{batch, xh::ComposeOptions{xh::LayoutMode::Dual, true, 0.9}};
    xh::LocalClock clock = [] { return std::tm{}; };
    auto lookup = corpus.lookup();
    double bestHere = 1e9, bestThere = 1e9;
    bool same = true;
    std::size_t outputBytes = 0;
    std::string herePath = (dir / "here.pdf").string(), therePath = (dir / "there.pdf").string();
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        auto a = xh::composePdfFile(request, lookup, clock, herePath, "保存PDF失败");
        bestHere = std::min(bestHere, secondsSince(start));
        start = Clock::now();
        auto b = workers.composeToFile(request, lookup, clock, therePath, "保存PDF失败");
        bestThere = std::min(bestThere, secondsSince(start));
        if (!a.ok() || !b.ok()) {
            std::printf("  composition failed: %s\n", (!a.ok() ? a.error() : b.error()).c_str());
            return;
        }
        auto hereBytes = xh::readWholeFile(herePath), thereBytes = xh::readWholeFile(therePath);
        same = same && hereBytes && thereBytes && *hereBytes == *thereBytes;
        outputBytes = hereBytes ? hereBytes->size() : 0;
    }
    char what[96];
    std::snprintf(what, sizeof what, "%d invoices (%.1f MiB out, %s, %.0f ms / %.0f ms)", size,
                  outputBytes / 1048576.0, same ? "same bytes" : "BYTES DIFFER", bestHere * 1e3, bestThere * 1e3);
    compareLine(what, size / bestHere, size / bestThere, "inv/s");
}

int main(int argc, char** argv) {
    // The workers are this benchmark started in worker mode, as the program
    // starts its own executable.
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The program works in a process full of threads, where every allocation
    // takes its arena's lock; a process that never started one skips that
    // and composes about 15% faster than the program itself could.
    std::thread([] {}).join();
    QGuiApplication app(argc, argv);
    int count = argc > 1 ? std::atoi(argv[1]) : 200;
    int batchSize = argc > 2 ? std::atoi(argv[2]) : 500;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    fs::path samplesRoot = argc > 4 ? fs::path(argv[4]) : fs::path("../shared/samples");

    fs::path dir = fs::temp_directory_path() / ("xh_bench_isolation_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    QImage seal = xh::test::makeSealImage(160);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back((dir / ("invoice" + std::to_string(i) + ".pdf")).string());
        xh::writeWholeFile(paths.back(), xh::bench::recognitionInvoice(i, seal));
    }
    double load[1] = {};
    getloadavg(load, 1);
    std::printf("machine: %u cores, load average %.1f\n", std::thread::hardware_concurrency(), load[0]);

    xh::WorkerPool workers(xh::WorkerCommand::thisExecutable());
    auto coldStart = Clock::now();
    auto first = workers.recognize(paths[0]);
    double coldMs = secondsSince(coldStart) * 1e3;
    auto warmStart = Clock::now();
    (void)workers.recognize(paths[0]);
    double warmMs = secondsSince(warmStart) * 1e3;
    std::printf("first isolated call (starts a worker): %.1f ms; the same call again: %.1f ms%s\n", coldMs, warmMs,
                first.Error.empty() ? "" : "  FAILED");

    std::printf("Recognition: %d invoice PDFs, best of %d\n", count, rounds);
    auto here = [](const std::string& path) { return xh::recognizeInvoiceFile(path); };
    auto there = [&workers](const std::string& path) { return workers.recognize(path); };
    int decoded = 0;
    recognizeAll(paths, 4, there, decoded);  // warms the page cache and starts four workers
    recognizeAll(paths, 1, here, decoded);
    for (int callers : {1, 4}) {
        double bestHere = 1e9, bestThere = 1e9;
        int decodedHere = 0, decodedThere = 0;
        for (int r = 0; r < rounds; ++r) {
            bestHere = std::min(bestHere, recognizeAll(paths, callers, here, decodedHere));
            bestThere = std::min(bestThere, recognizeAll(paths, callers, there, decodedThere));
        }
        char what[64];
        std::snprintf(what, sizeof what, "%d caller%s (decoded %d / %d)", callers, callers == 1 ? "" : "s", decodedThere,
                      decodedHere);
        compareLine(what, count / bestHere, count / bestThere, "inv/s");
    }

    std::mt19937 rng(7);
    Corpus generated;
    for (int i = 0; i < batchSize; ++i) generated.add("inv" + std::to_string(i) + ".pdf", compositionInvoice(i, rng));
    std::printf("Composition: generated invoice PDFs of %.0f KiB each, dual + dividers, scale 0.9, best of %d\n",
                generated.inputMiB * 1024 / batchSize, rounds);
    for (int size : {std::min(50, batchSize), batchSize}) compareComposition(generated, size, rounds, workers, dir);

    // Real invoices carry fonts and text, so parsing them costs more per byte
    // than the generated ones, and the copying to the worker weighs less.
    Corpus real;
    std::vector<fs::path> samplePdfs;
    if (fs::is_directory(samplesRoot / "pdf")) {
        for (const auto& entry : fs::directory_iterator(samplesRoot / "pdf")) {
            if (entry.path().extension() == ".pdf") samplePdfs.push_back(entry.path());
        }
    }
    std::sort(samplePdfs.begin(), samplePdfs.end());
    for (int i = 0; i < batchSize && !samplePdfs.empty(); ++i) {
        auto bytes = xh::readWholeFile(samplePdfs[i % samplePdfs.size()].string());
        if (bytes) real.add("sample" + std::to_string(i) + ".pdf", std::move(*bytes));
    }
    if (real.ids.empty()) {
        std::printf("Composition of real samples: %s not found, skipped\n", (samplesRoot / "pdf").string().c_str());
    } else {
        std::printf("Composition: the %zu sample PDFs of %s in turn (%.0f KiB on average), dual + dividers, "
                    "scale 0.9, best of %d\n",
                    samplePdfs.size(), (samplesRoot / "pdf").string().c_str(),
                    real.inputMiB * 1024 / real.ids.size(), rounds);
        compareComposition(real, static_cast<int>(real.ids.size()), rounds, workers, dir);
    }
    long peak = 0;
    for (auto id : workers.workerIds()) peak = std::max(peak, peakKiB(id));
    std::printf("  largest worker peak resident memory: %.1f MiB (address-space limit %.0f MiB)\n", peak / 1024.0,
                (std::uint64_t{4} << 30) / 1048576.0);
    fs::remove_all(dir);
    return 0;
}
