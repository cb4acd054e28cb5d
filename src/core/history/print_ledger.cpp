#include "history/print_ledger.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/signature_report.h"
#include "base/paths.h"
#include "base/text.h"
#include "history/sqlite_db.h"

namespace xh {
namespace {

using sql::Connection;
using sql::exec;
using sql::failureOf;
using sql::SqlFailure;
using sql::Statement;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS print_ledger(
  id INTEGER PRIMARY KEY,
  invoice_key TEXT NOT NULL,
  invoice_type TEXT NOT NULL,
  invoice_code TEXT NOT NULL,
  invoice_number TEXT NOT NULL,
  invoice_date TEXT NOT NULL,
  amount REAL,
  check_code TEXT NOT NULL,
  file_name TEXT NOT NULL,
  action TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  output_path TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS print_ledger_by_key ON print_ledger(invoice_key, recorded_at);
CREATE INDEX IF NOT EXISTS print_ledger_by_time ON print_ledger(recorded_at);
)sql";

// The key of version 2 worked out from a row's columns (stored trimmed), for
// reading a version-1 ledger that cannot be rewritten: ledgerKey in SQL.
constexpr const char* kKeyOfColumns =
    "(CASE invoice_code WHEN '' THEN invoice_number ELSE invoice_code || '|' || invoice_number END)";

constexpr const char* kColumns =
    "id, invoice_key, invoice_type, invoice_code, invoice_number, invoice_date, amount, check_code, "
    "file_name, action, recorded_at, output_path, signature";
// Added in version 3: the signatures' verdict when the invoice was printed
// (a status name), NULL when it was not checked or printed before then.
constexpr const char* kSignatureColumn = "signature";

constexpr const char* kReadFailure = "读取打印记录失败";
constexpr const char* kWriteFailure = "写入打印记录失败";

LedgerEntry entryFrom(const Statement& row) {
    LedgerEntry entry;
    entry.id = sqlite3_column_int64(row.get(), 0);
    entry.key = row.text(1);
    InvoiceRecord& record = entry.invoice.record;
    record.InvoiceType = row.text(2);
    record.InvoiceCode = row.text(3);
    record.InvoiceNumber = row.text(4);
    record.InvoiceDate = row.text(5);
    if (sqlite3_column_type(row.get(), 6) != SQLITE_NULL) record.InvoiceAmount = sqlite3_column_double(row.get(), 6);
    record.InvoiceCheckCode = row.text(7);
    entry.invoice.fileName = row.text(8);
    entry.action = row.text(9);
    entry.recordedAt = row.text(10);
    entry.outputPath = row.text(11);
    SignatureStatus status;
    if (sqlite3_column_type(row.get(), 12) != SQLITE_NULL && signatureStatusFromName(row.text(12), status)) {
        record.Signatures = SignatureReport{};
        if (status != SignatureStatus::Unsigned) record.Signatures->signatures.push_back(SignatureCheck{status});
    }
    return entry;
}

// PRAGMA user_version: 0 for a new database, else the ledger's schema version.
std::optional<SqlFailure> userVersion(sqlite3* db, int& version) {
    Statement query(db, "PRAGMA user_version");
    if (!query.prepared() || query.step() != SQLITE_ROW) return query.failure();
    version = static_cast<int>(sqlite3_column_int64(query.get(), 0));
    return std::nullopt;
}

// Gives every row the key of this version, inside the caller's transaction.
std::optional<SqlFailure> rekey(sqlite3* db) {
    std::vector<std::pair<std::int64_t, std::string>> keys;
    {
        Statement rows(db, "SELECT id, invoice_code, invoice_number FROM print_ledger");
        if (!rows.prepared()) return rows.failure();
        int rc;
        while ((rc = rows.step()) == SQLITE_ROW) {
            keys.emplace_back(sqlite3_column_int64(rows.get(), 0), ledgerKey(rows.text(1), rows.text(2)));
        }
        if (rc != SQLITE_DONE) return rows.failure();
    }
    Statement update(db, "UPDATE print_ledger SET invoice_key = ?1 WHERE id = ?2");
    if (!update.prepared()) return update.failure();
    for (const auto& [id, key] : keys) {
        update.bind(1, key);
        update.bind(2, id);
        if (update.step() != SQLITE_DONE) return update.failure();
        update.reset();
    }
    return std::nullopt;
}

// The signature column, unless the table has it already (a new database's
// table is made as version 2 had it, then upgraded like an old one).
std::optional<SqlFailure> addSignatureColumn(sqlite3* db) {
    if (Statement(db, "SELECT signature FROM print_ledger LIMIT 0").prepared()) return std::nullopt;
    return exec(db, "ALTER TABLE print_ledger ADD COLUMN signature TEXT");
}

// The columns entryFrom reads from a ledger of `version`: NULL for the
// signature of one that predates it.
std::string columnsOf(int version) {
    std::string columns = kColumns;
    if (version < 3) columns.replace(columns.rfind(kSignatureColumn), std::string(kSignatureColumn).size(), "NULL");
    return columns;
}

// Opens the file and makes sure it is a whole ledger (creating the table in
// a new or empty database when writing). Any failure says whether the file
// itself is at fault.
// `path` is an SQLite URI ("file:...") when reading only.
Result<Connection> openConnection(const std::string& path, bool readOnly, SqlFailure& failure, int& version) {
    auto fail = [&](SqlFailure what) -> Result<Connection> {
        failure = std::move(what);
        return Error{failure.message};
    };
    sqlite3* raw = nullptr;
    int flags = readOnly ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI) : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection db(raw);
    if (rc != SQLITE_OK) return fail(failureOf(raw, rc));
    sqlite3_extended_result_codes(db.get(), 1);
    // Another copy of the program may be writing a batch; wait for it.
    sqlite3_busy_timeout(db.get(), 5000);
    // A batch lookup touches pages all over the key index: keep them in memory
    // (mapped, plus an 8 MiB cache) rather than read through the file each time.
    if (auto failed = exec(db.get(), "PRAGMA mmap_size=268435456; PRAGMA cache_size=-8192; PRAGMA temp_store=MEMORY")) {
        return fail(*failed);
    }

