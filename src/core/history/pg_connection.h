#pragma once
// The little of libpq the team ledger needs: a connection made without
// blocking past a deadline, whose failure is told apart by kind (SQLSTATE
// where the server sent one, else what libpq says about the network or
// TLS), and statements whose values always travel as parameters.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libpq's own handle types, declared as libpq-fe.h declares them, so that
// only the files that talk to the server need its headers.
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace xh::pg {

struct ConnectionCloser {
    void operator()(PGconn* conn) const;
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultCloser {
    void operator()(PGresult* result) const;
};
using ResultPtr = std::unique_ptr<PGresult, ResultCloser>;

enum class FailureKind {
    Unreachable,   // no server answered: wrong host or port, down, firewall, timeout
    LoginRefused,  // the server refused the user or the password
    NoDatabase,    // the server has no database of that name
    Tls,           // TLS could not be set up or the certificate did not verify
    NoRights,      // the role lacks a right (SQLSTATE 42501) or the table is missing
    Lost,          // the connection broke during a statement
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string sqlstate;  // five characters when the server sent one
    std::string detail;    // libpq's or the server's own words, for the log
};

// Keyword/value pairs as PQconnectdbParams takes them. A "dbname" holding a
// postgresql:// URI is expanded, later pairs overriding what it says.
using Params = std::vector<std::pair<std::string, std::string>>;

// Connects, waiting at most `timeoutMs` in all; the connection, or the failure.
std::optional<Failure> connect(const Params& params, int timeoutMs, Connection& out);

// The kind of a failed connection attempt from its message (verbose, so a
// server's error carries its SQLSTATE).
Failure classifyConnectFailure(const std::string& message);

// One statement with text parameters (nullopt is NULL), its rows as text.
struct Outcome {
    ResultPtr result;
    std::optional<Failure> failure;
    bool ok() const { return !failure; }
    int rows() const;
    std::string text(int row, int column) const;
    bool isNull(int row, int column) const;
};
Outcome exec(PGconn* conn, const std::string& sql, const std::vector<std::optional<std::string>>& params = {});

// Several statements without parameters (a schema), in one round trip.
Outcome execScript(PGconn* conn, const std::string& sql);

// A text[] literal of the values ("{\"a\",\"b\"}"), for a parameter cast to text[].
std::string textArray(const std::vector<std::string>& values);

}  // namespace xh::pg
