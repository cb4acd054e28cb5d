#include "history/team_ledger.h"

#include <libpq-fe.h>

#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "base/signature_report.h"
#include "base/text.h"
#include "history/print_ledger.h"
#include "platform/desk_identity.h"
#include "platform/platform.h"

namespace xh {
namespace {

// The same tables as docs/team-ledger.sql, which an administrator runs when
// the desks' role may not create tables.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS team_ledger_schema_version(version integer NOT NULL);
CREATE TABLE IF NOT EXISTS team_ledger(
  id uuid PRIMARY KEY,
  invoice_key text NOT NULL,
  invoice_number text NOT NULL,
  invoice_code text NOT NULL,
  invoice_date text NOT NULL,
  amount numeric(14,2),
  seller text NOT NULL,
  signature text,
  action text NOT NULL CHECK (action IN ('printed', 'saved')),
  recorded_at timestamptz NOT NULL,
  desk text NOT NULL,
  user_name text NOT NULL);
CREATE INDEX IF NOT EXISTS team_ledger_by_key ON team_ledger(invoice_key, recorded_at);
CREATE INDEX IF NOT EXISTS team_ledger_by_time ON team_ledger(recorded_at);
INSERT INTO team_ledger_schema_version(version)
  SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM team_ledger_schema_version);
)sql";

// Two desks creating the tables at once would collide in the catalogue.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7183202601)";

constexpr const char* kNoRights = "缺少表或权限: 请管理员运行 docs/team-ledger.sql";

constexpr const char* kEntryColumns =
    "id::text, invoice_key, invoice_number, invoice_code, invoice_date, amount::text, seller, signature, action, "
    "(extract(epoch from recorded_at) * 1000)::bigint, desk, user_name";

std::string localTimeText(std::int64_t ms) {
    return ledgerTime(platform::localTime(static_cast<std::time_t>(ms / 1000)));
}

std::string firstLine(const std::string& text) {
    auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::map<std::string, std::vector<Sighting>> sightingsOf(const pg::Outcome& rows) {
    std::map<std::string, std::vector<Sighting>> found;
    for (int row = 0; row < rows.rows(); ++row) {
        Sighting sighting{rows.text(row, 4), rows.text(row, 1), rows.text(row, 2), std::stoll(rows.text(row, 3))};
        found[rows.text(row, 0)].push_back(std::move(sighting));
    }
    return found;
}

constexpr const char* kSightingsOf =
    "SELECT invoice_key, desk, user_name, (extract(epoch from recorded_at) * 1000)::bigint, id::text "
    "FROM team_ledger WHERE invoice_key = ANY($1::text[]) AND desk <> $2";

// The table is there, this role may read and add to it, and its version is
// one this program knows; creates it when missing and the role may.
std::optional<pg::Failure> ensureSchema(PGconn* conn, std::string& newer) {
    auto present = pg::exec(conn, "SELECT to_regclass('team_ledger') IS NOT NULL AND "
                                  "to_regclass('team_ledger_schema_version') IS NOT NULL");
    if (!present.ok()) return present.failure;
    if (present.text(0, 0) != "t") {
        if (auto begun = pg::exec(conn, "BEGIN"); !begun.ok()) return begun.failure;
        auto locked = pg::exec(conn, kSchemaLock);
        auto made = locked.ok() ? pg::execScript(conn, kSchema) : std::move(locked);
        if (!made.ok()) {
            pg::exec(conn, "ROLLBACK");
            return made.failure;
        }
        if (auto done = pg::exec(conn, "COMMIT"); !done.ok()) return done.failure;
    }
    auto rights = pg::exec(conn, "SELECT has_table_privilege('team_ledger', 'SELECT') AND "
                                 "has_table_privilege('team_ledger', 'INSERT'), "
                                 "(SELECT max(version) FROM team_ledger_schema_version)");
    if (!rights.ok()) return rights.failure;
    if (rights.text(0, 0) != "t") return pg::Failure{pg::FailureKind::NoRights, "42501", "no SELECT/INSERT on team_ledger"};
    if (!rights.isNull(0, 1) && std::stoi(rights.text(0, 1)) > kTeamLedgerVersion) newer = rights.text(0, 1);
    return std::nullopt;
}

}  // namespace

