/*
 * Runs SQL on one SQLite connection and builds the row writes of described tables on top of that.
 * A row write first finds or builds its SQL text and column check, then goes through run, which
 * picks a prepared statement, binds the values and steps it. Each table write adds an entry to
 * pending_ once its statement has succeeded, and a transaction that fails cuts that list back to
 * its length at the start. Transactions nest by joining the outermost one: txDepth_ counts the
 * levels, and partFailed_ makes the whole fail when an inner part did. Memos, kept bound values
 * and statement hints spare repeated writes the work of building text, looking up statements and
 * binding again.
 */
#include "core/database/executor.h"

#include "core/database/connection.h"
#include "core/database/database_error.h"
#include "core/database/projection_triggers.h"
#include "core/database/statement_row.h"
#include "core/memory/bulk_memory.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qv::db {

namespace {

// True when the text after the first statement holds more than blanks and semicolons.
bool hasMoreStatements(const char* tail, const char* end) {
    // A null tail ends the loop at once and counts as nothing more. From the semicolon on, "; ;"
    // gives false and "; SELECT 2" gives true; the text of a comment counts as more, too.
    for (const char* p = tail; p && p < end; ++p)
        if (!isAsciiSpace(*p) && *p != ';') return true;
    return false;
}

// Describes a value cheaply enough to compare with what a parameter already holds. Text and blobs
// are described by address and length, not by content. That is enough because they are bound with
// SQLITE_STATIC: SQLite reads the buffer when it steps, so new bytes at the same address and
// length are seen without binding again.
PreparedStatement::Binding bindingOf(const BoundValue& v) {
    PreparedStatement::Binding b;
    b.type = static_cast<std::uint8_t>(v.type);
    switch (v.type) {
    case BoundValue::Type::Null:
        break;
    case BoundValue::Type::Int:
        b.bits = v.integer;
        break;
    case BoundValue::Type::Real:
        // The bit pattern is kept, not the number, so 0.0 and -0.0 give different bits and a NaN
        // gives the same bits as itself.
        std::memcpy(&b.bits, &v.real, sizeof b.bits);
        break;
    default:
        b.data = v.bytes.data();
        b.size = v.bytes.size();
        break;
    }
    return b;
}

// `last` is what this statement's parameters hold from the previous write bound in place, or null for a
// statement of its own; a parameter that would get the same again keeps it.
void bindBound(sqlite3_stmt* stmt, const BoundValues& bound, Connection& c, std::string_view sql,
               std::vector<PreparedStatement::Binding>* last) {
    // A different count means the list says nothing about these parameters. With 2 entries and 3
    // values, all three entries become empty ones. An empty Binding must therefore equal no real
    // value's Binding, or that parameter would be skipped and left unbound.
    if (last && last->size() != bound.values.size()) last->assign(bound.values.size(), {});
    int i = 0;
    for (const BoundValue& v : bound.values) {
        ++i;
        PreparedStatement::Binding* held = nullptr;
        PreparedStatement::Binding now;
        if (last) {
            // SQLite numbers parameters from 1, the list from 0.
            held = &(*last)[static_cast<std::size_t>(i - 1)];
            now = bindingOf(v);
            if (*held == now) continue;
            *held = {};  // unknown until the new binding took
        }
        int rc;
        switch (v.type) {
        case BoundValue::Type::Null:
            rc = sqlite3_bind_null(stmt, i);
            break;
        case BoundValue::Type::Int:
            rc = sqlite3_bind_int64(stmt, i, v.integer);
            break;
        case BoundValue::Type::Real:
            rc = sqlite3_bind_double(stmt, i, v.real);
            break;
        case BoundValue::Type::Text:
            // SQLITE_STATIC makes no copy, so the bytes must stay alive and in place until the
            // statement has been stepped, and for as long as a later call may skip binding this
            // parameter again.
            rc = sqlite3_bind_text(stmt, i, v.bytes.data(), int(v.bytes.size()), SQLITE_STATIC);
            break;
        default:
            rc = sqlite3_bind_blob(stmt, i, v.bytes.data(), int(v.bytes.size()), SQLITE_STATIC);
            break;
        }
        if (rc != SQLITE_OK) c.fail(rc, sql);
        // Recorded only after success. If the binding failed, the entry stays empty and the next
        // use binds the parameter anew.
        if (held) *held = now;
    }
}

// `last` as for bindBound: binding any other way leaves it unknown.
template <class Binds>
void bindAll(sqlite3_stmt* stmt, const Binds& args, Connection& c, std::string_view sql,
             std::vector<PreparedStatement::Binding>* last = nullptr) {
    // SQLite treats an unbound parameter as NULL, or as its earlier value in a reused statement,
    // so too few values would go unnoticed without this check.
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != static_cast<int>(args.size()))
        throw DatabaseException("The statement takes " + intText(expected) + " values but was given " +
                                intText(args.size()));
    if (args.bound) {
        bindBound(stmt, *args.bound, c, sql, last);
        return;
    }
    // An empty list differs in size from the next set of bound values, which makes bindBound bind
    // them all again.
    if (last) last->clear();
    for (int i = 0; i < expected; ++i) {
        const SqlValue& v = args.at(static_cast<std::size_t>(i));
        int rc;
        if (v.isNull())
            rc = sqlite3_bind_null(stmt, i + 1);
        else if (v.isInt())
            rc = sqlite3_bind_int64(stmt, i + 1, v.toInt());
        else if (v.isReal())
            rc = sqlite3_bind_double(stmt, i + 1, v.toReal());
        else if (v.isText())
            rc = sqlite3_bind_text(stmt, i + 1, v.text().data(), int(v.text().size()), SQLITE_STATIC);
        else
            rc = sqlite3_bind_blob(stmt, i + 1, v.blob().data(), int(v.blob().size()), SQLITE_STATIC);
        if (rc != SQLITE_OK) c.fail(rc, sql);
    }
}

