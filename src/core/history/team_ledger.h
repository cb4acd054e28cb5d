#pragma once
// The shared team ledger: the print ledger's entries of every desk of an
// office, in one PostgreSQL database, so that an invoice printed at one desk
// is flagged at the others. The local SQLite ledger stays as it is; this is
// an addition a desk turns on (TeamLedgerSettings), and team_sync.h keeps
// this desk usable while the server is away.
//
// Table `team_ledger` (docs/team-ledger.sql; created on first connection
// when the role may, else an administrator runs that file):
//   id uuid PRIMARY KEY (made on the desk, so a resend is recognised),
//   invoice_key, invoice_number, invoice_code, invoice_date text,
//   amount numeric(14,2) NULL, seller text, signature text NULL (the file's
//   verdict, when checked), action 'printed' | 'saved', recorded_at
//   timestamptz, desk text, user_name text;
// indexed by (invoice_key, recorded_at) and recorded_at; its version in
// `team_ledger_schema_version`. No file contents, paths or buyer data.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/invoice_record.h"
#include "base/json.h"
#include "base/result.h"
#include "history/pg_connection.h"
#include "history/team_ledger_settings.h"

namespace xh {

inline constexpr int kTeamLedgerVersion = 1;

enum class TeamAction { Printed, Saved };
// "printed" or "saved", as stored.
const char* teamActionName(TeamAction action);

struct TeamEntry {
    std::string id;   // UUID made with the platform's secure random
    std::string key;  // ledgerKey: code|number, or the number
    std::string number;
    std::string code;
    std::string date;
    std::optional<double> amount;  // 价税合计 where known, else the stated amount
    std::string seller;
    std::string signature;  // signatureStatusName of the verdict; empty when not checked
    std::string action;     // "printed" or "saved"
    std::int64_t recordedAtMs = 0;  // milliseconds since 1970 (UTC)
    std::string desk;
    std::string user;
};

// A random (version 4) UUID, lower-case with hyphens.
std::string newTeamEntryId();
// The entry of one invoice; its key empty when the record has no number.
TeamEntry teamEntryOf(const InvoiceRecord& record, TeamAction action, std::int64_t recordedAtMs,
                      const std::string& desk, const std::string& user);

// {"id","invoiceKey","invoiceNumber","invoiceCode","invoiceDate","amount" (number or null),
//  "seller","signature" (only when checked),"action","recordedAt" (local "YYYY-MM-DD HH:MM:SS"),
//  "recordedAtMs","desk","user"}.
Json toJson(const TeamEntry& entry);
// Back from that form (the outbox keeps entries so); nothing when malformed.
std::optional<TeamEntry> teamEntryFromJson(const Json& json);

// An entry of the same invoice made at another desk.
struct Sighting {
    std::string id;
    std::string desk;
    std::string user;
    std::int64_t recordedAtMs = 0;
};
// {"desk","user","time" (local "YYYY-MM-DD HH:MM:SS")}.
Json toJson(const Sighting& sighting);

struct RecordOutcome {
    int stored = 0;  // new rows; a resent entry the server had is not counted
    // Entries of the batch's invoices at other desks, by key, newest first:
    // a desk that records an invoice another desk already recorded (at the
    // same moment or before) is told who.
    std::map<std::string, std::vector<Sighting>> elsewhere;
};

struct TeamQuery {
    std::string number;  // entries whose number contains this; all when empty
    std::string since;   // entries on or after this day (YYYY-MM-DD); all when empty
    int limit = 0;       // at most this many, the newest; no limit when 0
};

class TeamLedger {
public:
    // Connects, and makes sure the table is there (creating it when the
    // role may). The error says in the user's words what failed: 连接不到服务器,
    // 用户名或密码被拒绝, TLS, 缺少表或权限 ... Never the password.
    static Result<std::unique_ptr<TeamLedger>> connect(const TeamLedgerSettings& settings);

    ~TeamLedger();
    TeamLedger(const TeamLedger&) = delete;
    TeamLedger& operator=(const TeamLedger&) = delete;

    const std::string& desk() const { return desk_; }

    // Every given key's entries at other desks, in one round trip.
    Result<std::map<std::string, std::vector<Sighting>>> lookup(const std::vector<std::string>& keys);
    // Writes the entries in one transaction; an id the server has is passed
    // over. Entries of the same invoice recorded by several desks at once
    // are all kept, and each desk but the first to commit hears of the others.
    Result<RecordOutcome> record(const std::vector<TeamEntry>& entries);
    // Removes one entry; false when there is none with that id. The server's
    // refusal is shown as it is ("服务器拒绝删除：没有权限").
    Result<bool> remove(const std::string& id);
    // The team's entries, newest first.
    Result<std::vector<TeamEntry>> list(const TeamQuery& query);

private:
    TeamLedger(pg::Connection conn, TeamLedgerSettings settings);
    // Connects again when the connection broke; the failure as the user reads it.
    Status ensureConnected();
    Error failed(const pg::Failure& failure);

    std::mutex mutex_;
    pg::Connection conn_;
    TeamLedgerSettings settings_;
    std::string desk_;
};

// Connects and checks the table, then lets go: nothing when all is well,
// else what failed (as TeamLedger::connect says it).
Status testTeamConnection(const TeamLedgerSettings& settings);

// The message of a failure, in the user's words; `where` names the server.
std::string teamFailureMessage(const pg::Failure& failure, const std::string& where);

}  // namespace xh
