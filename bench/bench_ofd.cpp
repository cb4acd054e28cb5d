// OFD rendering: N one-page invoices rendered to PDF in this process, one
// after another, after one warm-up rendering (fonts loaded); then the same N
// loaded the way the program loads them, through its worker processes
// (several at once), and recognised there.
//   build/bench/bench_ofd [invoices=200] [folder=../shared/samples/ofd] [--out DIR]
//   build/bench/bench_ofd --records [folder]   (each input's record alone, then with its rendering)
// Without the folder, one generated invoice-like OFD is rendered N times.
// --out writes each distinct input's PDF into DIR for looking at.
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/fileio.h"
#include "intake/invoice_files.h"
#include "isolation/worker_pool.h"
#include "isolation/worker_service.h"
#include "ofd/ofd_render.h"
#include "recognition/recognition.h"
#include "support/ofd_builder.h"

namespace fs = std::filesystem;

namespace {

// The program's own load of `paths`: each OFD rendered in a worker, four at
// once; then each record recognised in a worker, four calls in flight.
void throughWorkers(const std::vector<std::string>& paths) {
    xh::App app(std::make_shared<xh::FileCache>());
    app.setWorkers(std::make_shared<xh::WorkerPool>(xh::WorkerCommand::thisExecutable()));
    // Workers started before the clock runs, as in a program that has been open a while.
    xh::OfdRenderer render = app.ofdRenderer();
    (void)xh::loadAndCacheInvoiceFiles(app.files(), app.filePathCache(), app.readRecords(),
                                       {paths.front(), paths.front(), paths.front(), paths.front()}, render);
    app.files().clear();
    app.readRecords().clear();

    auto start = std::chrono::steady_clock::now();
    auto records = xh::loadAndCacheInvoiceFiles(app.files(), app.filePathCache(), app.readRecords(), paths, render);
    double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!records) {
        std::printf("load through the workers failed: %s\n", records.error().c_str());
        return;
    }
    std::atomic<std::size_t> next{0}, recognised{0};
    auto recognise = [&] {
        for (std::size_t i = next++; i < records->size(); i = next++) {
            auto meta = app.call("ParseInvoiceMeta", xh::Json::array({(*records)[i].id}));
            if (meta.ok && !meta.value.contains("error")) ++recognised;
        }
    };
    start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) callers.emplace_back(recognise);
    for (auto& caller : callers) caller.join();
    double recognitionSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("through the worker processes: %zu loaded in %.2f s (%.1f ms per invoice, %.1f invoices/s), "
                "%zu recognised in %.2f s (%.1f invoices/s)\n",
                records->size(), loadSeconds, loadSeconds * 1000.0 / static_cast<double>(records->size()),
                static_cast<double>(records->size()) / loadSeconds, recognised.load(), recognitionSeconds,
                static_cast<double>(records->size()) / recognitionSeconds);
}

double bestMs(int rounds, const std::function<void()>& work) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Each input's record as the worker reads it: the reading alone (opening
// included) and readOfdInvoice (one opening, the rendering, the record and
// the pages), best of a few rounds, and what the record holds.
void records(const std::vector<std::string>& inputs) {
    std::printf("%-52s %9s %9s  record\n", "file", "read ms", "+render");
    double readTotal = 0, bothTotal = 0;
    for (const auto& path : inputs) {
        (void)xh::readOfdInvoice(path);  // fonts and plugins loaded, the file in the page cache
        double readMs = bestMs(5, [&] { (void)xh::recognizeInvoiceFile(path); });
        double bothMs = bestMs(3, [&] { (void)xh::readOfdInvoice(path); });
        readTotal += readMs;
        bothTotal += bothMs;
        xh::QRMeta meta = xh::recognizeInvoiceFile(path);
        xh::Json json = xh::toJson(meta);
        for (const char* noise : {"qrRawText", "invoiceKind", "invoiceKindName", "invoiceTypeName", "invoiceClass"}) json.erase(noise);
        std::printf("%-52s %9.1f %9.1f  %s\n", fs::path(path).filename().string().c_str(), readMs, bothMs,
                    json.dump().c_str());
    }
    std::printf("total over %zu files: read %.1f ms, read with rendering %.1f ms\n", inputs.size(), readTotal, bothTotal);
}

}  // namespace