// Steps a prepared statement to its end; resets it whatever happens. The bindings stay: every use binds
// every parameter before it steps (bindAll), so clearing them would only cost a bulk write per row.
template <class Sink>
void stepAll(sqlite3_stmt* stmt, const std::shared_ptr<const std::vector<std::string>>& names, Connection& c,
             std::string_view sql, const Sink& onRow) {
    // A statement that is not reset keeps its read lock and refuses new bindings. The destructor
    // does it, so an exception from the row sink is covered as well.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() { sqlite3_reset(s); }
    } reset{stmt};
    const StatementRow row(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) c.fail(rc, sql);
        // An in-place sink reads the columns straight from the statement, while a values sink gets
        // a ResultRow built for it. With neither, the rows are stepped over, so a statement that
        // returns rows still runs to its end.
        if (onRow.inPlace) {
            (*onRow.inPlace)(row);
        } else if (onRow.values) {
            std::vector<SqlValue> values;
            values.reserve(static_cast<std::size_t>(row.size()));
            for (int i = 0; i < row.size(); ++i) values.push_back(row.value(i));
            (*onRow.values)(ResultRow(names, std::move(values)));
        }
    }
}

}  // namespace

// Runs one statement or a whole script. The statement comes from the hint if that is still valid,
// else from the connection's cache; text with more after its first semicolon is run as a script.
// Afterwards, if account rows were inserted, their markers are written and the change count and
// last rowid are put back to what the caller's own statement left. A hint must be used with one
// text only, since its statement is taken without comparing the text.
void Executor::run(std::string_view sql, Binds args, RowSink onRow, StatementHint* hint) {
    sqlite3* db = conn_.handle();
    if (!db) throw DatabaseClosedException();
    // A recorded count stands in for SQLite's own in changes(), so each new statement drops it.
    // Marker statements leave it alone, since they run on behalf of an earlier one.
    if (!conn_.writingAccountMarkers) conn_.changesOfLastStatement.reset();
    bool wrapped = false;
    const auto statements = [&] {
        // A statement the hint still holds was prepared from this text, so the text is no script.
        PreparedStatement* found = nullptr;
        // The hint holds a bare pointer, which counts only while the connection's statement
        // generation is the one it was stored with.
        if (hint && hint->prepared && hint->generation == conn_.statementGeneration()) found = hint->prepared;
        // A script of several statements (schema scripts) runs statement by statement, uncached, unbound.
        const char* tail = nullptr;
        sqlite3_stmt* probe = nullptr;
        // Detect scripts cheaply: only statements containing ';' before their end can hold more.
        const auto semi = found ? std::string_view::npos : sql.find(';');
        if (semi != std::string_view::npos && hasMoreStatements(sql.data() + semi, sql.data() + sql.size())) {
            const char* p = sql.data();
            const char* end = sql.data() + sql.size();
            if (args.size()) throw DatabaseException("Values cannot be bound to a script of several statements");
            // What a statement hides is known from flags on a cached one. Script statements are
            // not cached, so the script is treated as the widest case.
            conn_.forgetRowChanges();
            while (p < end && hasMoreStatements(p, end)) {
                conn_.markerState.reset();  // any of them may write marker rows or triggers
                // SQLite compiles only the first statement and sets tail to where the next begins,
                // which is how p moves through the script. Outside a transaction each statement
                // commits by itself, so a failure in the third leaves the first two stored.
                const int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &probe, &tail);
                if (rc != SQLITE_OK) conn_.fail(rc, std::string_view(p, end - p));
                // SQLite gives no statement when only blanks or comments are left.
                if (!probe) break;
                struct Fin {
                    sqlite3_stmt* s;
                    ~Fin() { sqlite3_finalize(s); }
                } fin{probe};
                for (;;) {
                    // Rows that a script's statements return are dropped; the sink is not called
                    // for them.
                    const int s = sqlite3_step(probe);
                    if (s == SQLITE_DONE) break;
                    if (s != SQLITE_ROW) conn_.fail(s, std::string_view(p, tail - p));
                }
                // Done after each statement, so that the following ones in the script already find
                // the markers.
                if (conn_.hasInsertedAccounts()) markInsertedAccounts(*this, conn_);
                p = tail;
            }
            return;
        }
        if (!found) {
            found = &conn_.prepare(sql);
            // The generation is read after prepare has returned, so a change made by prepare
            // itself is already included.
            if (hint) *hint = {found, conn_.statementGeneration()};
        }
        auto& cached = *found;
        if (!cached.stmt) return;  // blank or comment only
        if (cached.hidesAnyRowChanges)
            conn_.forgetRowChanges();
        else if (cached.hidesNamedRowChanges)
            conn_.forgetRowChanges(sql);
        // The inner run sees txDepth_ 1 and so takes the ordinary path, markers included. That is
        // why the outer call, with wrapped set, has nothing left to mark.
        if (txDepth_ == 0 && cached.insertsAccounts) {
            // In a transaction of its own, so that the accounts and their markers are stored together.
            wrapped = true;
            std::optional<std::int64_t> changes;
            transaction([&] {
                run(sql, args, onRow);
                changes = conn_.changesOfLastStatement;
            });
            // COMMIT goes through run too and clears the recorded count there, so it is saved
            // inside the transaction and put back after it.
            conn_.changesOfLastStatement = changes;  // the COMMIT does not count
            return;
        }
        if (cached.changesSchema || (cached.writesMarkers && !conn_.writingAccountMarkers)) conn_.markerState.reset();
        // Binding or resetting the cached statement here would break the outer loop that is still
        // stepping it. The inner use gets a statement of its own, finalized on the way out, and
        // leaves the cached bindings untouched.
        if (cached.busy) {  // the same SQL again from inside a row callback
            auto own = conn_.prepareUncached(sql);
            struct Fin {
                sqlite3_stmt* s;
                ~Fin() { sqlite3_finalize(s); }
            } fin{own.stmt};
            bindAll(own.stmt, args, conn_, sql);
            stepAll(own.stmt, own.names, conn_, sql, onRow);
            return;
        }
        // Cleared by the destructor, so a statement that failed, or whose row sink threw, can be
        // used again.
        struct Busy {
            bool& b;
            ~Busy() { b = false; }
        } busy{cached.busy = true};
        bindAll(cached.stmt, args, conn_, sql, &cached.bindings);
        stepAll(cached.stmt, cached.names, conn_, sql, onRow);
    };
    try {
        statements();
    } catch (...) {
        conn_.dropInsertedAccounts();  // the failed statement's rows are gone again
        throw;
    }
    if (wrapped || !conn_.hasInsertedAccounts()) return;
    if (insertedAccountsNeedNoMarkers(*this, conn_)) {  // no statement runs, so the caller's figures stand
        conn_.forgetInsertedAccounts();
        return;
    }
    // The markers' statements leave what the caller sees of its own as it was, as a trigger's would.
    const std::int64_t changes = sqlite3_changes64(db);
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
    try {
        markInsertedAccounts(*this, conn_);
    } catch (...) {
        // Inside a transaction this holds even if the caller catches the exception: the outermost
        // level then refuses to commit.
        if (txDepth_ > 0) partFailed_ = true;  // the accounts are not stored without their markers
        throw;
    }
    sqlite3_set_last_insert_rowid(db, rowid);
    // SQLite lets the last rowid be set but not the change count, so the count is kept on the
    // connection, where changes() looks first.
    conn_.changesOfLastStatement = changes;
}

