#include "history/pg_connection.h"

#include <libpq-fe.h>

#include <chrono>

#include "platform/desk_identity.h"

namespace xh::pg {

void ConnectionCloser::operator()(PGconn* conn) const { PQfinish(conn); }
void ResultCloser::operator()(PGresult* result) const { PQclear(result); }

int Outcome::rows() const { return result ? PQntuples(result.get()) : 0; }
bool Outcome::isNull(int row, int column) const { return PQgetisnull(result.get(), row, column) != 0; }
namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The SQLSTATE a verbose message names ("FATAL:  28P01: password ..."): five
// characters of digits and capitals followed by ": ", after the severity.
std::string sqlstateIn(const std::string& message) {
    for (std::size_t colon = message.find(":  "); colon != std::string::npos; colon = message.find(":  ", colon + 1)) {
        std::size_t start = colon + 3;
        if (start + 7 > message.size()) break;
        bool code = message.compare(start + 5, 2, ": ") == 0;
        for (std::size_t i = start; code && i < start + 5; ++i) {
            char c = message[i];
            code = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
        }
        if (code) return message.substr(start, 5);
    }
    return {};
}

Failure failureOfState(const std::string& state, const std::string& detail) {
    Failure failure{FailureKind::Other, state, detail};
    if (state == "28P01" || state == "28000") failure.kind = FailureKind::LoginRefused;
    else if (state == "3D000") failure.kind = FailureKind::NoDatabase;
    else if (state == "42501" || state == "42P01") failure.kind = FailureKind::NoRights;
    else if (state.rfind("08", 0) == 0 || state == "57P01" || state == "57P03") failure.kind = FailureKind::Lost;
    return failure;
}

}  // namespace

Failure classifyConnectFailure(const std::string& message) {
    std::string state = sqlstateIn(message);
    if (!state.empty()) {
        Failure failure = failureOfState(state, message);
        // Refused at the door (shutting down, starting, too many clients): not there for us.
        if (failure.kind == FailureKind::Lost || state == "53300") failure.kind = FailureKind::Unreachable;
        return failure;
    }
    // No SQLSTATE: the server never got to answer. libpq's own words, which
    // keep "SSL" and "certificate" in every translation.
    if (contains(message, "SSL") || contains(message, "certificate") || contains(message, "TLS")) {
        return {FailureKind::Tls, {}, message};
    }
    if (contains(message, "password") && (contains(message, "no password supplied") || contains(message, "fe_sendauth"))) {
        return {FailureKind::LoginRefused, {}, message};
    }
    return {FailureKind::Unreachable, {}, message};
}

std::optional<Failure> connect(const Params& params, int timeoutMs, Connection& out) {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : params) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    Connection conn(PQconnectStartParams(keys.data(), values.data(), 1));
    if (!conn) return Failure{FailureKind::Other, {}, "out of memory"};
    // Verbose: the server's refusal then names its SQLSTATE, whatever language it speaks.
    PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    // The server's notices ("already exists, skipping") are of no use to anyone here.
    PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(conn.get()) != CONNECTION_BAD) {
        if (state == PGRES_POLLING_OK) break;
        if (state == PGRES_POLLING_FAILED) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Failure{FailureKind::Unreachable, {}, "timeout expired"};
        if (!platform::waitForSocket(PQsocket(conn.get()), state == PGRES_POLLING_WRITING,
                                     static_cast<int>(left.count()))) {
            continue;  // the deadline is checked again
        }
        state = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        std::string message = PQerrorMessage(conn.get());
        Failure failure = classifyConnectFailure(message);
        if (failure.kind == FailureKind::Unreachable && PQconnectionNeedsPassword(conn.get())) {
            failure.kind = FailureKind::LoginRefused;
        }
        return failure;
    }
    out = std::move(conn);
    return std::nullopt;
}

std::string Outcome::text(int row, int column) const {
    const char* value = PQgetvalue(result.get(), row, column);
    return value ? std::string(value, static_cast<std::size_t>(PQgetlength(result.get(), row, column))) : std::string();
}

namespace {
Outcome judged(PGconn* conn, Outcome outcome);
}  // namespace

Outcome exec(PGconn* conn, const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    std::vector<const char*> values;
    for (const auto& value : params) values.push_back(value ? value->c_str() : nullptr);
    Outcome outcome;
    outcome.result.reset(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                      nullptr, nullptr, 0));
    return judged(conn, std::move(outcome));
}

Outcome execScript(PGconn* conn, const std::string& sql) {
    Outcome outcome;
    outcome.result.reset(PQexec(conn, sql.c_str()));
    return judged(conn, std::move(outcome));
}

namespace {
Outcome judged(PGconn* conn, Outcome outcome) {
    ExecStatusType status = outcome.result ? PQresultStatus(outcome.result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return outcome;
    const char* state = outcome.result ? PQresultErrorField(outcome.result.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string detail = outcome.result ? PQresultErrorMessage(outcome.result.get()) : PQerrorMessage(conn);
    if (PQstatus(conn) == CONNECTION_BAD) {
        outcome.failure = Failure{FailureKind::Lost, state ? state : "", detail};
    } else {
        outcome.failure = failureOfState(state ? state : "", detail);
    }
    return outcome;
}
}  // namespace

std::string textArray(const std::vector<std::string>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : values[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

}  // namespace xh::pg
