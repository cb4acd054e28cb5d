#include "support/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace xh::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";

std::string randomHex(std::size_t bytes) {
    std::random_device rd;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xff;
        out += kHex[v >> 4];
        out += kHex[v & 15];
    }
    return out;
}

// A port nobody listens on right now, as the kernel hands it out.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

std::string quoteLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

}  // namespace

std::string PgServer::binDir() {
    std::error_code ec;
    bool present = fs::exists(fs::path(kBinDir) / "initdb", ec) && fs::exists(fs::path(kBinDir) / "pg_ctl", ec);
    return present ? kBinDir : "";
}

// Runs a PostgreSQL program as the postgres user (as ourselves when not
// root), its output into the folder's log.
Status PgServer::run(const std::vector<std::string>& args) const {
    std::vector<std::string> full;
    if (::geteuid() == 0) full = {"runuser", "-u", "postgres", "--"};
    full.insert(full.end(), args.begin(), args.end());
    std::string log = folder_ + "/tools.log";
    pid_t child = ::fork();
    if (child < 0) return Error{"fork failed"};
    if (child == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (auto& a : full) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Error{args.front() + " failed: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0)};
}

Result<std::unique_ptr<PgServer>> PgServer::start(bool durable) {
    if (binDir().empty()) return Error{std::string("PostgreSQL 15 is not installed (no initdb in ") + kBinDir + ")"};
    std::unique_ptr<PgServer> server(new PgServer);
    server->folder_ = (fs::temp_directory_path() / ("xh_pg_" + randomHex(6))).string();
    std::error_code ec;
    fs::create_directories(server->folder_, ec);
    if (ec) return Error{ec.message()};
    // The folder must belong to the user the server runs as.
    if (::geteuid() == 0) {
        passwd* pg = ::getpwnam("postgres");
        if (!pg) return Error{"no postgres user"};
        if (::chown(server->folder_.c_str(), pg->pw_uid, pg->pw_gid) != 0) return Error{"chown failed"};
    }
    fs::permissions(server->folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    server->password_ = "pw-" + randomHex(12);
    server->port_ = freePort();
    if (server->port_ == 0) return Error{"no free port"};

    const std::string data = server->folder_ + "/data";
    if (auto made = server->run({std::string(kBinDir) + "/initdb", "-D", data, "-U", "postgres", "-E", "UTF8",
                                 "--no-locale", "--auth-host=scram-sha-256", "--auth-local=trust", "--no-sync"});
        !made) {
        return made.error().empty() ? Error{"initdb failed"} : Error{made.error()};
    }
    {
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        conf << "\nlisten_addresses = '127.0.0.1'\nport = " << server->port_ << "\nunix_socket_directories = '"
             << server->folder_ << "'\nmax_connections = 60\n";
        if (!durable) conf << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
    }
    if (auto started = server->restart(); !started) return Error{started.error()};
    // Two calls: CREATE DATABASE may not share a transaction with anything.
    if (auto made = server->createLoginRole(server->user_, server->password_); !made) return Error{made.error()};
    if (auto made = server->createDatabase(server->database_); !made) return Error{made.error()};
    return server;
}

PgServer::~PgServer() {
    if (running_) run({std::string(kBinDir) + "/pg_ctl", "stop", "-D", folder_ + "/data", "-m", "immediate"});
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

Status PgServer::stop() {
    auto stopped = run({std::string(kBinDir) + "/pg_ctl", "stop", "-w", "-D", folder_ + "/data", "-m", "fast"});
    if (stopped) running_ = false;
    return stopped;
}

Status PgServer::restart() {
    auto started = run({std::string(kBinDir) + "/pg_ctl", "start", "-w", "-t", "60", "-D", folder_ + "/data", "-l",
                        folder_ + "/server.log"});
    if (started) running_ = true;
    return started;
}

std::string PgServer::uri(const std::string& database) const {
    return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/" +
           (database.empty() ? database_ : database);
}

Status PgServer::superuserSql(const std::string& sql, const std::string& database) const {
    const std::string port = std::to_string(port_);
    const char* keys[] = {"host", "port", "user", "dbname", nullptr};
    const char* values[] = {folder_.c_str(), port.c_str(), "postgres", database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    Status status;
    if (PQstatus(conn) != CONNECTION_OK) {
        status = Error{PQerrorMessage(conn)};
    } else {
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
        PGresult* result = PQexec(conn, sql.c_str());
        auto state = PQresultStatus(result);
        if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) status = Error{PQresultErrorMessage(result)};
        PQclear(result);
    }
    PQfinish(conn);
    return status;
}

Status PgServer::createLoginRole(const std::string& role, const std::string& password) const {
    return superuserSql("CREATE ROLE " + role + " LOGIN PASSWORD " + quoteLiteral(password));
}

Status PgServer::createDatabase(const std::string& name) const {
    return superuserSql("CREATE DATABASE " + name + " OWNER " + user_);
}

}  // namespace xh::test