const char* teamActionName(TeamAction action) { return action == TeamAction::Printed ? "printed" : "saved"; }

std::string newTeamEntryId() {
    std::uint8_t bytes[16];
    platform::secureRandom(bytes, sizeof bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kHex[bytes[i] >> 4];
        id += kHex[bytes[i] & 15];
    }
    return id;
}

TeamEntry teamEntryOf(const InvoiceRecord& record, TeamAction action, std::int64_t recordedAtMs,
                      const std::string& desk, const std::string& user) {
    TeamEntry entry;
    entry.id = newTeamEntryId();
    entry.key = ledgerKey(record);
    entry.number = trimUnicodeSpace(record.InvoiceNumber);
    entry.code = trimUnicodeSpace(record.InvoiceCode);
    entry.date = record.InvoiceDate;
    double worth = record.worth();
    if (worth != 0 && std::isfinite(worth)) entry.amount = worth;
    entry.seller = record.SellerName;
    if (record.Signatures) entry.signature = signatureStatusName(record.Signatures->status());
    entry.action = teamActionName(action);
    entry.recordedAtMs = recordedAtMs;
    entry.desk = desk;
    entry.user = user;
    return entry;
}

Json toJson(const TeamEntry& entry) {
    Json json = Json::object();
    json["id"] = entry.id;
    json["invoiceKey"] = entry.key;
    json["invoiceNumber"] = entry.number;
    json["invoiceCode"] = entry.code;
    json["invoiceDate"] = entry.date;
    json["amount"] = entry.amount ? Json(*entry.amount) : Json(nullptr);
    json["seller"] = entry.seller;
    if (!entry.signature.empty()) json["signature"] = entry.signature;
    json["action"] = entry.action;
    json["recordedAt"] = localTimeText(entry.recordedAtMs);
    json["recordedAtMs"] = entry.recordedAtMs;
    json["desk"] = entry.desk;
    json["user"] = entry.user;
    return json;
}

std::optional<TeamEntry> teamEntryFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto text = [&](const char* key) {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    TeamEntry entry;
    entry.id = text("id");
    entry.key = text("invoiceKey");
    entry.number = text("invoiceNumber");
    entry.code = text("invoiceCode");
    entry.date = text("invoiceDate");
    if (auto it = json.find("amount"); it != json.end() && it->is_number()) entry.amount = it->get<double>();
    entry.seller = text("seller");
    entry.signature = text("signature");
    entry.action = text("action");
    auto at = json.find("recordedAtMs");
    if (at == json.end() || !at->is_number_integer()) return std::nullopt;
    entry.recordedAtMs = at->get<std::int64_t>();
    entry.desk = text("desk");
    entry.user = text("user");
    if (entry.id.empty() || entry.key.empty() || entry.desk.empty()) return std::nullopt;
    return entry;
}

Json toJson(const Sighting& sighting) {
    return Json{{"desk", sighting.desk}, {"user", sighting.user}, {"time", localTimeText(sighting.recordedAtMs)}};
}

std::string teamFailureMessage(const pg::Failure& failure, const std::string& where) {
    switch (failure.kind) {
        case pg::FailureKind::Unreachable: return "连接不到服务器: " + where;
        case pg::FailureKind::LoginRefused: return "用户名或密码被拒绝: " + where;
        case pg::FailureKind::NoDatabase: return "服务器上没有这个数据库: " + where;
        case pg::FailureKind::Tls: return "TLS 加密连接失败（服务器不支持加密或证书未通过验证）: " + where;
        case pg::FailureKind::NoRights: return kNoRights;
        case pg::FailureKind::Lost: return "与服务器的连接中断: " + where;
        case pg::FailureKind::Other: break;
    }
    return "共享记录出错: " + firstLine(failure.detail);
}

