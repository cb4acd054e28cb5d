#pragma once
// The print ledger: every invoice the program printed or saved into a PDF,
// kept in a local SQLite database, so that an invoice turning up again in a
// later batch (and perhaps being claimed twice) is recognised. Nothing in it
// ever leaves the machine.
//
// One table, `print_ledger`, one row per invoice per print or download:
//   id INTEGER PRIMARY KEY, invoice_key TEXT (see ledgerKey),
//   invoice_type, invoice_code, invoice_number, invoice_date TEXT,
//   amount REAL (NULL when unknown), check_code, file_name TEXT,
//   action TEXT ('print' or 'download'), recorded_at TEXT (local time,
//   "YYYY-MM-DD HH:MM:SS"), output_path TEXT, signature TEXT (the file's
//   signature verdict when printed: "valid", "modified", ...; NULL when not
//   checked);
// indexed by (invoice_key, recorded_at) and by recorded_at. The database
// runs in WAL mode and every batch is one transaction, so a process killed
// mid-write leaves the previous state; PRAGMA user_version is the schema's
// version (3; a version-1 ledger, keyed with the type, gets the keys of
// version 2, and an older one the signature column, when it is first opened
// for writing; read without writing, an older ledger's entries have no
// verdict).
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

struct sqlite3;

namespace xh {

// The ledger's file in the configuration folder.
inline constexpr const char* kPrintLedgerFileName = "print_ledger.db";

// The schema version this program writes.
inline constexpr int kPrintLedgerVersion = 3;

// One invoice of a print or download: its record as recognised when it was
// queued (the ledger keeps its type, code, number, date, amount, check code
// and the signatures' overall verdict; an amount of 0 is stored as unknown),
// and the queued file's name.
struct LedgerInvoice {
    InvoiceRecord record;
    std::string fileName;
};

enum class LedgerAction { Print, Download };

// "print" or "download", as stored.
const char* ledgerActionName(LedgerAction action);

struct LedgerEntry {
    std::int64_t id = 0;
    std::string key;
    LedgerInvoice invoice;
    std::string action;      // "print" or "download"
    std::string recordedAt;  // local time, "YYYY-MM-DD HH:MM:SS"
    std::string outputPath;  // the saved PDF, or the print file
};

// What an invoice is found by: "code|number", or the number alone when there
// is no code (数电 invoices carry none, and their number is unique on its
// own). Not the type: the same invoice read from its QR code and from its
// text may be given different type codes, and must still be found. Each part
// is trimmed; empty when there is no number.
std::string ledgerKey(const std::string& code, const std::string& number);
std::string ledgerKey(const InvoiceRecord& record);

// An entry as the page and the command line read it: "id", "invoiceType",
// "invoiceCode", "invoiceNumber", "invoiceDate", "invoiceAmount" (a number or
// null), "invoiceCheckCode", "fileName", "action", "recordedAt", "outputPath",
// and "signature" (the verdict's status name) when it was kept.
Json toJson(const LedgerEntry& entry);

// "YYYY-MM-DD HH:MM:SS", the form entries are recorded in.
std::string ledgerTime(const std::tm& local);
// "YYYYMMDD-HHMMSS", the suffix of a damaged file moved aside.
std::string ledgerStamp(const std::tm& local);

struct LedgerQuery {
    std::string number;  // entries whose number contains this text; every entry when empty
    std::string since;   // entries recorded on or after this day (YYYY-MM-DD); every entry when empty
    int limit = 0;       // at most this many, the most recent; no limit when 0 or less
};

class PrintLedger {
public:
    // Opens the ledger at `path`, creating it and its folder when missing. A
    // file that is not a readable ledger (damaged, truncated, something
    // else) is moved aside as "<name>.damaged-<stamp>" with its journal, and
    // a fresh ledger is started in its place; movedAside() then names the
    // kept file. A folder or file that cannot be opened at all (permissions,
    // a full disk) is an error and is left as it is.
    static Result<std::unique_ptr<PrintLedger>> open(const std::string& path, const std::string& stamp);
    // Opens an existing ledger without writing anything (the command line).
    // A missing or damaged file is an error and is left as it is.
    static Result<std::unique_ptr<PrintLedger>> openReadOnly(const std::string& path);

    ~PrintLedger();
    PrintLedger(const PrintLedger&) = delete;
    PrintLedger& operator=(const PrintLedger&) = delete;

    const std::string& path() const { return path_; }
    // Where open() put a damaged file; empty when it found none.
    const std::string& movedAside() const { return movedAside_; }

    // Records the invoices of one print or download in one transaction:
    // all of them or, on any failure, none. Invoices without a number are
    // skipped (nothing could find them). Gives how many were recorded.
    Result<int> record(const std::vector<LedgerInvoice>& invoices, LedgerAction action,
                       const std::string& recordedAt, const std::string& outputPath);
    // The entries of every given key, newest first, in one query; keys with
    // no entry are absent from the answer.
    Result<std::map<std::string, std::vector<LedgerEntry>>> lookup(const std::vector<std::string>& keys);
    // Entries matching the query, newest first.
    Result<std::vector<LedgerEntry>> list(const LedgerQuery& query);
    // Removes one entry; false when there was none with that id.
    Result<bool> remove(std::int64_t id);
    // Removes every entry.
    Status clear();

private:
    PrintLedger(sqlite3* db, std::string path, bool readOnly, int version);
    // The key column, or for an older ledger read without writing (whose
    // stored keys are of its own version) the key worked out from its columns.
    std::string keyColumn() const;

    std::mutex mutex_;  // one statement at a time on the one connection
    sqlite3* db_;
    std::string path_;
    std::string movedAside_;
    bool readOnly_;
    int version_;
};

}  // namespace xh
