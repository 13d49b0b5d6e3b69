#include "core/database/connection.h"

#include "core/database/database_error.h"

#include <malloc.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/memory/bulk_memory.h"

namespace qv::db {

namespace {

// A large value (a projection's cache text runs to tens of megabytes) passes through one buffer of its
// size on its way into or out of a row. Fresh pages fault in one at a time, and on virtual machines a
// fault is dear: such a buffer has its pages brought in at once (see bulk_memory.h).
constexpr int kBulkBytes = 1 << 20;

// Out of line: handed a fresh buffer inline, the compiler takes the call for a read of its bytes.
[[gnu::noinline]] void prepare(void* p, int bytes) {
    if (p != nullptr && bytes >= kBulkBytes) prepareBulkMemory(p, static_cast<std::size_t>(bytes));
}

void* bulkMalloc(int bytes) {
    void* p = std::malloc(static_cast<std::size_t>(bytes));
    prepare(p, bytes);
    return p;
}

void* bulkRealloc(void* p, int bytes) {
    void* q = std::realloc(p, static_cast<std::size_t>(bytes));
    prepare(q, bytes);
    return q;
}

void bulkFree(void* p) {
    std::free(p);
}

int bulkSize(void* p) {
    return p != nullptr ? static_cast<int>(malloc_usable_size(p)) : 0;
}

int bulkRoundup(int bytes) {
    return (bytes + 7) & ~7;
}

int bulkInit(void*) {
    return SQLITE_OK;
}

void bulkShutdown(void*) {}

// Only before SQLite's first use in the process; later it keeps the allocator it has.
void useBulkAllocator() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const sqlite3_mem_methods methods{bulkMalloc,  bulkFree, bulkRealloc,  bulkSize,
                                                 bulkRoundup, bulkInit, bulkShutdown, nullptr};
        sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    });
}

// Whether the text starts with `word` (ASCII, any case) after blanks.
bool startsWithWord(std::string_view sql, std::string_view word) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(sql[i + k])) != word[k]) return false;
    return true;
}

// Whether the text holds `name` (lower case) in any case.
bool mentions(std::string_view sql, std::string_view name) {
    for (std::size_t i = 0; i + name.size() <= sql.size(); ++i) {
        std::size_t k = 0;
        while (k < name.size() && std::tolower(static_cast<unsigned char>(sql[i + k])) == name[k]) ++k;
        if (k == name.size()) return true;
    }
    return false;
}

void classify(Connection::Prepared& p, std::string_view sql) {
    p.insertsAccounts =
        (startsWithWord(sql, "insert") || startsWithWord(sql, "replace")) && mentions(sql, "account_records");
    p.writesMarkers = !startsWithWord(sql, "select") && mentions(sql, "projection_state_records");
    // A rollback to a savepoint brings back marker rows without reporting them.
    p.changesSchema = startsWithWord(sql, "create") || startsWithWord(sql, "drop") || startsWithWord(sql, "alter") ||
                      startsWithWord(sql, "rollback");
}

}  // namespace

Connection::~Connection() {
    close();
}

void Connection::open(const std::string& path) {
    useBulkAllocator();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        const int ext = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw SqliteException(rc, ext, "Cannot open the database file: " + msg);
    }
    sqlite3_extended_result_codes(db, 1);
    // A database replaced while its last transaction finishes may still hold the file for a moment.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_update_hook(
        db,
        [](void* self, int op, const char* database, const char* table, sqlite3_int64 rowid) {
            onRowChange(self, op, database, table, rowid);
        },
        this);
    db_ = db;
    insertedAccounts_ = {};
    markerState.reset();
}

// Called by SQLite for every row a statement writes, triggers' writes included: it must stay cheap and
// must not touch the connection.
void Connection::onRowChange(void* self, int op, const char* database, const char* table, std::int64_t rowid) {
    auto* c = static_cast<Connection*>(self);
    if (std::strcmp(database, "main") != 0) return;
    if (op == SQLITE_INSERT && std::strcmp(table, "account_records") == 0) {
        try {
            c->insertedAccounts_.rowids.push_back(rowid);
        } catch (...) {  // nothing may cross back into SQLite
            c->insertedAccounts_.lost = true;
        }
    } else if (!c->writingAccountMarkers && std::strcmp(table, "projection_state_records") == 0) {
        c->markerState.reset();
    }
}

Connection::InsertedAccounts Connection::takeInsertedAccounts() {
    InsertedAccounts out = std::move(insertedAccounts_);
    insertedAccounts_ = {};
    return out;
}

void Connection::close() {
    for (auto& [sql, p] : cache_) sqlite3_finalize(p.stmt);
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    insertedAccounts_ = {};
    markerState.reset();
}

void Connection::fail(int rc, std::string_view sql) const {
    const int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if (!sql.empty()) msg += " (while running: " + std::string(sql.substr(0, 200)) + ")";
    throw SqliteException(rc & 0xff, ext, msg);
}

Connection::Prepared Connection::prepareUncached(std::string_view sql) {
    if (!db_) throw DatabaseClosedException();
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
    auto names = std::make_shared<std::vector<std::string>>();
    if (stmt)
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    Prepared out{stmt, std::move(names)};
    classify(out, sql);
    return out;
}

Connection::Prepared& Connection::prepare(std::string_view sql) {
    if (!db_) throw DatabaseClosedException();
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    if (cache_.size() >= 256) {  // drop the statements not in use
        for (auto i = cache_.begin(); i != cache_.end();) {
            if (i->second.busy) {
                ++i;
                continue;
            }
            sqlite3_finalize(i->second.stmt);
            i = cache_.erase(i);
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
    if (rc != SQLITE_OK) fail(rc, sql);
    auto names = std::make_shared<std::vector<std::string>>();
    if (stmt) {
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    }
    Prepared out{stmt, std::move(names)};
    classify(out, sql);
    return cache_.emplace(std::string(sql), std::move(out)).first->second;
}

}  // namespace qv::db
