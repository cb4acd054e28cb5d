#pragma once
// The team ledger as a desk uses it: recording never waits on the server.
// Each entry goes into an outbox (its own small SQLite file in the
// configuration folder, beside the local print ledger, which the caller
// writes as before), and flush() sends the outbox whenever the server can
// be reached. An entry leaves the outbox only after the server committed
// it; its id, made on the desk, lets the server pass over a resend, so an
// entry arrives once, however often the connection drops.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "history/team_ledger.h"

struct sqlite3;

namespace xh::sql {
class Statement;
}

namespace xh {

inline constexpr const char* kTeamOutboxFileName = "team_outbox.db";

// The entries waiting for the server, in the order they were made.
class TeamOutbox {
public:
    static Result<std::unique_ptr<TeamOutbox>> open(const std::string& path);
    ~TeamOutbox();
    TeamOutbox(const TeamOutbox&) = delete;
    TeamOutbox& operator=(const TeamOutbox&) = delete;

    // All or none, in one transaction; an id already waiting is kept once.
    Status add(const std::vector<TeamEntry>& entries);
    // The oldest `limit` entries.
    Result<std::vector<TeamEntry>> oldest(int limit);
    Status removeSent(const std::vector<std::string>& ids);
    Result<int> count();

private:
    explicit TeamOutbox(sqlite3* db);
    // Runs the statement once per item (bound by `bind`) in one transaction.
    Status inTransaction(const char* sql, std::size_t count,
                         const std::function<void(sql::Statement&, std::size_t)>& bind);
    std::mutex mutex_;
    sqlite3* db_;
};

struct FlushReport {
    bool connected = false;
    int sent = 0;     // entries the server now holds from this flush
    int pending = 0;  // still waiting
    std::string error;  // why it stopped, in the user's words
    // The sent invoices' entries at other desks (see RecordOutcome).
    std::map<std::string, std::vector<Sighting>> elsewhere;
};

class TeamSync {
public:
    TeamSync(TeamLedgerSettings settings, std::unique_ptr<TeamOutbox> outbox);

    const TeamLedgerSettings& settings() const { return settings_; }
    // Queues the invoices of one print or download (their entries made now,
    // with this desk and user); never touches the network.
    Status record(const std::vector<InvoiceRecord>& invoices, TeamAction action, std::int64_t nowMs);
    // Sends what waits, in batches; connects first when needed.
    FlushReport flush();
    // The other desks' entries of these invoices; an error when offline.
    Result<std::map<std::string, std::vector<Sighting>>> lookup(const std::vector<std::string>& keys);
    // The top bar's words: "共享记录：已连接" or "离线，3 条待同步".
    std::string statusText();

private:
    // The connection, made on demand; null (and the reason) when unreachable.
    TeamLedger* ledger(std::string& why);

    std::mutex mutex_;
    TeamLedgerSettings settings_;
    std::unique_ptr<TeamOutbox> outbox_;
    std::unique_ptr<TeamLedger> ledger_;
    bool online_ = false;
};

// The status line from its parts.
std::string teamStatusText(bool online, int pending);

}  // namespace xh