// The updates are noted only after run has returned, so a failed statement notifies nobody. They
// are appended as given, without the merging that markUpdated does.
void Executor::execute(std::string_view sql, const SqlArgs& args, std::initializer_list<TableUpdate> updates) {
    run(sql, args, nullptr);
    for (const auto& u : updates) pending_.push_back(u);
}

// Holds the whole result in memory; the forEach methods hand over one row at a time instead.
std::vector<ResultRow> Executor::select(std::string_view sql, const SqlArgs& args) {
    std::vector<ResultRow> rows;
    const std::function<void(const ResultRow&)> collect = [&](const ResultRow& r) { rows.push_back(r); };
    run(sql, args, &collect);
    return rows;
}

// Reads a value through SQLite's blob interface rather than a SELECT. Any failure to open gives
// nullopt: no such row or column, or a value that is neither text nor blob, such as NULL. An empty
// value gives an empty string, and a failed read after opening is reported as an error.
std::optional<std::string> Executor::readLargeValue(const std::string& table, const std::string& column,
                                                    std::int64_t rowid) {
    sqlite3* db = conn_.handle();
    if (!db) throw DatabaseClosedException();
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", table.c_str(), column.c_str(), rowid, 0, &blob) != SQLITE_OK) {
        // Closing a null handle does nothing, so this fits whether or not SQLite set one.
        sqlite3_blob_close(blob);
        return std::nullopt;
    }
    struct Close {
        sqlite3_blob* b;
        ~Close() { sqlite3_blob_close(b); }
    } close{blob};
    const int size = sqlite3_blob_bytes(blob);
    std::string out;
    // The order matters: reserve gets the memory, prepareBulkMemory is given it, and only then
    // does resize write its zeros there. The reservation also keeps resize from moving the string
    // to other memory.
    out.reserve(static_cast<std::size_t>(size));
    prepareBulkMemory(out.data(), out.capacity());
    out.resize(static_cast<std::size_t>(size));
    if (size > 0) {
        const int rc = sqlite3_blob_read(blob, out.data(), size, 0);
        if (rc != SQLITE_OK) conn_.fail(rc, "read of " + table + "." + column);
    }
    return out;
}

// No row gives nullopt, while a row whose first column is NULL gives a value that is null. The
// whole result is read before the first row is taken, so the SQL should limit its rows.
std::optional<SqlValue> Executor::selectValue(std::string_view sql, const SqlArgs& args) {
    auto rows = select(sql, args);
    if (rows.empty() || rows.front().size() == 0) return std::nullopt;
    return rows.front().at(0);
}

// The recorded count goes first: after an account insert SQLite's own figure may belong to a
// marker statement or the COMMIT.
std::int64_t Executor::changes() const {
    if (conn_.changesOfLastStatement) return *conn_.changesOfLastStatement;
    return sqlite3_changes64(conn_.handle());
}
std::int64_t Executor::lastInsertRowid() const {
    return sqlite3_last_insert_rowid(conn_.handle());
}

// Writes to a, a, b and a, starting from an empty list, leave three entries: a, b, a. Only the
// last entry is compared.
void Executor::markUpdated(std::string_view table, UpdateKind kind) {
    // A bulk write names one table per row: keep one entry per run of equal ones. A rollback to a mark
    // keeps the entries before it, so a skipped repeat is still covered.
    if (!pending_.empty() && pending_.back().kind == kind && pending_.back().table == table) return;
    pending_.push_back({std::string(table), kind});
}

// An empty function turns tracing off. SQLite keeps the bare pointer to this executor, so it must
// stay at its address while tracing is on. A connection has one trace callback, and a later call
// replaces it.
void Executor::observeStatements(std::function<void(std::string_view sql)> fn) {
    observer_ = std::move(fn);
    sqlite3* db = conn_.handle();
    if (!db) throw DatabaseClosedException();
    if (!observer_) {
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        return;
    }
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void* x) -> int {
            const char* sql = static_cast<const char*>(x);
            if (!sql || std::string_view(sql).starts_with("--")) return 0;  // a trigger's own statements
            try {                                                           // nothing may cross back into SQLite
                static_cast<Executor*>(self)->observer_(sql);
            } catch (...) {
            }
            return 0;
        },
        this);
}

