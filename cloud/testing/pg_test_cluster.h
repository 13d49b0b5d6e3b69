#pragma once

// A throwaway PostgreSQL cluster for the service's tests, on a socket in a temporary directory, or the server
// QV_TEST_POSTGRES names. Without either (no initdb on the machine) the tests that need one are skipped.
#include "cloud_crypto.h"
#include "cloud_text.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

namespace qv::cloud::testing {

class PgTestCluster {
public:
    PgTestCluster() {
        if (const char* given = std::getenv("QV_TEST_POSTGRES")) {
            conninfo_ = given;
            return;
        }
        const auto found = serverBin();
        if (!found) return;
        const std::string bin = *found;
        // The server refuses to run as root; then it runs as the postgres account.
        std::string as;
        if (geteuid() == 0) {
            if (std::system("id postgres >/dev/null 2>&1") != 0) return;
            as = "runuser -u postgres -- ";
        }
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("qv-pg-" + intText(rd()));
        std::filesystem::create_directories(dir_);
        if (!as.empty() && std::system(("chown postgres " + dir_.string()).c_str()) != 0) return;
        const std::string port = intText(40000 + rd() % 20000);
        const std::string data = (dir_ / "data").string();
        const std::string init = as + bin + "initdb -D " + data + " -U qv --auth=trust -E UTF8 >/dev/null 2>&1";
        const std::string start = as + bin + "pg_ctl -D " + data + " -o \"-k " + dir_.string() +
                                  " -c listen_addresses='' -p " + port + " -c fsync=off -c max_connections=300\" -w -l " +
                                  (dir_ / "log").string() + " start >/dev/null 2>&1";
        if (std::system(init.c_str()) != 0 || std::system(start.c_str()) != 0) return;
        stop_ = as + bin + "pg_ctl -D " + data + " -m immediate stop >/dev/null 2>&1";
        conninfo_ = "host=" + dir_.string() + " port=" + port + " user=qv dbname=postgres";
    }
    ~PgTestCluster() {
        stop();
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PgTestCluster(const PgTestCluster&) = delete;
    PgTestCluster& operator=(const PgTestCluster&) = delete;

    const std::string& conninfo() const { return conninfo_; }
    // Stops the server at once, as a crash or an outage would; false when it was not started here.
    bool stop() {
        if (stop_.empty()) return false;
        [[maybe_unused]] int rc = std::system(stop_.c_str());
        stop_.clear();
        return true;
    }

    // A database of its own on this server, so that tests do not see each other's rows; empty when none.
    std::string freshDatabase() const {
        if (conninfo_.empty()) return {};
        const std::string name = "qv_" + sha256Hex(randomToken(8)).substr(0, 12);
        PGconn* conn = PQconnectdb(conninfo_.c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        PQfinish(conn);
        return ok ? conninfo_ + " dbname=" + name : std::string();
    }

private:
    // initdb and pg_ctl on the PATH, or where Debian's package puts them.
    static std::optional<std::string> serverBin() {
        if (std::system("command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1") == 0) return "";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const auto bin = entry.path() / "bin";
            if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl")) return bin.string() + "/";
        }
        return std::nullopt;
    }

    std::filesystem::path dir_;
    std::string stop_;
    std::string conninfo_;
};

}  // namespace qv::cloud::testing
