#include "history/team_sync.h"

#include <filesystem>
#include <optional>

#include "base/json.h"
#include "base/paths.h"
#include "history/print_ledger.h"
#include "history/sqlite_db.h"

namespace xh {
namespace {

using sql::exec;
using sql::Statement;

constexpr int kFlushBatch = 500;
constexpr const char* kOutboxFailure = "共享记录的待同步队列出错";

constexpr const char* kOutboxSchema = R"sql(
CREATE TABLE IF NOT EXISTS team_outbox(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  entry TEXT NOT NULL);
)sql";

}  // namespace

std::string teamStatusText(bool online, int pending) {
    if (online) return pending > 0 ? "共享记录：已连接，" + std::to_string(pending) + " 条待同步" : "共享记录：已连接";
    return "离线，" + std::to_string(pending) + " 条待同步";
}

TeamOutbox::TeamOutbox(sqlite3* db) : db_(db) {}
TeamOutbox::~TeamOutbox() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<TeamOutbox>> TeamOutbox::open(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(toPath(path).parent_path(), ec);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sql::Connection db(raw);
    if (rc != SQLITE_OK) return wrapError(kOutboxFailure, sql::failureOf(raw, rc).message);
    sqlite3_busy_timeout(db.get(), 5000);
    if (auto failed = exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL")) {
        return wrapError(kOutboxFailure, failed->message);
    }
    if (auto failed = exec(db.get(), kOutboxSchema)) return wrapError(kOutboxFailure, failed->message);
    return std::unique_ptr<TeamOutbox>(new TeamOutbox(db.release()));
}

Status TeamOutbox::add(const std::vector<TeamEntry>& entries) {
    std::lock_guard lock(mutex_);
    return inTransaction("INSERT OR IGNORE INTO team_outbox(id, entry) VALUES(?1, ?2)", entries.size(),
                         [&](Statement& insert, std::size_t i) {
                             insert.bind(1, entries[i].id);
                             insert.bind(2, toJson(entries[i]).dump());
                         });
}

Result<std::vector<TeamEntry>> TeamOutbox::oldest(int limit) {
    std::lock_guard lock(mutex_);
    Statement query(db_, "SELECT entry FROM team_outbox ORDER BY seq LIMIT ?1");
    if (!query.prepared()) return wrapError(kOutboxFailure, query.failure().message);
    query.bind(1, static_cast<std::int64_t>(limit));
    std::vector<TeamEntry> entries;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
        Json json = Json::parse(query.text(0), nullptr, false);
        // An entry that no longer reads (written by a later version) is left waiting.
        if (auto entry = teamEntryFromJson(json)) entries.push_back(std::move(*entry));
    }
    if (rc != SQLITE_DONE) return wrapError(kOutboxFailure, query.failure().message);
    return entries;
}

Status TeamOutbox::removeSent(const std::vector<std::string>& ids) {
    std::lock_guard lock(mutex_);
    return inTransaction("DELETE FROM team_outbox WHERE id = ?1", ids.size(),
                         [&](Statement& erase, std::size_t i) { erase.bind(1, ids[i]); });
}

Status TeamOutbox::inTransaction(const char* sql, std::size_t count,
                                 const std::function<void(sql::Statement&, std::size_t)>& bind) {
    if (auto failed = exec(db_, "BEGIN IMMEDIATE")) return wrapError(kOutboxFailure, failed->message);
    std::optional<std::string> failure;
    {
        Statement statement(db_, sql);
        if (!statement.prepared()) failure = statement.failure().message;
        for (std::size_t i = 0; !failure && i < count; ++i) {
            bind(statement, i);
            if (statement.step() != SQLITE_DONE) failure = statement.failure().message;
            statement.reset();
        }
    }
    if (!failure) {
        if (auto failed = exec(db_, "COMMIT")) failure = failed->message;
    }
    if (failure) {
        exec(db_, "ROLLBACK");
        return wrapError(kOutboxFailure, *failure);
    }
    return {};
}

Result<int> TeamOutbox::count() {
    std::lock_guard lock(mutex_);
    Statement query(db_, "SELECT count(*) FROM team_outbox");
    if (!query.prepared() || query.step() != SQLITE_ROW) return wrapError(kOutboxFailure, query.failure().message);
    return static_cast<int>(sqlite3_column_int64(query.get(), 0));
}

TeamSync::TeamSync(TeamLedgerSettings settings, std::unique_ptr<TeamOutbox> outbox)
    : settings_(std::move(settings)), outbox_(std::move(outbox)) {}

Status TeamSync::record(const std::vector<InvoiceRecord>& invoices, TeamAction action, std::int64_t nowMs) {
    std::vector<TeamEntry> entries;
    const std::string desk = settings_.deskName();
    const std::string user = settings_.userName();
    for (const auto& record : invoices) {
        TeamEntry entry = teamEntryOf(record, action, nowMs, desk, user);
        if (!entry.key.empty()) entries.push_back(std::move(entry));
    }
    if (entries.empty()) return {};
    return outbox_->add(entries);
}

TeamLedger* TeamSync::ledger(std::string& why) {
    if (!ledger_) {
        auto connected = TeamLedger::connect(settings_);
        if (!connected) {
            why = connected.error();
            return nullptr;
        }
        ledger_ = std::move(*connected);
    }
    return ledger_.get();
}

FlushReport TeamSync::flush() {
    std::lock_guard lock(mutex_);
    FlushReport report;
    auto finish = [&]() -> FlushReport {
        online_ = report.connected;
        if (auto left = outbox_->count()) report.pending = *left;
        return report;
    };
    TeamLedger* team = ledger(report.error);
    if (!team) return finish();
    report.connected = true;
    bool reconnected = false;
    for (;;) {
        auto batch = outbox_->oldest(kFlushBatch);
        if (!batch) {
            report.error = batch.error();
            break;
        }
        if (batch->empty()) break;
        auto sent = team->record(*batch);
        if (!sent && !reconnected) {
            // A connection that broke while idle (the server restarted) is
            // only found out by using it: once, start afresh.
            reconnected = true;
            ledger_.reset();
            team = ledger(report.error);
            if (!team) {
                report.connected = false;
                break;
            }
            sent = team->record(*batch);
        }
        if (!sent) {
            // Committed or not, the entries stay until a flush sees them through;
            // a resend of what did arrive is passed over by its id.
            report.error = sent.error();
            report.connected = false;
            ledger_.reset();
            break;
        }
        std::vector<std::string> ids;
        for (const auto& entry : *batch) ids.push_back(entry.id);
        if (auto removed = outbox_->removeSent(ids); !removed) {
            report.error = removed.error();
            break;
        }
        report.sent += static_cast<int>(ids.size());
        for (auto& [key, seen] : sent->elsewhere) {
            auto& all = report.elsewhere[key];
            all.insert(all.end(), seen.begin(), seen.end());
        }
        if (static_cast<int>(batch->size()) < kFlushBatch) break;
    }
    return finish();
}

Result<std::map<std::string, std::vector<Sighting>>> TeamSync::lookup(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    std::string why;
    TeamLedger* team = ledger(why);
    if (!team) {
        online_ = false;
        return Error{why};
    }
    auto found = team->lookup(keys);
    online_ = found.ok();
    if (!found) ledger_.reset();
    return found;
}

std::string TeamSync::statusText() {
    int pending = 0;
    if (auto count = outbox_->count()) pending = *count;
    std::lock_guard lock(mutex_);
    return teamStatusText(online_, pending);
}

}  // namespace xh
