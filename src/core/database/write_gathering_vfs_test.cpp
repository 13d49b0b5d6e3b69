#include "core/database/write_gathering_vfs.h"

#include "core/database/connection.h"
#include "core/text/number_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv::db {
namespace {

// Over a real file, through Connection (which installs the layer), with a page cache so small that the
// transaction spills: the journal is synced and pages of the database file are written before the commit.
class WriteGatheringVfsTest : public ::testing::Test {
protected:
    enum class End { commit, rollback, crash };
    struct Case {
        const char* name;
        End end;
        bool syncAside;  // another thread syncs the database file all through the transaction
    };

    static constexpr int kOldRows = 3000;
    static constexpr int kNewRows = 6000;

    static void exec(Connection& c, const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(c.handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " (" + sql + ")");
        }
    }

    static void openOn(Connection& c, const std::string& file, const std::optional<std::string>& key) {
        c.open(file);
        if (key) exec(c, "PRAGMA key = \"x'" + *key + "'\"");
        exec(c, "PRAGMA cache_size = 20");
    }

    static std::string value(int k, const std::string& generation) {
        return generation + "-" + intText(k) + std::string(1500, static_cast<char>('a' + k % 26));
    }

    // What the table should hold: rows 1..n, each of the generation.
    static std::string expected(int n, const std::string& generation) {
        std::string out;
        for (int k = 1; k <= n; ++k) out += intText(k) + "=" + value(k, generation) + ";";
        return out;
    }

    static std::string content(Connection& c) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(c.handle(), "SELECT k, v FROM t ORDER BY k", -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(c.handle()));
        std::string out;
        int rc = SQLITE_OK;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            out += intText(sqlite3_column_int64(stmt, 0)) + "=" +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)) + ";";
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(c.handle()));
        return out;
    }

    static std::string integrity(Connection& c) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(c.handle(), "PRAGMA integrity_check", -1, &stmt, nullptr);
        std::string out = sqlite3_step(stmt) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))
                                                           : sqlite3_errmsg(c.handle());
        sqlite3_finalize(stmt);
        return out;
    }

    static std::string bytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void runCase(const Case& c, const std::optional<std::string>& key) {
        const std::string name = std::string(c.name) + (key ? "-encrypted" : "-plain");
        const std::string file = dir.file(name + ".sqlite");
        Connection conn;
        openOn(conn, file, key);
        exec(conn, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
        exec(conn, "BEGIN");
        for (int k = 1; k <= kOldRows; ++k) exec(conn, "INSERT INTO t VALUES (" + intText(k) + ", '" + value(k, "old") + "')");
        exec(conn, "COMMIT");
        const std::string before = bytes(file);

        std::atomic<bool> stop{false};
        std::thread aside;
        if (c.syncAside) {
            sqlite3_file* f = nullptr;
            ASSERT_EQ(sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &f), SQLITE_OK);
            aside = std::thread([f, &stop] {
                while (!stop.load()) f->pMethods->xSync(f, SQLITE_SYNC_NORMAL);
            });
        }
        exec(conn, "BEGIN");
        exec(conn, "UPDATE t SET v = 'new' || substr(v, 4)");
        for (int k = kOldRows + 1; k <= kNewRows; ++k)
            exec(conn, "INSERT INTO t VALUES (" + intText(k) + ", '" + value(k, "new") + "')");
        stop.store(true);
        if (aside.joinable()) aside.join();
        // Its own writes, spilled or held, are what the transaction reads.
        EXPECT_EQ(content(conn), expected(kNewRows, "new"));

        const std::string crashed = dir.file(name + "-copy.sqlite");
        if (c.end == End::crash) {
            // What a killed process leaves: the files as the system has them.
            std::filesystem::copy_file(file + "-journal", crashed + "-journal");
            std::filesystem::copy_file(file, crashed);
            ASSERT_NE(bytes(crashed), before) << "the transaction wrote nothing into the database file";
        }
        exec(conn, c.end == End::commit ? "COMMIT" : "ROLLBACK");
        conn.close();

        const bool committed = c.end == End::commit;
        Connection again;
        openOn(again, c.end == End::crash ? crashed : file, key);
        EXPECT_EQ(integrity(again), "ok");
        EXPECT_EQ(content(again), committed ? expected(kNewRows, "new") : expected(kOldRows, "old"));
        if (c.end == End::crash) {
            EXPECT_FALSE(std::filesystem::exists(crashed + "-journal"));
        }
    }

    qv::testing::TempDir dir;
};

// A commit stores every write, a rollback none; a crash after the journal's sync and the first pages written
// leaves a journal that restores the old content when the file is opened again. Plain and encrypted, with
// and without syncs of the database file from another thread.
TEST_F(WriteGatheringVfsTest, TransactionsStayAllOrNothing) {
    const Case cases[] = {
        {"commit", End::commit, false},        {"commit-synced-aside", End::commit, true},
        {"rollback", End::rollback, false},    {"crash", End::crash, false},
        {"crash-synced-aside", End::crash, true},
    };
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(),
          std::optional<std::string>("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (key ? " encrypted" : " plain"));
            runCase(c, key);
        }
    }
}

// Each journal gets a descriptor of the layer's own, closed after the journal is deleted, or when a journal
// that is kept is opened again or its database closes: many transactions leave none open, in any journal mode.
TEST_F(WriteGatheringVfsTest, JournalsLeaveNoDescriptorsOpen) {
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    // Those of deleted journals are closed on a thread of their own.
    const auto settled = [&](std::ptrdiff_t most) {
        auto now = openDescriptors();
        for (int i = 0; i < 200 && now > most; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = openDescriptors();
        }
        return now;
    };
    for (const char* mode : {"DELETE", "TRUNCATE", "PERSIST"}) {
        SCOPED_TRACE(mode);
        const auto before = openDescriptors();
        {
            Connection conn;
            openOn(conn, dir.file(std::string(mode) + ".sqlite"), std::nullopt);
            exec(conn, std::string("PRAGMA journal_mode = ") + mode);
            exec(conn, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
            for (int k = 1; k <= 40; ++k) exec(conn, "INSERT INTO t VALUES (" + intText(k) + ", '" + value(k, "old") + "')");
            EXPECT_EQ(content(conn), expected(40, "old"));
            // The database's own, and the one of a journal that is kept.
            EXPECT_LE(settled(before + 2), before + 2);
        }
        EXPECT_EQ(settled(before), before);
    }
}

}  // namespace
}  // namespace qv::db
