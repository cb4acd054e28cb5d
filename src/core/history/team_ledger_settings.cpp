#include "history/team_ledger_settings.h"

#include <cstdlib>

#include "platform/desk_identity.h"

namespace xh {
namespace {

const char* sslMode(TeamTls tls) {
    switch (tls) {
        case TeamTls::Off: return "disable";
        case TeamTls::Require: return "require";
        case TeamTls::VerifyFull: return "verify-full";
    }
    return "verify-full";
}

// A URI with any password in it ("postgresql://user:secret@host") shown
// without the password.
std::string withoutPassword(const std::string& uri) {
    auto scheme = uri.find("://");
    if (scheme == std::string::npos) return uri;
    auto at = uri.find('@', scheme + 3);
    auto slash = uri.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return uri;
    auto colon = uri.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return uri;
    return uri.substr(0, colon) + uri.substr(at);
}

// The query part (and any password) are left out: it may carry options that
// are nobody's business in a message.
std::string uriForMessages(const std::string& uri) {
    std::string shown = withoutPassword(uri);
    auto query = shown.find('?');
    return query == std::string::npos ? shown : shown.substr(0, query);
}

}  // namespace

std::string defaultDeskName() { return platform::loginName() + "@" + platform::machineName(); }

std::string TeamLedgerSettings::deskName() const { return desk.empty() ? defaultDeskName() : desk; }

std::string TeamLedgerSettings::userName() const {
    if (uri.empty()) return user.empty() ? platform::loginName() : user;
    std::string shown = withoutPassword(uri);
    auto scheme = shown.find("://");
    auto at = shown.find('@');
    auto slash = shown.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos && (slash == std::string::npos || at < slash)) {
        return shown.substr(scheme + 3, at - scheme - 3);
    }
    if (const char* env = std::getenv("PGUSER"); env && *env) return env;
    return platform::loginName();
}

std::string TeamLedgerSettings::describe() const {
    if (!uri.empty()) return uriForMessages(uri);
    return user + "@" + host + ":" + std::to_string(port) + "/" + database;
}

pg::Params TeamLedgerSettings::connectionParams() const {
    pg::Params params;
    if (!uri.empty()) {
        params.emplace_back("dbname", uri);
        // libpq's own default ("prefer") would fall back to plain text and
        // never check the certificate: a URI that chooses nothing gets TLS
        // verified, and a server without TLS must be named with sslmode=disable.
        const char* envMode = std::getenv("PGSSLMODE");
        if (uri.find("sslmode=") == std::string::npos && !(envMode && *envMode)) {
            params.emplace_back("sslmode", sslMode(TeamTls::VerifyFull));
        }
    } else {
        params = {{"host", host}, {"port", std::to_string(port)}, {"dbname", database}, {"user", user},
                  {"sslmode", sslMode(tls)}};
        if (!password.empty()) params.emplace_back("password", password);
        if (!sslRootCert.empty()) params.emplace_back("sslrootcert", sslRootCert);
    }
    params.emplace_back("application_name", "xh-invoice-printer");
    return params;
}

std::optional<TeamLedgerSettings> teamLedgerSettingsFromEnvironment() {
    const char* value = std::getenv(kTeamLedgerVariable);
    if (!value || !*value) return std::nullopt;
    TeamLedgerSettings settings;
    settings.uri = value;
    return settings;
}

}  // namespace xh