    if (!readOnly) {
        // WAL: a write killed half-way leaves a journal the next open rolls
        // back; FULL also keeps a finished batch across a power failure.
        Statement mode(db.get(), "PRAGMA journal_mode=WAL");
        if (!mode.prepared()) return fail(mode.failure());
        if (mode.step() != SQLITE_ROW) return fail(mode.failure());
        if (auto failed = exec(db.get(), "PRAGMA synchronous=FULL")) return fail(*failed);
    }
    {
        Statement check(db.get(), "PRAGMA quick_check");
        if (!check.prepared()) return fail(check.failure());
        int step = check.step();
        if (step != SQLITE_ROW) return fail(check.failure());
        if (check.text(0) != "ok") return fail({"数据库完整性检查未通过: " + check.text(0), true, SQLITE_CORRUPT});
    }
    if (!readOnly) {
        if (auto failed = exec(db.get(), "BEGIN IMMEDIATE")) return fail(*failed);
        int stored = 0;
        if (auto failed = userVersion(db.get(), stored)) {
            exec(db.get(), "ROLLBACK");
            return fail(*failed);
        }
        if (auto failed = exec(db.get(), kSchema)) {
            exec(db.get(), "ROLLBACK");
            // A sound database whose schema conflicts with the ledger's (a table
            // of that name with other columns) is some other file, not a ledger.
            failed->damaged = failed->damaged || failed->code == SQLITE_ERROR;
            return fail(*failed);
        }
        // Upgraded in the same transaction as the schema: a ledger is either
        // of the old version with the old keys or of the new one with the new.
        if (stored < kPrintLedgerVersion) {
            auto failed = stored < 2 ? rekey(db.get()) : std::nullopt;
            if (!failed) failed = addSignatureColumn(db.get());
            if (failed) {
                exec(db.get(), "ROLLBACK");
                return fail(*failed);
            }
            std::string pragma = "PRAGMA user_version = " + std::to_string(kPrintLedgerVersion);
            if (auto failed = exec(db.get(), pragma.c_str())) {
                exec(db.get(), "ROLLBACK");
                return fail(*failed);
            }
        }
        if (auto failed = exec(db.get(), "COMMIT")) {
            exec(db.get(), "ROLLBACK");
            return fail(*failed);
        }
    }
    if (auto failed = userVersion(db.get(), version)) return fail(*failed);
    // A table of the same name with other columns is not this ledger (an
    // older one, read without writing, lacks the signature column).
    Statement shape(db.get(), std::string("SELECT ") + columnsOf(version) + " FROM print_ledger LIMIT 0");
    if (!shape.prepared()) {
        auto what = shape.failure();
        what.damaged = what.damaged || (shape.code() & 0xff) == SQLITE_ERROR;
        return fail(what);
    }
    return db;
}

// An SQLite URI of a file to read without writing anything beside it. A WAL
// database opened read-only still creates its shared-memory index and journal
// when they are missing; they are missing exactly when no program has the
// ledger open (the last connection removes them), and then the file cannot
// change while it is read, which is what "immutable" tells SQLite.
std::string readOnlyUri(const std::string& path) {
    std::string uri = "file://";
    std::string slashed = path;
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    if (slashed.empty() || slashed.front() != '/') uri += '/';  // a drive letter
    for (unsigned char c : slashed) {
        if (c == '%' || c == '?' || c == '#' || c == ' ') {
            static const char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    std::error_code ec;
    bool inUse = std::filesystem::exists(toPath(path + "-wal"), ec) || std::filesystem::exists(toPath(path + "-shm"), ec);
    return uri + (inUse ? "?mode=ro" : "?mode=ro&immutable=1");
}

Status moveAside(const std::string& path, const std::string& aside) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::rename(toPath(path), toPath(aside), ec);
    if (ec) return Error{ec.message()};
    // The journal belongs to the damaged file; the index of shared memory is rebuilt.
    if (fs::exists(toPath(path + "-wal"), ec)) fs::rename(toPath(path + "-wal"), toPath(aside + "-wal"), ec);
    fs::remove(toPath(path + "-shm"), ec);
    return {};
}

}  // namespace

Json toJson(const LedgerEntry& entry) {
    Json json = Json::object();
    json["id"] = entry.id;
    const InvoiceRecord& record = entry.invoice.record;
    json["invoiceType"] = record.InvoiceType;
    json["invoiceCode"] = record.InvoiceCode;
    json["invoiceNumber"] = record.InvoiceNumber;
    json["invoiceDate"] = record.InvoiceDate;
    json["invoiceAmount"] = record.InvoiceAmount != 0 ? Json(record.InvoiceAmount) : Json(nullptr);
    json["invoiceCheckCode"] = record.InvoiceCheckCode;
    json["fileName"] = entry.invoice.fileName;
    json["action"] = entry.action;
    json["recordedAt"] = entry.recordedAt;
    json["outputPath"] = entry.outputPath;
    if (record.Signatures) json["signature"] = signatureStatusName(record.Signatures->status());
    return json;
}

namespace {
std::string formatTime(const std::tm& local, const char* format) {
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}
}  // namespace

std::string ledgerTime(const std::tm& local) { return formatTime(local, "%Y-%m-%d %H:%M:%S"); }

std::string ledgerStamp(const std::tm& local) { return formatTime(local, "%Y%m%d-%H%M%S"); }

const char* ledgerActionName(LedgerAction action) { return action == LedgerAction::Print ? "print" : "download"; }

std::string ledgerKey(const std::string& code, const std::string& number) {
    std::string n = trimUnicodeSpace(number);
    if (n.empty()) return {};
    std::string c = trimUnicodeSpace(code);
    if (c.empty()) return n;
    return c + "|" + n;
}

std::string ledgerKey(const InvoiceRecord& record) { return ledgerKey(record.InvoiceCode, record.InvoiceNumber); }

PrintLedger::PrintLedger(sqlite3* db, std::string path, bool readOnly, int version)
    : db_(db), path_(std::move(path)), readOnly_(readOnly), version_(version) {}

std::string PrintLedger::keyColumn() const { return version_ < 2 ? kKeyOfColumns : "invoice_key"; }

namespace {
// The columns entryFrom reads, the key as `keyColumn` gives it.
std::string selectColumns(const std::string& keyColumn, int version) {
    std::string columns = columnsOf(version);
    const std::string stored = "invoice_key";
    columns.replace(columns.find(stored), stored.size(), keyColumn);
    return "SELECT " + columns;
}
}  // namespace

PrintLedger::~PrintLedger() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<PrintLedger>> PrintLedger::open(const std::string& path, const std::string& stamp) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(toPath(path).parent_path(), ec);
    if (ec) return wrapError("打开打印记录失败", ec.message());