// The outermost call does BEGIN and COMMIT; inner calls only count the depth and run their
// function, without savepoints. An inner part therefore cannot be undone alone: its failure fails
// the whole.
void Executor::transaction(const std::function<void()>& fn) {
    if (txDepth_ > 0) {  // join the running transaction
        ++txDepth_;
        try {
            fn();
        } catch (...) {
            --txDepth_;
            partFailed_ = true;  // even if the caller catches this, the whole transaction fails
            throw;
        }
        --txDepth_;
        return;
    }
    const auto mark = pending_.size();
    // What the marker rows say is known only inside one transaction (see markInsertedAccounts).
    conn_.markerState.reset();
    // Run before txDepth_ is raised, so a BEGIN that fails leaves no transaction recorded.
    run("BEGIN", Binds{}, nullptr);
    txDepth_ = 1;
    partFailed_ = false;
    try {
        fn();
        // Reached when fn caught an inner failure and returned normally; the throw leads to the
        // rollback below.
        if (partFailed_) throw DatabaseException("A part of the transaction failed, so none of it was stored");
        // Still inside the try block with txDepth_ at 1, so a COMMIT that fails, for instance
        // because the file is locked, is rolled back like any other failure.
        run("COMMIT", Binds{}, nullptr);
        txDepth_ = 0;
        conn_.markerState.reset();
    } catch (...) {
        txDepth_ = 0;
        partFailed_ = false;
        conn_.markerState.reset();
        // Some errors make SQLite roll back by itself, and another ROLLBACK would then be an
        // error; autocommit mode tells whether a transaction is still open. The plain sqlite3_exec
        // ignores its result, so the first exception is the one that reaches the caller.
        if (conn_.handle() && !sqlite3_get_autocommit(conn_.handle()))
            sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        pending_.resize(mark);  // a rollback notifies nobody
        throw;
    }
}

namespace {

// Keeps the order of the given values, which is also the order they are bound in.
std::string columnList(const TableInfo& t, const ColumnValues& v) {
    std::string s;
    for (const auto& cv : v) {
        if (!s.empty()) s += ", ";
        s += quoteIdent(t.columns()[cv.column].name);
    }
    return s;
}

// For 3 this gives "?, ?, ?". severalRowsSql searches for this exact form, so the spacing must
// stay the same in both uses.
std::string placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

std::string buildInsertSql(const TableInfo& t, const ColumnValues& v, InsertMode mode) {
    std::string s = mode == InsertMode::InsertOrReplace  ? "INSERT OR REPLACE INTO "
                    : mode == InsertMode::InsertOrIgnore ? "INSERT OR IGNORE INTO "
                                                         : "INSERT INTO ";
    s += t.name();
    // SQLite has no insert with an empty column list. This form has no group of placeholders, so
    // it cannot be widened to several rows.
    if (v.empty()) return s + " DEFAULT VALUES";
    return s + " (" + columnList(t, v) + ") VALUES (" + placeholders(v.size()) + ")";
}

bool isKey(const TableInfo& t, int column) {
    for (int k : t.primaryKey())
        if (k == column) return true;
    return false;
}

// " ON CONFLICT (key columns" with the parenthesis left open.
std::string onConflictKeys(const TableInfo& t) {
    std::string s = " ON CONFLICT (";
    for (std::size_t i = 0; i < t.primaryKey().size(); ++i) {
        if (i) s += ", ";
        s += quoteIdent(t.columns()[t.primaryKey()[i]].name);
    }
    return s;
}

// With key id and the values id and name, the insert is followed by ON CONFLICT (id) DO UPDATE SET
// name = excluded.name. Columns that were not given keep what the existing row holds. Without a
// primary key or without values it stays a plain insert.
std::string buildUpsertSql(const TableInfo& t, const ColumnValues& v) {
    std::string sql = buildInsertSql(t, v, InsertMode::Insert);
    if (!t.primaryKey().empty() && !v.empty()) {
        sql += onConflictKeys(t);
        std::string set;
        for (const auto& cv : v) {
            if (isKey(t, cv.column)) continue;
            if (!set.empty()) set += ", ";
            const auto q = quoteIdent(t.columns()[cv.column].name);
            set += q + " = excluded." + q;
        }
        // Only key columns were given, so an existing row has nothing to change.
        sql += set.empty() ? ") DO NOTHING" : ") DO UPDATE SET " + set;
    }
    return sql;
}

// Unlike the upsert, this also sets the columns that were not given, to their default or NULL. For
// columns id, name and age with only id and name given, it sets name = excluded.name and age =
// NULL if age has no default. The row is updated in place, not deleted and inserted again as
// INSERT OR REPLACE would do.
std::string buildReplaceSql(const TableInfo& t, const ColumnValues& v) {
    std::string sql = buildInsertSql(t, v, InsertMode::Insert);
    if (!t.primaryKey().empty() && !v.empty()) {
        sql += onConflictKeys(t);
        sql += ") DO UPDATE SET ";
        bool first = true;
        for (int col = 0; col < static_cast<int>(t.columns().size()); ++col) {
            if (isKey(t, col)) continue;
            const auto& c = t.columns()[col];
            const auto q = quoteIdent(c.name);
            bool present = false;
            for (const auto& cv : v) present |= cv.column == col;
            if (!first) sql += ", ";
            first = false;
            sql += q + " = " + (present ? "excluded." + q : c.defaultSql.value_or("NULL"));
        }
    }
    return sql;
}

// Which statement a cached write text is: the insert modes, then these.
constexpr char kUpsertText = 'u';
constexpr char kReplaceText = 'r';

}  // namespace