int main(int argc, char** argv) {
    if (xh::isolation::isWorkerMode(argc, argv)) return xh::isolation::runWorker(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    int invoices = 200;
    std::string folder = "../shared/samples/ofd";
    std::string outDir;
    bool recordsOnly = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--records") {
            recordsOnly = true;
        } else if (arg == "--out" && i + 1 < argc) {
            outDir = argv[++i];
        } else {
            positional.push_back(arg);
        }
    }
    if (recordsOnly && !positional.empty()) positional.insert(positional.begin(), "1");
    if (!positional.empty()) invoices = std::max(1, std::atoi(positional[0].c_str()));
    if (positional.size() > 1) folder = positional[1];

    std::vector<std::string> inputs;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".ofd") inputs.push_back(entry.path().string());
        std::sort(inputs.begin(), inputs.end());
    }
    std::string generated;
    if (inputs.empty()) {
        generated = (fs::temp_directory_path() / "xh_bench_invoice.ofd").string();
        xh::test::writeSampleInvoiceOfd(generated);
        inputs.push_back(generated);
        std::printf("no samples in %s: rendering a generated invoice\n", folder.c_str());
    }

    if (recordsOnly) {
        records(inputs);
        if (!generated.empty()) fs::remove(generated, ec);
        return 0;
    }

    // Each distinct input once: its own figures, and the warm-up.
    std::printf("%-60s %8s %8s %8s\n", "file", "ofd KB", "pdf KB", "ms");
    for (const auto& path : inputs) {
        auto start = std::chrono::steady_clock::now();
        auto pdf = xh::ofd::renderOfdToPdf(path);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        double ofdKb = static_cast<double>(fs::file_size(path, ec)) / 1024.0;
        std::string name = fs::path(path).filename().string();
        if (!pdf) {
            std::printf("%-60s %8.1f %8s %8.1f  %s\n", name.c_str(), ofdKb, "-", ms, pdf.error().c_str());
            continue;
        }
        std::printf("%-60s %8.1f %8.1f %8.1f\n", name.c_str(), ofdKb, static_cast<double>(pdf->size()) / 1024.0, ms);
        if (!outDir.empty()) {
            (void)xh::makeDirectories(outDir);
            (void)xh::writeWholeFile((fs::path(outDir) / (fs::path(path).stem().string() + ".pdf")).string(), *pdf);
        }
    }

    double totalOfd = 0, totalPdf = 0;
    int failed = 0;
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpuStart = std::clock();
    for (int i = 0; i < invoices; ++i) {
        const std::string& path = inputs[static_cast<std::size_t>(i) % inputs.size()];
        auto pdf = xh::ofd::renderOfdToPdf(path);
        totalOfd += static_cast<double>(fs::file_size(path, ec));
        if (pdf) {
            totalPdf += static_cast<double>(pdf->size());
        } else {
            ++failed;
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // CPU time as well: on a machine shared with other work the wall clock
    // says more about the neighbours than about the renderer.
    double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("\n%d renderings (%d failed) in %.2f s: %.1f ms per invoice, %.1f invoices/s in one process\n", invoices,
                failed, seconds, seconds * 1000.0 / invoices, invoices / seconds);
    std::printf("CPU %.1f ms per invoice\n", cpuSeconds * 1000.0 / invoices);
    std::printf("average OFD %.1f KB -> PDF %.1f KB\n", totalOfd / invoices / 1024.0,
                totalPdf / std::max(1, invoices - failed) / 1024.0);

    // The load takes paths: the inputs repeated through links in a scratch folder.
    fs::path scratch = fs::temp_directory_path() / ("xh_bench_ofd_" + std::to_string(::getpid()));
    fs::create_directories(scratch, ec);
    std::vector<std::string> paths;
    for (int i = 0; i < invoices; ++i) {
        fs::path link = scratch / (std::to_string(i) + ".ofd");
        fs::create_symlink(fs::absolute(inputs[static_cast<std::size_t>(i) % inputs.size()]), link, ec);
        paths.push_back(link.string());
    }
    throughWorkers(paths);
    fs::remove_all(scratch, ec);
    if (!generated.empty()) fs::remove(generated, ec);
    return 0;
}
