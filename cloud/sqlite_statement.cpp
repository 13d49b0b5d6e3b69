/*
 * Turns SQLite's C calls into ones that report failure by exception. A statement is prepared on
 * construction, gets its parameters through the bind calls, advances with step and is read column
 * by column while step returns true; reset readies it for another run. Parameter indexes count
 * from 1, column indexes from 0.
 */
#include "sqlite_statement.h"

#include "cloud_store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace qv::cloud {
namespace {

// Busy beyond the timeout: another writer holds the file; the caller may try again later.
[[noreturn]] void throwSqlite(int rc, const std::string& message) {
    // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xff gives 5, SQLITE_BUSY.
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw StoreUnavailable(message);
    throw std::runtime_error(message);
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql, const char* what) : db_(db), what_(what) {
    // The destructor does not run when this throws, but a failed prepare leaves no statement to
    // finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's string may be a
    // temporary.
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const std::string& bytes) {
    check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    // A reset alone keeps the old bindings; clearing them makes a parameter that is not bound
    // again NULL instead of the previous run's value.
    sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::text(int col) const {
    // The text must be fetched before its length, because the fetch may convert the value and
    // change its byte count. NULL becomes an empty string; optText tells the two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::optional<std::string> SqliteStatement::optText(int col) const {
    // The type is asked first, as it is undefined once a read has converted the value.
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
}

std::int64_t SqliteStatement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<std::int64_t> SqliteStatement::optInteger(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return integer(col);
}

std::string SqliteStatement::blob(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    // SQLite returns a null pointer for a zero-length blob too, so an empty blob and NULL both
    // give an empty string.
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::size_t SqliteStatement::bytes(int col) const { return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)); }

void SqliteStatement::check(int rc) {
    if (rc != SQLITE_OK) fail();
}

// Code and message come from the connection, which remembers just its latest call, so this must
// run straight after the failing one.
void SqliteStatement::fail() { throwSqlite(sqlite3_extended_errcode(db_), std::string(what_) + ": " + sqlite3_errmsg(db_)); }

sqlite3* openSqlite(const std::string& path, const std::string& failure, int busyTimeoutMs) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle that holds the message; it is copied before
        // the close frees it.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error(failure + ": " + message);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

void execSqlite(sqlite3* db, const char* sql, const char* what) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throwSqlite(rc, std::string(what) + ": " + message);
    }
}

// The result is ignored because SQLite may have rolled back by itself already, and the caller is
// about to rethrow the first error.
void rollbackSqlite(sqlite3* db) { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

}  // namespace qv::cloud
