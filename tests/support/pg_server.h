#pragma once
// A private PostgreSQL server for the tests and benchmarks that need a real
// one: initdb into a temporary folder, a free port on 127.0.0.1 with
// password (SCRAM) logins, the socket in the same folder, a login role with a
// password and a database it owns. Removed when the object goes.
//
// As root the server runs as the `postgres` user Debian's package creates
// (initdb refuses root); as anyone else it runs as that user.
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace xh::test {

class PgServer {
public:
    // Where initdb and pg_ctl are; empty when PostgreSQL is not installed.
    static std::string binDir();

    // Starts a fresh cluster, or says what failed.
    static Result<std::unique_ptr<PgServer>> start(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    Status stop();     // pg_ctl stop -m fast; the data stays
    Status restart();  // after stop(): the same cluster again on the same port

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& database() const { return database_; }
    // postgresql://user@127.0.0.1:port/database (no password in it).
    std::string uri(const std::string& database = {}) const;

    // Runs SQL (several statements allowed) as the superuser over the
    // private socket.
    Status superuserSql(const std::string& sql, const std::string& database = "postgres") const;
    // A login role with this password and nothing else.
    Status createLoginRole(const std::string& role, const std::string& password) const;
    // A fresh database owned by the test role.
    Status createDatabase(const std::string& name) const;

private:
    PgServer() = default;
    Status run(const std::vector<std::string>& args) const;

    std::string folder_;
    int port_ = 0;
    std::string user_ = "xh_ledger_test";
    std::string password_;
    std::string database_ = "xh_ledger";
    bool running_ = false;
};

}  // namespace xh::test