// A row is looked for only when each key column has a value that is not null; a comparison with
// NULL would match nothing. If a column is given twice, the last one counts.
bool Executor::rowExists(const TableInfo& t, const ColumnValues& v) {
    if (t.primaryKey().empty()) return false;
    std::string where;
    SqlArgs key;
    for (int k : t.primaryKey()) {
        const ColumnValue* found = nullptr;
        for (const auto& cv : v)
            if (cv.column == k) found = &cv;
        if (!found || found->value.isNull()) return false;
        if (!where.empty()) where += " AND ";
        where += quoteIdent(t.columns()[k].name) + " = ?";
        key.push_back(found->value);
    }
    return selectValue("SELECT 1 FROM " + t.name() + " WHERE " + where, key).has_value();
}

const std::string& Executor::insertSql(const TableInfo& t, const ColumnValues& v, InsertMode mode) {
    return writeSql(t, v, static_cast<char>('0' + static_cast<int>(mode)), [&] { return buildInsertSql(t, v, mode); });
}

// Memos keep pointers to the returned text and rowsStatements_ is keyed by its address, so cached
// entries must neither move nor go away while those are in use.
const std::string& Executor::writeSql(const TableInfo& t, const ColumnValues& v, char kind,
                                      const std::function<std::string()>& build) {
    // Keyed by table, kind and the columns given, so a bulk write builds its text once.
    std::string key = t.name();
    key += kind;
    // Table t, kind '0' and columns 0 and 2 give "t0" followed by the bytes 1 and 3. The order of
    // the columns is part of the key, as it is part of the text.
    for (const auto& cv : v) key += static_cast<char>(cv.column + 1);
    auto it = writeSqlCache_.find(key);
    if (it == writeSqlCache_.end()) it = writeSqlCache_.emplace(key, build()).first;
    return it->second;
}

// Compares the columns in order, because the placeholders follow that order: the same columns
// given in another order are another memo. Tables are compared by address, so a TableInfo must
// stay in place while memos refer to it. A memo whose table is null matches nothing.
template <class Values>
Executor::InsertMemo* Executor::findInsertMemo(const TableInfo& t, char kind, const Values& v) {
    for (auto& m : insertMemos_) {
        bool same = m.table == &t && m.kind == kind && m.columns.size() == v.size();
        for (std::size_t i = 0; same && i < v.size(); ++i) same = m.columns[i] == v[i].column;
        if (same) return &m;
    }
    return nullptr;
}

// Finds the memo for this table, kind and column list, or builds one over the oldest place in a
// ring. The returned reference is good until the ring comes round to that place again.
Executor::InsertMemo& Executor::writeMemo(const TableInfo& t, char kind, const ColumnValues& v) {
    if (InsertMemo* found = findInsertMemo(t, kind, v)) return *found;
    InsertMemo& memo = insertMemos_[nextInsertMemo_];
    nextInsertMemo_ = (nextInsertMemo_ + 1) % insertMemos_.size();
    memo.table = nullptr;  // until it is whole again
    memo.columns.clear();
    for (const auto& cv : v) memo.columns.push_back(cv.column);
    if (kind == kUpsertText)
        memo.sql = &writeSql(t, v, kind, [&] { return buildUpsertSql(t, v); });
    else if (kind == kReplaceText)
        memo.sql = &writeSql(t, v, kind, [&] { return buildReplaceSql(t, v); });
    else
        memo.sql = &insertSql(t, v, static_cast<InsertMode>(kind - '0'));
    memo.check = t.rowCheck(v, true);
    // The old hint belongs to another text, and run would use its statement without comparing the
    // two.
    memo.statement = {};
    memo.kind = kind;
    // Set last, so that an exception while the text or the check is built leaves an entry that no
    // search finds.
    memo.table = &t;
    return memo;
}

// Fills bound_ and returns a memo only if this column set is already known and the row passes its
// check. The first row of a new column set gets null and takes the slower path, which builds the
// memo for the rows after it. Nothing is bound while an outer write still uses bound_, as that
// would change values SQLite points to.
Executor::InsertMemo* Executor::boundMemo(const TableInfo& t, char kind, const PartialRow& row) {
    if (boundInUse_) return nullptr;
    row.bind(row.row, bound_);
    InsertMemo* memo = findInsertMemo(t, kind, bound_.values);
    if (!memo || !t.passes(memo->check, bound_)) return nullptr;  // a new column set, or a row to check in full
    return memo;
}

namespace {

char insertKind(InsertMode mode) {
    // Gives '0', '1' and so on, which cannot clash with the letters for upsert and replace.
    // Subtracting '0' turns it back into the mode.
    return static_cast<char>('0' + static_cast<int>(mode));
}

// While a write binds the executor's kept values.
struct BoundInUse {
    bool& b;
    explicit BoundInUse(bool& flag) : b(flag) { b = true; }
    // Sets the flag to false rather than to its earlier state, so the guard may only be taken
    // while the flag is clear.
    ~BoundInUse() { b = false; }
};

}  // namespace

// The memo's check is the quick test; only a row that does not pass it goes through the full
// validation, which throws for a bad row. The text form of the row is built for that case alone.
void Executor::insertValues(const TableInfo& t, const ColumnValues& v, const TextForm& text, InsertMode mode) {
    InsertMemo& memo = writeMemo(t, insertKind(mode), v);
    if (!t.passes(memo.check, v)) t.validateOrThrow(v, true, text ? text() : std::string());
    run(*memo.sql, Binds{&v, nullptr}, nullptr, &memo.statement);
    markUpdated(t.name(), mode == InsertMode::InsertOrReplace ? UpdateKind::Any : UpdateKind::Insert);
}

// False means that nothing was written and the caller must take the path with full checks. A
// statement that fails throws instead, so a row is not tried a second time.
bool Executor::writeBound(const TableInfo& t, char kind, const PartialRow& row, UpdateKind update) {
    InsertMemo* memo = boundMemo(t, kind, row);
    if (!memo) return false;
    // Held while the statement runs, because SQLite reads from bound_ and code called meanwhile,
    // such as an observer, may write through this executor.
    const BoundInUse use(boundInUse_);
    run(*memo->sql, Binds{nullptr, nullptr, &bound_}, nullptr, &memo->statement);
    markUpdated(t.name(), update);
    return true;
}

