#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::cloud {

// One prepared statement of the service's SQLite files. Every failure throws std::runtime_error with
// "<what>: " and SQLite's message, `what` naming the file's role ("cloud store", "mail index"); a file that stayed
// busy beyond the timeout throws StoreUnavailable.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql, const char* what);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, const std::string& value);
    SqliteStatement& bind(int index, const char* value) { return bind(index, std::string(value)); }
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    SqliteStatement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    template <typename T>
    SqliteStatement& bind(int index, const std::optional<T>& value) {
        if (value) return bind(index, *value);
        return bindNull(index);
    }
    SqliteStatement& bindNull(int index);
    SqliteStatement& bindBlob(int index, const std::string& bytes);

    // True while a row is available.
    bool step();
    void run() {
        while (step()) {
        }
    }
    void reset();

    std::string text(int col) const;
    std::optional<std::string> optText(int col) const;
    std::int64_t integer(int col) const;
    std::optional<std::int64_t> optInteger(int col) const;
    std::string blob(int col) const;
    std::size_t bytes(int col) const;

private:
    void check(int rc);
    [[noreturn]] void fail();

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    const char* what_;
};

// Opens or creates the file, with a busy timeout (5 s unless given); throws "<failure>: " and SQLite's message
// when it cannot.
sqlite3* openSqlite(const std::string& path, const std::string& failure, int busyTimeoutMs = 5000);
// Runs the statements of `sql`; throws "<what>: " and SQLite's message on failure (StoreUnavailable when the file
// stayed busy beyond the timeout).
void execSqlite(sqlite3* db, const char* sql, const char* what);
void rollbackSqlite(sqlite3* db);

// Runs `work` between BEGIN IMMEDIATE and COMMIT; rolls back and rethrows when anything fails.
template <typename F>
auto sqliteTransaction(sqlite3* db, const char* what, F&& work) {
    execSqlite(db, "BEGIN IMMEDIATE", what);
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            execSqlite(db, "COMMIT", what);
        } else {
            auto result = work();
            execSqlite(db, "COMMIT", what);
            return result;
        }
    } catch (...) {
        rollbackSqlite(db);
        throw;
    }
}

}  // namespace qv::cloud