TeamLedger::TeamLedger(pg::Connection conn, TeamLedgerSettings settings)
    : conn_(std::move(conn)), settings_(std::move(settings)), desk_(settings_.deskName()) {}

TeamLedger::~TeamLedger() = default;

Result<std::unique_ptr<TeamLedger>> TeamLedger::connect(const TeamLedgerSettings& settings) {
    pg::Connection conn;
    const std::string where = settings.describe();
    if (auto failure = pg::connect(settings.connectionParams(), settings.connectTimeoutMs, conn)) {
        log::error("team ledger: connection to " + where + " failed: " + firstLine(failure->detail));
        return Error{teamFailureMessage(*failure, where)};
    }
    std::string newer;
    if (auto failure = ensureSchema(conn.get(), newer)) {
        log::error("team ledger: table check on " + where + " failed: " + firstLine(failure->detail));
        return Error{teamFailureMessage(*failure, where)};
    }
    if (!newer.empty()) return Error{"共享记录的表是更新的版本（" + newer + "），请升级本程序"};
    return std::unique_ptr<TeamLedger>(new TeamLedger(std::move(conn), settings));
}

Status testTeamConnection(const TeamLedgerSettings& settings) {
    auto ledger = TeamLedger::connect(settings);
    if (!ledger) return Error{ledger.error()};
    return {};
}

Error TeamLedger::failed(const pg::Failure& failure) {
    log::error("team ledger: " + firstLine(failure.detail));
    if (failure.kind == pg::FailureKind::Lost) conn_.reset();
    return Error{teamFailureMessage(failure, settings_.describe())};
}

Status TeamLedger::ensureConnected() {
    if (conn_ && PQstatus(conn_.get()) == CONNECTION_OK) return {};
    pg::Connection conn;
    if (auto failure = pg::connect(settings_.connectionParams(), settings_.connectTimeoutMs, conn)) {
        return Error{teamFailureMessage(*failure, settings_.describe())};
    }
    conn_ = std::move(conn);
    return {};
}

Result<std::map<std::string, std::vector<Sighting>>> TeamLedger::lookup(const std::vector<std::string>& keys) {
    std::vector<std::string> wanted;
    for (const auto& key : keys) {
        if (!key.empty()) wanted.push_back(key);
    }
    if (wanted.empty()) return std::map<std::string, std::vector<Sighting>>{};
    std::lock_guard lock(mutex_);
    if (auto connected = ensureConnected(); !connected) return Error{connected.error()};
    auto rows = pg::exec(conn_.get(), std::string(kSightingsOf) + " ORDER BY invoice_key, recorded_at DESC",
                         {pg::textArray(wanted), desk_});
    if (!rows.ok()) return failed(*rows.failure);
    return sightingsOf(rows);
}