void Executor::insertBound(const TableInfo& t, const PartialRow& row, InsertMode mode) {
    if (writeBound(t, insertKind(mode), row,
                   mode == InsertMode::InsertOrReplace ? UpdateKind::Any : UpdateKind::Insert))
        return;
    insertValues(
        t, row.columns(row.row), [&] { return row.text(row.row); }, mode);
}

void Executor::upsertValues(const TableInfo& t, const ColumnValues& v, const TextForm& text) {
    InsertMemo& memo = writeMemo(t, kUpsertText, v);
    if (!t.passes(memo.check, v)) {
        // The insert checks apply only to an insert: a partial row for an existing key updates that row.
        if (rowExists(t, v)) {
            // If name is required and only the key and another column are given, an existing row
            // is updated, while a missing one goes on to the validation below.
            updateByKeyValues(t, v, text);
            return;
        }
        t.validateOrThrow(v, true, text ? text() : std::string());
    }
    run(*memo.sql, Binds{&v, nullptr}, nullptr, &memo.statement);
    // Noted as an insert whether the row was added or changed; only the way through
    // updateByKeyValues notes an update.
    markUpdated(t.name(), UpdateKind::Insert);
}

// The caller answers for the values: the table's checks are skipped, and only the database's own
// constraints remain.
void Executor::upsertWithoutChecks(const TableInfo& t, const ColumnValues& v) {
    InsertMemo& memo = writeMemo(t, kUpsertText, v);
    run(*memo.sql, Binds{&v, nullptr}, nullptr, &memo.statement);
    markUpdated(t.name(), UpdateKind::Insert);
}

void Executor::upsertBound(const TableInfo& t, const PartialRow& row) {
    if (writeBound(t, kUpsertText, row, UpdateKind::Insert)) return;
    upsertValues(t, row.columns(row.row), [&] { return row.text(row.row); });
}

// Noted as Any, since an existing row may have been overwritten, including columns that the caller
// did not give.
void Executor::replaceValues(const TableInfo& t, const ColumnValues& v, const TextForm& text) {
    InsertMemo& memo = writeMemo(t, kReplaceText, v);
    if (!t.passes(memo.check, v)) t.validateOrThrow(v, true, text ? text() : std::string());
    run(*memo.sql, Binds{&v, nullptr}, nullptr, &memo.statement);
    markUpdated(t.name(), UpdateKind::Any);
}

void Executor::replaceBound(const TableInfo& t, const PartialRow& row) {
    if (writeBound(t, kReplaceText, row, UpdateKind::Any)) return;
    replaceValues(t, row.columns(row.row), [&] { return row.text(row.row); });
}

void Executor::writeOne(const TableInfo& t, char kind, const PartialRow& row) {
    if (kind == kUpsertText)
        upsertBound(t, row);
    else if (kind == kReplaceText)
        replaceBound(t, row);
    else
        insertBound(t, row, static_cast<InsertMode>(kind - '0'));
}

namespace {

// The text of a write of one row with its group of placeholders repeated for `rows` rows.
std::string severalRowsSql(const std::string& one, std::size_t columns, std::size_t rows) {
    // For 2 columns and 3 rows, "VALUES (?, ?)" becomes "VALUES (?, ?), (?, ?), (?, ?)", and what
    // follows, such as ON CONFLICT, stays once at the end.
    const std::string group = "(" + placeholders(columns) + ")";
    const std::size_t at = one.find(" VALUES " + group);
    if (at == std::string::npos) throw std::logic_error("A write without its values: " + one);
    std::string groups;
    groups.reserve(rows * (group.size() + 2));
    for (std::size_t r = 0; r < rows; ++r) {
        if (r) groups += ", ";
        groups += group;
    }
    std::string out = one;
    // The 8 is the length of " VALUES " with both its blanks, so only the group itself is
    // replaced.
    out.replace(at + 8, group.size(), groups);
    return out;
}

}  // namespace

// The rows are compared with the first before anything is written, so a mismatch stores nothing.
// The statements are not wrapped in a transaction here: a caller who needs all the rows stored
// together must open one.
void Executor::upsertRowsWithoutChecks(const TableInfo& t, const std::vector<const ColumnValues*>& rows) {
    if (rows.empty()) return;
    const ColumnValues& first = *rows.front();
    for (const ColumnValues* row : rows) {
        bool same = row->size() == first.size();
        for (std::size_t c = 0; same && c < first.size(); ++c) same = (*row)[c].column == first[c].column;
        if (!same) throw std::logic_error("Rows of one statement must give the same columns of " + t.name());
    }
    if (rows.size() == 1 || first.empty()) {
        for (const ColumnValues* row : rows) upsertWithoutChecks(t, *row);
        return;
    }
    sqlite3* db = conn_.handle();
    if (!db) throw DatabaseClosedException();
    // A limit of -1 only asks for the current value and changes nothing.
    const std::size_t variables = static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
    const std::size_t most = std::max<std::size_t>(1, variables / first.size());
    InsertMemo& memo = writeMemo(t, kUpsertText, first);
    const std::string& one = *memo.sql;
    std::vector<const ColumnValues*> part;
    // With 1000 variables and 3 columns, 333 rows fit into one statement, so 700 rows go as 333,
    // 333 and 34. The first two share one text; the last gets its own.
    for (std::size_t from = 0; from < rows.size(); from += part.size()) {
        part.assign(rows.begin() + static_cast<std::ptrdiff_t>(from),
                    rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), from + most)));
        // Three rows of table t start the key with "t#u3|", followed by the column bytes. The
        // count is in the key because the number of groups is part of the text.
        std::string key = t.name() + '#' + kUpsertText + intText(part.size()) + '|';
        for (const auto& cv : first) key += static_cast<char>(cv.column + 1);
        auto text = writeSqlCache_.find(key);
        if (text == writeSqlCache_.end())
            text = writeSqlCache_.emplace(key, severalRowsSql(one, first.size(), part.size())).first;
        const std::string& sql = text->second;
        Binds binds;
        binds.rows = &part;
        run(sql, binds, nullptr, &rowsStatements_[&sql]);
        markUpdated(t.name(), UpdateKind::Insert);
    }
}

