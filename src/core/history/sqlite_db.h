#pragma once
// The little of SQLite the print ledger needs: one prepared statement at a
// time, statements run as text, and failures that say whether the file
// itself is at fault (damaged, or not a database), which decides whether
// the ledger moves the file aside.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace xh::sql {

// A failure of SQLite, with whether it says the file is not a usable database.
struct SqlFailure {
    std::string message;
    bool damaged = false;
    int code = SQLITE_OK;  // the primary result code
};

// SQLITE_CORRUPT or SQLITE_NOTADB, extended codes included.
bool damagedCode(int rc);
SqlFailure failureOf(sqlite3* db, int rc);

// One prepared statement, finalised with the object.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared() const { return rc_ == SQLITE_OK; }
    int code() const { return rc_; }
    sqlite3_stmt* get() const { return stmt_; }

    void bind(int index, const std::string& text);
    void bind(int index, std::int64_t value);
    // NULL when there is no value.
    void bind(int index, std::optional<double> value);
    void bindNull(int index);
    // SQLITE_ROW, SQLITE_DONE or an error code (kept for failure()).
    int step();
    void reset();
    std::string text(int column) const;
    SqlFailure failure() const { return failureOf(db_, rc_); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// Runs statements given as text; the failure, if any.
std::optional<SqlFailure> exec(sqlite3* db, const char* sql);

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

}  // namespace xh::sql
