#include "core/database/connection.h"

#include "core/database/database_error.h"
#include "core/database/write_gathering_vfs.h"
#include "core/text/ascii.h"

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
    while (i < sql.size() && isAsciiSpace(sql[i])) ++i;
    if (sql.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (asciiLower(sql[i + k]) != word[k]) return false;
    return true;
}

// Whether the text holds `name` (lower case) in any case.
bool mentions(std::string_view sql, std::string_view name) {
    for (std::size_t i = 0; i + name.size() <= sql.size(); ++i) {
        std::size_t k = 0;
        while (k < name.size() && asciiLower(sql[i + k]) == name[k]) ++k;
        if (k == name.size()) return true;
    }
    return false;
}

bool isIdentifierChar(char c) {
    return isAsciiAlnum(c) || c == '_';
}

// Whether `word` (lower case) stands in the text as a whole identifier, in any case.
bool mentionsWord(std::string_view sql, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= sql.size(); ++i) {
        if (i > 0 && isIdentifierChar(sql[i - 1])) continue;
        std::size_t k = 0;
        while (k < word.size() && asciiLower(sql[i + k]) == word[k]) ++k;
        if (k == word.size() && (i + k == sql.size() || !isIdentifierChar(sql[i + k]))) return true;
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
    // What the update hook does not see: rows that REPLACE removes, a DELETE without WHERE (cleared at
    // once), rows given a new rowid; and after a schema change, a rollback to a savepoint or a VACUUM
    // (which may renumber rows), any table.
    p.hidesAnyRowChanges = p.changesSchema || startsWithWord(sql, "vacuum");
    const bool with = startsWithWord(sql, "with");
    const bool newRowid = mentionsWord(sql, "rowid") || mentionsWord(sql, "oid") || mentionsWord(sql, "_rowid_");
    p.hidesNamedRowChanges =
        !startsWithWord(sql, "select") &&
        (mentions(sql, "replace") || ((startsWithWord(sql, "delete") || with) && !mentions(sql, "where")) ||
         ((startsWithWord(sql, "update") || with) && newRowid));
}

}  // namespace

Connection::~Connection() {
    close();
}

void Connection::open(const std::string& path, bool readOnly) {
    useBulkAllocator();
    installWriteGatheringVfs();
    sqlite3* db = nullptr;
    const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr);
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
    // A rolled-back write is not reported either.
    sqlite3_rollback_hook(
        db, [](void* self) { static_cast<Connection*>(self)->forgetRowChanges(); }, this);
    db_ = db;
    insertedAccounts_ = {};
    markerState.reset();
    forgetRowChanges();
}

// Called by SQLite for every row a statement writes, triggers' writes included: it must stay cheap and
// must not touch the connection.
void Connection::onRowChange(void* self, int op, const char* database, const char* table, std::int64_t rowid) {
    auto* c = static_cast<Connection*>(self);
    if (std::strcmp(database, "main") != 0) return;
    if (!c->rowLogs_.empty()) c->logRowChange(table, rowid);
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

void Connection::logRowChange(const char* table, std::int64_t rowid) noexcept {
    // Past this many a reader reads the whole table anyway.
    constexpr std::size_t kMaxLoggedRows = 1 << 16;
    for (const auto& log : rowLogs_) {
        if (!log->complete || log->released.load(std::memory_order_relaxed) || log->table != table) continue;
        if (log->rowids.size() < kMaxLoggedRows) {
            try {
                log->rowids.push_back(rowid);
                continue;
            } catch (...) {  // nothing may cross back into SQLite
            }
        }
        log->complete = false;
        std::vector<std::int64_t>().swap(log->rowids);
    }
}

std::shared_ptr<Connection::RowChangeLog> Connection::trackRowChanges(std::string table) {
    std::erase_if(rowLogs_, [](const auto& log) { return log->released.load(); });
    return rowLogs_.emplace_back(std::make_shared<RowChangeLog>(std::move(table)));
}

void Connection::forgetRowChanges(std::string_view sql) {
    for (const auto& log : rowLogs_) {
        if (!sql.empty() && !mentions(sql, log->table)) continue;
        log->complete = false;
        log->rowids.clear();
    }
}

Connection::InsertedAccounts Connection::takeInsertedAccounts() {
    InsertedAccounts out = std::move(insertedAccounts_);
    insertedAccounts_ = {};
    return out;
}

void Connection::recycleInsertedAccounts(InsertedAccounts&& taken) {
    if (!insertedAccounts_.empty() || insertedAccounts_.rowids.capacity() >= taken.rowids.capacity()) return;
    taken.rowids.clear();
    insertedAccounts_.rowids = std::move(taken.rowids);
}

void Connection::close() {
    for (auto& [sql, p] : cache_) sqlite3_finalize(p.stmt);
    cache_.clear();
    ++statementGeneration_;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    insertedAccounts_ = {};
    markerState.reset();
    forgetRowChanges();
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
        ++statementGeneration_;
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