// Writes all rows in one transaction, joining full groups into one statement where it can and
// writing the others singly. rowAt may be asked for the same index more than once, first for
// binding and again for a single write, so it must give the same row each time.
void Executor::writeRows(const TableInfo& t, char kind, std::size_t count,
                         const std::function<PartialRow(std::size_t)>& rowAt) {
    if (count == 0) return;
    const UpdateKind update = kind == kUpsertText                                     ? UpdateKind::Insert
                              : kind == kReplaceText                                  ? UpdateKind::Any
                              : static_cast<InsertMode>(kind - '0') == InsertMode::InsertOrReplace ? UpdateKind::Any
                                                                                      : UpdateKind::Insert;
    transaction([&] {
        sqlite3* db = conn_.handle();
        if (!db) throw DatabaseClosedException();
        const std::size_t variables = static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
        std::size_t i = 0;
        while (i < count) {
            // How many rows from i go into one statement: each binds the same columns and passes the check.
            std::size_t ready = 0;
            std::size_t per = 1;
            InsertMemo* memo = nullptr;
            // rowsBound_ and rowsJoined_ are shared by the whole executor, so a call from within
            // another one's use of them writes its rows singly.
            if (!rowsInUse_ && rowsPerStatement_ > 1 && count - i > 1) {
                const BoundInUse use(rowsInUse_);
                if (rowsBound_.empty()) rowsBound_.resize(1);
                const PartialRow first = rowAt(i);
                first.bind(first.row, rowsBound_[0]);
                const std::size_t columns = rowsBound_[0].values.size();
                // With 50 rows per statement, 1000 variables and 30 columns this is 33. More
                // columns than variables gives 0, which the next test sends to the single writes.
                per = columns == 0 ? 1 : std::min(rowsPerStatement_, variables / columns);
                // Only full groups are joined, so a column set needs just one joined text. Of 120
                // rows in groups of 50, two statements take 100 and the last 20 are written one by
                // one.
                if (per > 1 && count - i >= per) {
                    memo = findInsertMemo(t, kind, rowsBound_[0].values);
                    if (!memo) memo = &writeMemo(t, kind, first.columns(first.row));
                    if (rowsBound_.size() < per) rowsBound_.resize(per);
                    const auto sameColumns = [&](const BoundValues& b) {
                        if (b.values.size() != memo->columns.size()) return false;
                        for (std::size_t c = 0; c < b.values.size(); ++c)
                            if (b.values[c].column != memo->columns[c]) return false;
                        return true;
                    };
                    // Stops at the first row with other columns or a failed check. If that is the
                    // third row of a group, ready is 2: the two before it are written singly, and
                    // the next round begins with the third.
                    for (; ready < per; ++ready) {
                        if (ready > 0) {
                            const PartialRow r = rowAt(i + ready);
                            r.bind(r.row, rowsBound_[ready]);
                        }
                        if (!sameColumns(rowsBound_[ready]) || !t.passes(memo->check, rowsBound_[ready])) break;
                    }
                }
            }
            if (memo && ready == per) {
                const BoundInUse use(rowsInUse_);
                rowsJoined_.values.clear();
                // The values are laid end to end, row after row, in the order of the repeated
                // placeholder groups.
                for (std::size_t r = 0; r < per; ++r)
                    rowsJoined_.values.insert(rowsJoined_.values.end(), rowsBound_[r].values.begin(),
                                              rowsBound_[r].values.end());
                std::string key = t.name() + '#' + kind + intText(per) + '|';
                for (int c : memo->columns) key += static_cast<char>(c + 1);
                auto text = writeSqlCache_.find(key);
                if (text == writeSqlCache_.end())
                    text = writeSqlCache_.emplace(key, severalRowsSql(*memo->sql, memo->columns.size(), per)).first;
                const std::string& sql = text->second;
                run(sql, Binds{nullptr, nullptr, &rowsJoined_}, nullptr, &rowsStatements_[&sql]);
                markUpdated(t.name(), update);
                i += per;
                continue;
            }
            // The rows bound so far that would have gone, then the one that would not, each on its own.
            const std::size_t alone = std::max<std::size_t>(ready, 1);
            for (std::size_t r = 0; r < alone; ++r) writeOne(t, kind, rowAt(i + r));
            i += alone;
        }
    });
}

// Validates as an update, so the full check with its text runs only for bad values. With no values
// it returns 0 without running a statement; an empty where changes every row of the table.
int Executor::updateValues(const TableInfo& t, const ColumnValues& v, const TextForm& text, std::string_view where,
                           const SqlArgs& args) {
    if (t.validate(v, false).size()) t.validateOrThrow(v, false, text ? text() : std::string());
    if (v.empty()) return 0;
    std::string sql = "UPDATE " + t.name() + " SET ";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) sql += ", ";
        sql += quoteIdent(t.columns()[v[i].column].name) + " = ?";
    }
    if (!where.empty()) sql += " WHERE " + std::string(where);
    // The new values are bound before the condition's arguments, as their placeholders come first
    // in the text.
    run(sql, Binds{&v, &args}, nullptr);
    markUpdated(t.name(), UpdateKind::Update);
    return static_cast<int>(changes());
}

