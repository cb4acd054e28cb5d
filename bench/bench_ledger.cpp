// The print ledger on a real SQLite file: looking a batch up in a large
// ledger (the queue asks once per recognised batch) and recording a batch
// (every print or download), plus opening the file (checked at start).
//   build/bench/bench_ledger [entries=100000] [lookup=1000] [record=500] [rounds=20]
// Targets: a lookup of 1,000 in 100,000 entries under 20 ms; a record of 500
// under 50 ms. Half of each looked-up batch is in the ledger.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "history/print_ledger.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

xh::LedgerInvoice invoice(long n) {
    // Paper invoices with a code, and 数电 invoices (every third) with the number alone.
    bool digital = n % 3 == 0;
    std::string number = digital ? "2544200000" + std::to_string(1000000000L + n) : std::to_string(10000000 + n);
    xh::LedgerInvoice invoice;
    invoice.record.InvoiceType = digital ? "31" : "10";
    invoice.record.InvoiceCode = digital ? "" : "0440319001" + std::to_string(10 + n % 90);
    invoice.record.InvoiceNumber = number;
    invoice.record.InvoiceDate = "2026-03-01";
    invoice.record.InvoiceAmount = 100.0 + static_cast<double>(n % 1000);
    invoice.record.InvoiceCheckCode = "88990011";
    invoice.fileName = "发票-" + number + ".pdf";
    return invoice;
}

struct Stats {
    double median = 0, worst = 0;
};

Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_ledger: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 100000;
    int lookupSize = argc > 2 ? std::atoi(argv[2]) : 1000;
    int recordSize = argc > 3 ? std::atoi(argv[3]) : 500;
    int rounds = argc > 4 ? std::atoi(argv[4]) : 20;

    fs::path dir = fs::temp_directory_path() / ("xh_bench_ledger_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    std::string path = (dir / xh::kPrintLedgerFileName).string();

    auto start = Clock::now();
    {
        auto ledger = xh::PrintLedger::open(path, "bench");
        if (!ledger) fail(ledger.error());
        const long batch = 1000;
        for (long first = 0; first < entries; first += batch) {
            std::vector<xh::LedgerInvoice> invoices;
            for (long n = first; n < std::min(entries, first + batch); ++n) invoices.push_back(invoice(n));
            auto recorded = (*ledger)->record(invoices, first % 2000 == 0 ? xh::LedgerAction::Download : xh::LedgerAction::Print, "2026-03-01 09:00:00", "/tmp/kova_print.pdf");
            if (!recorded) fail(recorded.error());
        }
    }
    std::printf("ledger of %ld entries filled in %.0f ms, %.1f MiB on disk\n", entries, msSince(start),
                static_cast<double>(fs::file_size(path)) / (1024 * 1024));

    // Opening checks the file (quick_check) and the table: what the program does once at start.
    std::vector<double> opens;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        auto ledger = xh::PrintLedger::open(path, "bench");
        if (!ledger) fail(ledger.error());
        opens.push_back(msSince(t));
    }

    auto opened = xh::PrintLedger::open(path, "bench");
    if (!opened) fail(opened.error());
    auto& ledger = **opened;
    std::mt19937 random(7);
    std::uniform_int_distribution<long> known(0, entries - 1);

    std::vector<double> lookups;
    std::size_t found = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> keys;
        for (int i = 0; i < lookupSize; ++i) {
            // Half printed before, half new.
            xh::LedgerInvoice inv = invoice(i % 2 == 0 ? known(random) : entries + 1 + known(random));
            keys.push_back(xh::ledgerKey(inv.record));
        }
        auto t = Clock::now();
        auto answer = ledger.lookup(keys);
        lookups.push_back(msSince(t));
        if (!answer) fail(answer.error());
        found = answer->size();
    }

    std::vector<double> records;
    for (int round = 0; round < rounds; ++round) {
        std::vector<xh::LedgerInvoice> batch;
        for (int i = 0; i < recordSize; ++i) batch.push_back(invoice(entries * 2 + round * recordSize + i));
        auto t = Clock::now();
        auto recorded = ledger.record(batch, xh::LedgerAction::Print, "2026-03-02 09:00:00", "/tmp/kova_print.pdf");
        records.push_back(msSince(t));
        if (!recorded) fail(recorded.error());
    }

    Stats open = stats(opens), look = stats(lookups), rec = stats(records);
    std::printf("open (integrity check):        median %7.2f ms, worst %7.2f ms\n", open.median, open.worst);
    std::printf("lookup %4d in %6ld entries:  median %7.2f ms, worst %7.2f ms (target < 20 ms; %zu found)\n",
                lookupSize, entries, look.median, look.worst, found);
    std::printf("record %4d (one transaction): median %7.2f ms, worst %7.2f ms (target < 50 ms)\n", recordSize,
                rec.median, rec.worst);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
