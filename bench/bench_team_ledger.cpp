// The shared team ledger on a private PostgreSQL server of its own (the
// tests' harness, durable settings): a batch lookup against a large team
// table, and many desks recording at once.
//   build/bench/bench_team_ledger [entries=1000000] [lookup=1000] [desks=20] [invoices=100]
// Goals: a lookup of 1,000 invoices in 1,000,000 entries under 100 ms; 20
// desks each recording 100 invoices at once (the same 100, the worst case
// for their turn-taking) under 2 s, with no entry lost or doubled. Half of
// each looked-up batch is in the table. Prints figures only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "history/print_ledger.h"
#include "history/team_ledger.h"
#include "support/pg_server.h"

using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string number(long n) {
    std::string text = std::to_string(n);
    return std::string(8 - std::min<std::size_t>(8, text.size()), '0') + text;
}

xh::TeamLedgerSettings settingsFor(const xh::test::PgServer& pg, const std::string& desk) {
    xh::TeamLedgerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = pg.port();
    settings.database = pg.database();
    settings.user = pg.user();
    settings.password = pg.password();
    settings.tls = xh::TeamTls::Off;
    settings.desk = desk;
    return settings;
}

long count(const xh::test::PgServer& pg, const std::string& where) {
    xh::pg::Connection conn;
    if (xh::pg::connect(settingsFor(pg, "count").connectionParams(), 5000, conn)) return -1;
    auto rows = xh::pg::exec(conn.get(), "SELECT count(*) FROM team_ledger WHERE " + where);
    return rows.ok() ? std::stol(rows.text(0, 0)) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    long entries = argc > 1 ? std::atol(argv[1]) : 1000000;
    int lookupSize = argc > 2 ? std::atoi(argv[2]) : 1000;
    int desks = argc > 3 ? std::atoi(argv[3]) : 20;
    int perDesk = argc > 4 ? std::atoi(argv[4]) : 100;

    auto started = xh::test::PgServer::start(true);
    if (!started) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", started.error().c_str());
        return 1;
    }
    auto& pg = **started;
    auto first = xh::TeamLedger::connect(settingsFor(pg, "bench"));
    if (!first) {
        std::fprintf(stderr, "%s\n", first.error().c_str());
        return 1;
    }

    auto fill = Clock::now();
    // Server-side: the invoices 1..entries of 20 desks over the last months.
    auto filled = pg.superuserSql(
        "INSERT INTO team_ledger SELECT md5(i::text)::uuid, '1200000000|' || lpad(i::text, 8, '0'), "
        "lpad(i::text, 8, '0'), '1200000000', '2026-01-01', 100 + i % 1000, '天津某某商贸有限公司', NULL, 'printed', "
        "now() - make_interval(secs => i * 7), 'desk-' || (i % 20), 'user' || (i % 20) "
        "FROM generate_series(1, " + std::to_string(entries) + ") AS i; ANALYZE team_ledger;",
        pg.database());
    if (!filled) {
        std::fprintf(stderr, "%s\n", filled.error().c_str());
        return 1;
    }
    std::printf("filled %ld entries server-side in %.0f ms\n", entries, msSince(fill));

    // Half present (spread over the table), half never recorded.
    std::vector<std::string> keys;
    for (int i = 0; i < lookupSize; ++i) {
        long n = i % 2 ? 100000000L - i : 1 + static_cast<long>(i) * (entries / std::max(1, lookupSize));
        keys.push_back(xh::ledgerKey("1200000000", number(n)));
    }
    std::vector<double> times;
    std::size_t found = 0;
    for (int round = 0; round < 7; ++round) {
        auto start = Clock::now();
        auto seen = (*first)->lookup(keys);
        times.push_back(msSince(start));
        if (!seen) {
            std::fprintf(stderr, "%s\n", seen.error().c_str());
            return 1;
        }
        found = seen->size();
    }
    std::printf("lookup of %d invoices in %ld entries: first %.1f ms, median %.1f ms (%zu found)\n", lookupSize,
                entries, times.front(), (std::sort(times.begin(), times.end()), times[times.size() / 2]), found);

    // Every desk its own connection and thread, all recording the same invoices at once.
    std::vector<std::unique_ptr<xh::TeamLedger>> ledgers;
    for (int d = 0; d < desks; ++d) {
        auto ledger = xh::TeamLedger::connect(settingsFor(pg, "bench-desk-" + std::to_string(d)));
        if (!ledger) {
            std::fprintf(stderr, "%s\n", ledger.error().c_str());
            return 1;
        }
        ledgers.push_back(std::move(*ledger));
    }
    std::vector<std::vector<xh::TeamEntry>> batches(desks);
    for (int d = 0; d < desks; ++d) {
        for (int i = 0; i < perDesk; ++i) {
            xh::InvoiceRecord record;
            record.InvoiceCode = "3300000000";
            record.InvoiceNumber = number(i);
            record.InvoiceDate = "2026-03-01";
            record.InvoiceAmount = 10;
            batches[d].push_back(xh::teamEntryOf(record, xh::TeamAction::Printed, 1700000000000, "", "bench"));
        }
    }
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::atomic<long> told{0};
    std::vector<double> deskTimes(desks);
    auto burst = [&](bool timed) {
        std::vector<std::thread> threads;
        Clock::time_point start;
        ready = 0;
        for (int d = 0; d < desks; ++d) {
            threads.emplace_back([&, d] {
                ++ready;
                while (ready < desks) std::this_thread::yield();
                auto begin = Clock::now();
                auto outcome = ledgers[d]->record(batches[d]);
                deskTimes[d] = msSince(begin);
                if (!outcome) {
                    std::fprintf(stderr, "%s\n", outcome.error().c_str());
                    ++failures;
                } else if (timed) {
                    for (const auto& [key, seen] : outcome->elsewhere) told += static_cast<long>(seen.size());
                }
            });
        }
        start = Clock::now();
        for (auto& thread : threads) thread.join();
        return msSince(start);
    };
    double wall = burst(true);
    const std::string mine = "invoice_code = '3300000000'";
    std::printf("%d desks x %d invoices at once: %.0f ms wall, slowest desk %.0f ms, %ld rows (expected %d), "
                "%ld other-desk sightings reported, %d failures\n",
                desks, perDesk, wall, *std::max_element(deskTimes.begin(), deskTimes.end()), count(pg, mine),
                desks * perDesk, told.load(), failures.load());
    double again = burst(false);
    std::printf("the same batches sent again: %.0f ms, %ld rows (expected %d)\n", again, count(pg, mine),
                desks * perDesk);
    return 0;
}