// Splits the values into key and rest: id 5 and name "a" with key id become SET name = ? WHERE id
// = ?, bound to "a" and 5. A key column that is missing or null throws. If only key columns are
// given, nothing is set and the result is 0.
int Executor::updateByKeyValues(const TableInfo& t, const ColumnValues& v, const TextForm& text) {
    if (t.validate(v, false).size()) t.validateOrThrow(v, false, text ? text() : std::string());
    ColumnValues set;
    std::string where;
    SqlArgs keyArgs;
    for (int k : t.primaryKey()) {
        const ColumnValue* found = nullptr;
        for (const auto& cv : v)
            if (cv.column == k) found = &cv;
        if (!found || found->value.isNull())
            throw InvalidDataException("An update by key needs " + t.columns()[k].field + " of " + t.name());
        if (!where.empty()) where += " AND ";
        where += quoteIdent(t.columns()[k].name) + " = ?";
        keyArgs.push_back(found->value);
    }
    for (const auto& cv : v)
        if (!isKey(t, cv.column)) set.push_back(cv);
    return updateValues(t, set, text, where, keyArgs);
}

// An empty where deletes every row. The count covers the rows this statement deleted itself, not
// those removed by triggers or foreign keys.
int Executor::deleteValues(const TableInfo& t, std::string_view where, const SqlArgs& args) {
    std::string sql = "DELETE FROM " + t.name();
    if (!where.empty()) sql += " WHERE " + std::string(where);
    run(sql, args, nullptr);
    markUpdated(t.name(), UpdateKind::Delete);
    return static_cast<int>(changes());
}

// The tail follows the table name and may hold WHERE, ORDER BY or LIMIT. The callback runs while
// the statement is open; running the same SQL inside it is allowed, as run then prepares a second
// statement.
void Executor::forEachRow(const TableInfo& t, std::string_view tail, const SqlArgs& args,
                          const std::function<void(const ResultRow&)>& fn) {
    std::string sql = "SELECT " + t.selectList() + " FROM " + t.name();
    if (!tail.empty()) sql += " " + std::string(tail);
    run(sql, args, &fn);
}

// The row reads from the running statement, so it is good only during the callback: the next step
// replaces its columns.
void Executor::forEachStatementRow(const TableInfo& t, std::string_view tail, const SqlArgs& args,
                                   const std::function<void(const StatementRow&)>& fn) {
    std::string sql = "SELECT " + t.selectList() + " FROM " + t.name();
    if (!tail.empty()) sql += " " + std::string(tail);
    run(sql, args, &fn);
}

// The rowid comes after the columns of the select list, so their positions stay as in
// forEachStatementRow. It is what readLargeValue needs to find a value.
void Executor::forEachStatementRowWithRowid(const TableInfo& t, std::string_view tail, const SqlArgs& args,
                                            const std::function<void(const StatementRow&)>& fn) {
    std::string sql = "SELECT " + t.selectList() + ", rowid FROM " + t.name();
    if (!tail.empty()) sql += " " + std::string(tail);
    run(sql, args, &fn);
}

// Runs the first part on this connection and the others at the same time on connections of their
// own. False means that no part has run and the caller must read by itself. The parts run in
// different threads, so they must not share data without guarding it.
bool Executor::readSideBySide(const std::vector<std::function<void(Executor&)>>& parts) {
    if (parts.empty()) return true;
    // Inside an open transaction the other connections would not see its unstored changes, so the
    // parts could read different states.
    if (!sideOpener_ || txDepth_ > 0 || !conn_.handle() || !sqlite3_get_autocommit(conn_.handle())) return false;
    // Every connection is open before any part runs: a file that cannot be opened again leaves the
    // caller to read on this connection alone.
    std::vector<std::unique_ptr<Connection>> side;
    try {
        for (std::size_t i = 1; i < parts.size(); ++i) {
            side.push_back(std::make_unique<Connection>());
            sideOpener_(*side.back());
        }
    } catch (...) {
        return false;
    }
    transaction([&] {
        // The read lock this transaction holds from its first read on keeps the file's rows as they are
        // until every part has read them; this thread writes nothing meanwhile.
        selectValue("SELECT 1 FROM sqlite_schema LIMIT 1");
        std::vector<std::exception_ptr> errors(parts.size());
        auto runPart = [&](std::size_t i) {
            // An exception that left a thread's function would end the program, so each part
            // stores its own for later.
            try {
                if (i == 0) {
                    parts[0](*this);
                } else {
                    Executor ex(*side[i - 1]);
                    parts[i](ex);
                }
            } catch (...) {
                errors[i] = std::current_exception();
            }
        };
        std::vector<std::thread> threads;
        threads.reserve(side.size());
        try {
            for (std::size_t i = 1; i < parts.size(); ++i) threads.emplace_back(runPart, i);
        } catch (const std::system_error&) {
            // No more threads to be had: the parts left are run here after the first.
        }
        runPart(0);
        // If 4 parts got only 2 threads, those run parts 1 and 2, and part 3 is run here.
        for (std::size_t i = threads.size() + 1; i < parts.size(); ++i) runPart(i);
        // Joined before any error is thrown on, since the threads still use the connections, the
        // parts and the error list. Of several errors, the one of the lowest part is reported.
        for (std::thread& t : threads) t.join();
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
    });
    return true;
}

// Two marks taken on the same connection that are equal mean nothing was written in between. Three
// numbers are needed: data_version moves only for commits by other connections, the total change
// count only for rows changed by this one, and schema_version for changes to the schema, which the
// row count leaves out.
Executor::WriteMark Executor::writeMark() {
    sqlite3* db = conn_.handle();
    if (!db) throw DatabaseClosedException();
    WriteMark mark;
    const auto others = selectValue("PRAGMA data_version");
    const auto schema = selectValue("PRAGMA schema_version");
    if (!others || !schema) throw std::runtime_error("the database gives no data version");
    mark.others = others->toInt();
    mark.schema = schema->toInt();
    mark.own = sqlite3_total_changes64(db);
    return mark;
}

}  // namespace qv::db
