#pragma once
// Where the shared team ledger lives and who this desk is. Either the fields
// a settings form fills, or a postgresql:// connection string (the
// XH_TEAM_LEDGER environment variable) that libpq reads itself, so that its
// password comes from PGPASSWORD or ~/.pgpass exactly as for any libpq client.
// The password is only ever handed to libpq: no message, log line or JSON
// form of these settings contains it.
#include <optional>
#include <string>

#include "history/pg_connection.h"

namespace xh {

inline constexpr const char* kTeamLedgerVariable = "XH_TEAM_LEDGER";

enum class TeamTls {
    Off,         // sslmode=disable
    Require,     // encrypted, the certificate not checked
    VerifyFull,  // encrypted, the certificate checked against the CA and the host name
};

struct TeamLedgerSettings {
    // A postgresql:// URI; when set, the connection fields below are not used.
    std::string uri;
    std::string host;
    int port = 5432;
    std::string database;
    std::string user;
    std::string password;  // empty: PGPASSWORD or ~/.pgpass, as libpq finds it
    TeamTls tls = TeamTls::VerifyFull;  // TLS on means verified, unless chosen otherwise
    std::string sslRootCert;            // the CA file for VerifyFull; empty: libpq's default (~/.postgresql/root.crt)
    std::string desk;                   // this desk's name; empty: "<login>@<machine>"
    int connectTimeoutMs = 5000;

    // The desk name entries carry.
    std::string deskName() const;
    // The login name the server knows this desk by (as far as the settings say).
    std::string userName() const;
    // Where the ledger is, for messages: "user@host:port/database", never the password.
    std::string describe() const;
    // What libpq gets.
    pg::Params connectionParams() const;
};

// "<login>@<machine>".
std::string defaultDeskName();

// The settings XH_TEAM_LEDGER gives (its value as the URI); nothing when it
// is unset or empty.
std::optional<TeamLedgerSettings> teamLedgerSettingsFromEnvironment();

}  // namespace xh