    SqlFailure failure;
    int version = 0;
    auto opened = openConnection(path, false, failure, version);
    std::string aside;
    if (!opened && failure.damaged) {
        aside = path + ".damaged-" + stamp;
        if (auto moved = moveAside(path, aside); !moved) {
            return wrapError("打印记录已损坏且无法移走", moved.error());
        }
        opened = openConnection(path, false, failure, version);
    }
    if (!opened) return wrapError("打开打印记录失败", opened.error());
    std::unique_ptr<PrintLedger> ledger(new PrintLedger(opened->release(), path, false, version));
    ledger->movedAside_ = aside;
    return ledger;
}

Result<std::unique_ptr<PrintLedger>> PrintLedger::openReadOnly(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(toPath(path), ec)) return wrapError("打开打印记录失败", "文件不存在: " + path);
    SqlFailure failure;
    int version = 0;
    auto opened = openConnection(readOnlyUri(path), true, failure, version);
    if (!opened) return wrapError("打开打印记录失败", opened.error());
    return std::unique_ptr<PrintLedger>(new PrintLedger(opened->release(), path, true, version));
}

Result<int> PrintLedger::record(const std::vector<LedgerInvoice>& invoices, LedgerAction action,
                                const std::string& recordedAt, const std::string& outputPath) {
    if (readOnly_) return wrapError(kWriteFailure, "记录以只读方式打开");
    std::lock_guard lock(mutex_);
    if (auto failed = exec(db_, "BEGIN IMMEDIATE")) return wrapError(kWriteFailure, failed->message);
    auto rollback = [&](const std::string& message) -> Result<int> {
        exec(db_, "ROLLBACK");
        return wrapError(kWriteFailure, message);
    };
    int recorded = 0;
    {
        Statement insert(db_, "INSERT INTO print_ledger(invoice_key, invoice_type, invoice_code, invoice_number, "
                              "invoice_date, amount, check_code, file_name, action, recorded_at, output_path, signature) "
                              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        if (!insert.prepared()) return rollback(insert.failure().message);
        const std::string actionText = ledgerActionName(action);
        for (const auto& invoice : invoices) {
            const InvoiceRecord& record = invoice.record;
            std::string key = ledgerKey(record);
            if (key.empty()) continue;
            insert.bind(1, key);
            insert.bind(2, trimUnicodeSpace(record.InvoiceType));
            insert.bind(3, trimUnicodeSpace(record.InvoiceCode));
            insert.bind(4, trimUnicodeSpace(record.InvoiceNumber));
            insert.bind(5, record.InvoiceDate);
            insert.bind(6, record.InvoiceAmount != 0 ? std::optional<double>(record.InvoiceAmount) : std::nullopt);
            insert.bind(7, record.InvoiceCheckCode);
            insert.bind(8, invoice.fileName);
            insert.bind(9, actionText);
            insert.bind(10, recordedAt);
            insert.bind(11, outputPath);
            if (record.Signatures) {
                insert.bind(12, std::string(signatureStatusName(record.Signatures->status())));
            } else {
                insert.bindNull(12);
            }
            if (insert.step() != SQLITE_DONE) return rollback(insert.failure().message);
            insert.reset();
            ++recorded;
        }
    }
    if (auto failed = exec(db_, "COMMIT")) return rollback(failed->message);
    return recorded;
}

Result<std::map<std::string, std::vector<LedgerEntry>>> PrintLedger::lookup(const std::vector<std::string>& keys) {
    std::map<std::string, std::vector<LedgerEntry>> found;
    Json list = Json::array();
    for (const auto& key : keys) {
        if (!key.empty()) list.push_back(key);
    }
    if (list.empty()) return found;
    std::lock_guard lock(mutex_);
    // The whole batch as one bound JSON array: one query, whatever its size.
    const std::string key = keyColumn();
    Statement query(db_, selectColumns(key, version_) + " FROM print_ledger WHERE " + key +
                             " IN (SELECT value FROM json_each(?1)) ORDER BY " + key + ", recorded_at DESC, id DESC");
    if (!query.prepared()) return wrapError(kReadFailure, query.failure().message);
    query.bind(1, list.dump());
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
        LedgerEntry entry = entryFrom(query);
        found[entry.key].push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE) return wrapError(kReadFailure, query.failure().message);
    return found;
}