Result<RecordOutcome> TeamLedger::record(const std::vector<TeamEntry>& entries) {
    RecordOutcome outcome;
    Json rows = Json::array();
    std::vector<std::string> keys;
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        if (entry.key.empty()) continue;
        Json row = toJson(entry);
        row["desk"] = desk_;
        rows.push_back(std::move(row));
        keys.push_back(entry.key);
        ids.push_back(entry.id);
    }
    if (rows.empty()) return outcome;
    std::lock_guard lock(mutex_);
    if (auto connected = ensureConnected(); !connected) return Error{connected.error()};
    PGconn* conn = conn_.get();
    if (auto begun = pg::exec(conn, "BEGIN"); !begun.ok()) return failed(*begun.failure);
    auto rollback = [&](const pg::Failure& failure) -> Result<RecordOutcome> {
        pg::exec(conn, "ROLLBACK");
        return failed(failure);
    };
    const std::string keyArray = pg::textArray(keys);
    // Desks recording the same invoice take turns (in key order, so no two
    // wait on each other): the later one then sees the earlier one's row.
    auto locked = pg::exec(conn,
                           "SELECT pg_advisory_xact_lock(h) FROM (SELECT DISTINCT hashtextextended(k, 0) AS h "
                           "FROM unnest($1::text[]) AS k ORDER BY h) AS keys",
                           {keyArray});
    if (!locked.ok()) return rollback(*locked.failure);
    auto inserted = pg::exec(conn,
                             "INSERT INTO team_ledger(id, invoice_key, invoice_number, invoice_code, invoice_date, "
                             "amount, seller, signature, action, recorded_at, desk, user_name) "
                             "SELECT r.id, r.\"invoiceKey\", r.\"invoiceNumber\", r.\"invoiceCode\", r.\"invoiceDate\", "
                             "round(r.amount, 2), r.seller, r.signature, r.action, "
                             "to_timestamp(r.\"recordedAtMs\" / 1000.0), r.desk, r.\"user\" "
                             "FROM json_to_recordset($1::json) AS r(id uuid, \"invoiceKey\" text, \"invoiceNumber\" text, "
                             "\"invoiceCode\" text, \"invoiceDate\" text, amount numeric, seller text, signature text, "
                             "action text, \"recordedAtMs\" bigint, desk text, \"user\" text) "
                             "ON CONFLICT (id) DO NOTHING",
                             {rows.dump()});
    if (!inserted.ok()) return rollback(*inserted.failure);
    outcome.stored = std::atoi(PQcmdTuples(inserted.result.get()));
    auto others = pg::exec(conn, std::string(kSightingsOf) + " AND NOT (id = ANY($3::uuid[])) ORDER BY invoice_key, recorded_at DESC",
                           {keyArray, desk_, pg::textArray(ids)});
    if (!others.ok()) return rollback(*others.failure);
    outcome.elsewhere = sightingsOf(others);
    if (auto done = pg::exec(conn, "COMMIT"); !done.ok()) return failed(*done.failure);
    return outcome;
}

Result<bool> TeamLedger::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (auto connected = ensureConnected(); !connected) return Error{connected.error()};
    auto erased = pg::exec(conn_.get(), "DELETE FROM team_ledger WHERE id::text = $1", {id});
    if (!erased.ok()) {
        if (erased.failure->kind == pg::FailureKind::NoRights) return Error{"服务器拒绝删除：没有权限"};
        return failed(*erased.failure);
    }
    return std::atoi(PQcmdTuples(erased.result.get())) > 0;
}

Result<std::vector<TeamEntry>> TeamLedger::list(const TeamQuery& query) {
    std::lock_guard lock(mutex_);
    if (auto connected = ensureConnected(); !connected) return Error{connected.error()};
    std::optional<std::string> since;
    if (!query.since.empty()) since = query.since;
    std::optional<std::string> limit;
    if (query.limit > 0) limit = std::to_string(query.limit);
    auto rows = pg::exec(conn_.get(),
                         std::string("SELECT ") + kEntryColumns +
                             " FROM team_ledger WHERE ($1 = '' OR strpos(invoice_number, $1) > 0)"
                             " AND ($2::date IS NULL OR recorded_at >= $2::date)"
                             " ORDER BY recorded_at DESC, id LIMIT $3::bigint",
                         {trimUnicodeSpace(query.number), since, limit});
    if (!rows.ok()) return failed(*rows.failure);
    std::vector<TeamEntry> entries;
    for (int row = 0; row < rows.rows(); ++row) {
        TeamEntry entry;
        entry.id = rows.text(row, 0);
        entry.key = rows.text(row, 1);
        entry.number = rows.text(row, 2);
        entry.code = rows.text(row, 3);
        entry.date = rows.text(row, 4);
        if (!rows.isNull(row, 5)) entry.amount = std::stod(rows.text(row, 5));
        entry.seller = rows.text(row, 6);
        entry.signature = rows.text(row, 7);
        entry.action = rows.text(row, 8);
        entry.recordedAtMs = std::stoll(rows.text(row, 9));
        entry.desk = rows.text(row, 10);
        entry.user = rows.text(row, 11);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace xh
