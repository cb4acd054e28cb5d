// Loading a batch of invoices: LoadInvoiceFiles against the floor of simply
// reading the same files and base64-encoding them.
//   build/bench/bench_load [files=1000] [kib=100]
// Each measurement runs in its own child process so peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/app.h"
#include "base/base64.h"
#include "base/fileio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double seconds;
    long peakKiB;
};

template <typename Work>
Figures measureInChild(Work work) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        auto start = Clock::now();
        work();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        Figures f{seconds, usage.ru_maxrss};
        if (write(pipeFds[1], &f, sizeof f) != sizeof f) _exit(1);
        _exit(0);
    }
    Figures f{};
    if (read(pipeFds[0], &f, sizeof f) != sizeof f) std::fprintf(stderr, "child failed\n");
    waitpid(pid, nullptr, 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    int kib = argc > 2 ? std::atoi(argv[2]) : 100;
    fs::path dir = fs::temp_directory_path() / ("xh_bench_load_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(42);
    std::string bytes(static_cast<std::size_t>(kib) * 1024, '\0');
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        for (auto& b : bytes) b = static_cast<char>(rng());
        char name[32];
        std::snprintf(name, sizeof name, "inv%05d.pdf", i);
        paths.push_back((dir / name).string());
        xh::writeWholeFile(paths.back(), bytes);
    }
    double inputMiB = static_cast<double>(count) * kib / 1024.0;

    // Warm the page cache so both runs read from memory.
    for (const auto& p : paths) (void)xh::readWholeFile(p);

    Figures floor = measureInChild([&] {
        std::vector<std::string> encoded;
        encoded.reserve(paths.size());
        for (const auto& p : paths) encoded.push_back(xh::base64Encode(*xh::readWholeFile(p)));
    });
    Figures load = measureInChild([&] {
        xh::App app(std::make_shared<xh::FileCache>());
        xh::Json args = xh::Json::array({xh::Json::array({dir.string()})});
        auto result = app.call("LoadInvoiceFiles", args);
        if (!result.ok || result.value.size() != paths.size()) std::fprintf(stderr, "load failed\n");
    });

    std::printf("LoadInvoiceFiles: %d files x %d KiB (%.1f MiB)\n", count, kib, inputMiB);
    std::printf("  floor (read + base64): %7.3f s  peak %7.1f MiB\n", floor.seconds, floor.peakKiB / 1024.0);
    std::printf("  LoadInvoiceFiles:      %7.3f s  peak %7.1f MiB\n", load.seconds, load.peakKiB / 1024.0);
    std::printf("  time ratio %.2fx (target <= 2x); peak / input %.2fx (target <= 4x)\n", load.seconds / floor.seconds,
                load.peakKiB / 1024.0 / inputMiB);
    fs::remove_all(dir);
    return 0;
}