Result<std::vector<LedgerEntry>> PrintLedger::list(const LedgerQuery& filter) {
    std::lock_guard lock(mutex_);
    Statement query(db_, selectColumns(keyColumn(), version_) +
                             " FROM print_ledger WHERE (?1 = '' OR instr(invoice_number, ?1) > 0)"
                             " AND (?2 = '' OR recorded_at >= ?2)"
                             " ORDER BY recorded_at DESC, id DESC LIMIT ?3");
    if (!query.prepared()) return wrapError(kReadFailure, query.failure().message);
    query.bind(1, trimUnicodeSpace(filter.number));
    query.bind(2, filter.since);
    query.bind(3, static_cast<std::int64_t>(filter.limit > 0 ? filter.limit : -1));
    std::vector<LedgerEntry> entries;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) entries.push_back(entryFrom(query));
    if (rc != SQLITE_DONE) return wrapError(kReadFailure, query.failure().message);
    return entries;
}

Result<bool> PrintLedger::remove(std::int64_t id) {
    if (readOnly_) return wrapError(kWriteFailure, "记录以只读方式打开");
    std::lock_guard lock(mutex_);
    Statement erase(db_, "DELETE FROM print_ledger WHERE id = ?1");
    if (!erase.prepared()) return wrapError(kWriteFailure, erase.failure().message);
    erase.bind(1, id);
    if (erase.step() != SQLITE_DONE) return wrapError(kWriteFailure, erase.failure().message);
    return sqlite3_changes(db_) > 0;
}

Status PrintLedger::clear() {
    if (readOnly_) return wrapError(kWriteFailure, "记录以只读方式打开");
    std::lock_guard lock(mutex_);
    if (auto failed = exec(db_, "DELETE FROM print_ledger")) return wrapError(kWriteFailure, failed->message);
    return {};
}

}  // namespace xh
