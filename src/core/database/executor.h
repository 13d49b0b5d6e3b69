#pragma once

#include "core/database/result_row.h"
#include "core/database/sql_value.h"
#include "core/database/table_info.h"
#include "core/memory/bulk_memory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace qv::db {

class StatementRow;
struct PreparedStatement;

enum class UpdateKind : std::uint8_t { Insert, Update, Delete, Any };

// A table that a statement wrote, and how; watched queries of that table re-run after the commit.
struct TableUpdate {
    std::string table;
    UpdateKind kind = UpdateKind::Any;
};

enum class InsertMode : std::uint8_t { Insert, InsertOrReplace, InsertOrIgnore };

// Runs statements on the database thread. Only the database hands it out, inside run and transaction;
// it must not be kept beyond the call. Every value is bound; SQL text comes from our own code.
class Executor {
public:
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // A raw statement. `updates` names the tables it writes so that watched queries re-run.
    void execute(std::string_view sql, const SqlArgs& args = {}, std::initializer_list<TableUpdate> updates = {});
    std::vector<ResultRow> select(std::string_view sql, const SqlArgs& args = {});
    // The first column of the first row, or nothing when there is no row.
    std::optional<SqlValue> selectValue(std::string_view sql, const SqlArgs& args = {});
    std::int64_t changes() const;
    std::int64_t lastInsertRowid() const;
    void markUpdated(std::string_view table, UpdateKind kind);

    // Calls fn with the SQL text of every statement run from now on (not the statements inside triggers), for
    // diagnostics and tests; an empty function stops it.
    void observeStatements(std::function<void(std::string_view sql)> fn);

    // Runs fn in a transaction; inside another transaction it joins that one, and then a failure of fn fails
    // the whole transaction, even when the caller catches it.
    void transaction(const std::function<void()>& fn);
    bool inTransaction() const { return txDepth_ > 0; }

    // Typed statements over the generated table types.
    template <class Comp>
    void insert(const Comp& c, InsertMode mode = InsertMode::Insert) {
        insertBound(Comp::Table::info(), PartialRow::of(c), mode);
    }
    // Insert, or on a primary-key conflict update the present non-key columns.
    template <class Comp>
    void upsert(const Comp& c) {
        upsertBound(Comp::Table::info(), PartialRow::of(c));
    }
    // As upsert, without the write check's length rules: for rows that another device already stored, which
    // are kept exactly as received. SQLite's own constraints still apply.
    template <class Comp>
    void upsertAsReceived(const Comp& c) {
        upsertWithoutChecks(Comp::Table::info(), c.toColumns());
    }
    // Insert, or on a primary-key conflict rewrite the whole stored row as an UPDATE: present columns take
    // the new values, absent ones their defaults (or NULL). Unlike INSERT OR REPLACE no row is deleted, so
    // update triggers see the old and the new values.
    template <class Comp>
    void replaceByKey(const Comp& c) {
        replaceBound(Comp::Table::info(), PartialRow::of(c));
    }
    // Updates the present columns of the rows matching `where` (SQL from our code, values bound).
    template <class Comp>
    int update(const Comp& c, std::string_view where, const SqlArgs& args = {}) {
        return updateValues(
            Comp::Table::info(), c.toColumns(), [&] { return c.toString(); }, where, args);
    }
    // Updates the row whose primary key the partial row carries.
    template <class Comp>
    int updateByKey(const Comp& c) {
        return updateByKeyValues(Comp::Table::info(), c.toColumns(), [&] { return c.toString(); });
    }
    // A batch: every row in one transaction (joining a running one); all or nothing.
    template <class Comp>
    void insertAll(const std::vector<Comp>& rows, InsertMode mode = InsertMode::Insert) {
        transaction([&] {
            for (const auto& c : rows) insert(c, mode);
        });
    }
    // The same writes as insert, upsert or replaceByKey row after row, in one transaction (joining a running
    // one), with runs of rows that give the same columns and pass the quick check sent several to a
    // statement. SQLite writes a statement's rows in their order, each with its triggers before the next,
    // so the stored rows, their rowids and what the triggers see are those of the row-by-row writes.
    template <class Comp>
    void insertEach(const std::vector<Comp>& rows, InsertMode mode = InsertMode::Insert) {
        writeEach(Comp::Table::info(), static_cast<char>('0' + static_cast<int>(mode)), rows);
    }
    template <class Comp>
    void upsertEach(const std::vector<Comp>& rows) {
        writeEach(Comp::Table::info(), 'u', rows);
    }
    template <class Comp>
    void replaceEachByKey(const std::vector<Comp>& rows) {
        writeEach(Comp::Table::info(), 'r', rows);
    }
    template <class Row>
    void insertRow(const Row& r, InsertMode mode = InsertMode::Insert) {
        insertValues(
            Row::Table::info(), r.toColumns(), [&] { return r.toString(); }, mode);
    }
    // Rows of a table; `tail` is an optional "WHERE ... ORDER BY ..." from our code. `expectedRows` is room
    // to make at once for a large result, so that the rows are not moved again and again as the result
    // grows. Large room is brought in at once (see bulk_memory.h), so it should be close to the result.
    template <class Row>
    std::vector<Row> selectRows(std::string_view tail = {}, const SqlArgs& args = {}, std::size_t expectedRows = 0) {
        std::vector<Row> out;
        out.reserve(expectedRows);
        prepareBulkCapacity(out);
        forEachStatementRow(Row::Table::info(), tail, args,
                            [&](const StatementRow& r) { out.push_back(Row::fromStatement(r)); });
        return out;
    }
    template <class Row>
    std::optional<Row> selectOne(std::string_view tail, const SqlArgs& args = {}) {
        auto rows = selectRows<Row>(tail, args);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }
    template <class Table>
    int deleteWhere(std::string_view where = {}, const SqlArgs& args = {}) {
        return deleteValues(Table::info(), where, args);
    }

    using TextForm = std::function<std::string()>;
    // A partial row as an insert reads it: bound in place, or as values where the full checks need them.
    struct PartialRow {
        const void* row = nullptr;
        void (*bind)(const void* row, BoundValues& out) = nullptr;
        ColumnValues (*columns)(const void* row) = nullptr;
        std::string (*text)(const void* row) = nullptr;
        template <class Comp>
        static PartialRow of(const Comp& c) {
            return {&c, [](const void* p, BoundValues& out) { static_cast<const Comp*>(p)->toBound(out); },
                    [](const void* p) { return static_cast<const Comp*>(p)->toColumns(); },
                    [](const void* p) { return static_cast<const Comp*>(p)->toString(); }};
        }
    };
    // As insertValues, with the row's values bound where they lie; a row the quick check does not pass
    // takes insertValues, which reports it in full.
    void insertBound(const TableInfo& t, const PartialRow& row, InsertMode mode);
    // Rows of a write kind ('0' + an insert mode, 'u' upsert, 'r' key replacement), as insertEach says.
    void writeRows(const TableInfo& t, char kind, std::size_t count, const std::function<PartialRow(std::size_t)>& rowAt);
    // The most rows one statement of writeRows takes; 1 writes row by row.
    void setRowsPerStatement(std::size_t most) { rowsPerStatement_ = most < 1 ? 1 : most; }
    void upsertBound(const TableInfo& t, const PartialRow& row);
    void replaceBound(const TableInfo& t, const PartialRow& row);
    void insertValues(const TableInfo& t, const ColumnValues& v, const TextForm& text, InsertMode mode);
    void upsertValues(const TableInfo& t, const ColumnValues& v, const TextForm& text);
    void upsertWithoutChecks(const TableInfo& t, const ColumnValues& v);
    // The same for each row in turn, several rows to a statement; every row gives the same columns. A row
    // that a constraint refuses fails its statement, and SQLite undoes that statement's rows with it.
    void upsertRowsWithoutChecks(const TableInfo& t, const std::vector<const ColumnValues*>& rows);
    void replaceValues(const TableInfo& t, const ColumnValues& v, const TextForm& text);
    int updateValues(const TableInfo& t, const ColumnValues& v, const TextForm& text, std::string_view where,
                     const SqlArgs& args);
    int updateByKeyValues(const TableInfo& t, const ColumnValues& v, const TextForm& text);
    int deleteValues(const TableInfo& t, std::string_view where, const SqlArgs& args);
    void forEachRow(const TableInfo& t, std::string_view tail, const SqlArgs& args,
                    const std::function<void(const ResultRow&)>& fn);
    // As forEachRow, but fn reads the row in place, without a copy of its values.
    void forEachStatementRow(const TableInfo& t, std::string_view tail, const SqlArgs& args,
                             const std::function<void(const StatementRow&)>& fn);
    // The same with the row's rowid after the table's columns, at column t.columns().size().
    void forEachStatementRowWithRowid(const TableInfo& t, std::string_view tail, const SqlArgs& args,
                                      const std::function<void(const StatementRow&)>& fn);
    // The bytes of one text or blob value (table, column, rowid) read straight into a buffer of their
    // size, which is brought in at once (see bulk_memory.h): a value of tens of megabytes is neither
    // assembled by SQLite first nor copied again. Nothing when there is no such row or value.
    std::optional<std::string> readLargeValue(const std::string& table, const std::string& column, std::int64_t rowid);

    // Runs the parts at once, the first on this connection and each other one on a read-only connection
    // of its own to the same file and a thread of its own, while this connection holds one read
    // transaction, so that every part sees the rows this connection sees. False, with nothing run, when
    // that cannot be had: inside a transaction of this connection, or a database without a file of its
    // own. What a part throws is rethrown here once every part has ended.
    bool readSideBySide(const std::vector<std::function<void(Executor&)>>& parts);

    // Tells whether any row of the file may have changed between two moments: equal marks, taken on this
    // connection, mean nothing was written in between, by this connection (its count of changed rows)
    // or by any other (the file's data version), and no table was altered (the schema version).
    struct WriteMark {
        std::int64_t others = 0;
        std::int64_t own = 0;
        std::int64_t schema = 0;
        friend bool operator==(const WriteMark&, const WriteMark&) = default;
    };
    WriteMark writeMark();

private:
    template <class Comp>
    void writeEach(const TableInfo& t, char kind, const std::vector<Comp>& rows) {
        writeRows(t, kind, rows.size(), [&rows](std::size_t i) { return PartialRow::of(rows[i]); });
    }
    // One row of writeRows on its own, as insertBound, upsertBound or replaceBound.
    void writeOne(const TableInfo& t, char kind, const PartialRow& row);

    friend class AppDatabase;
    friend class Connection;
    friend class RowChangeTracker;
    friend class FileSyncAside;
    explicit Executor(class Connection& c) : conn_(c) {}

    // Values to bind: the column values first, then the extra arguments.
    struct Binds {
        const ColumnValues* columns = nullptr;
        const SqlArgs* extra = nullptr;
        const BoundValues* bound = nullptr;  // instead of both
        // Or rows of as many columns each, one after the other.
        const std::vector<const ColumnValues*>* rows = nullptr;
        std::size_t size() const {
            if (bound) return bound->values.size();
            if (rows) return rows->empty() ? 0 : rows->size() * rows->front()->size();
            return (columns ? columns->size() : 0) + (extra ? extra->size() : 0);
        }
        const SqlValue& at(std::size_t i) const {
            if (rows) {
                const std::size_t width = rows->front()->size();
                return (*(*rows)[i / width])[i % width].value;
            }
            const std::size_t n = columns ? columns->size() : 0;
            return i < n ? (*columns)[i].value : (*extra)[i - n];
        }
    };
    // Where the rows of a statement go: nowhere, as copied values, or read in place.
    struct RowSink {
        const std::function<void(const ResultRow&)>* values = nullptr;
        const std::function<void(const StatementRow&)>* inPlace = nullptr;
        RowSink(std::nullptr_t) {}
        RowSink(const std::function<void(const ResultRow&)>* f) : values(f) {}
        RowSink(const std::function<void(const StatementRow&)>* f) : inPlace(f) {}
    };
    // A statement found before, kept while the connection keeps its statements.
    struct StatementHint {
        PreparedStatement* prepared = nullptr;
        std::uint64_t generation = 0;
    };
    // With a hint, the cached statement is taken from it when still good, and put in it otherwise.
    void run(std::string_view sql, Binds binds, RowSink onRow, StatementHint* hint = nullptr);
    void run(std::string_view sql, const SqlArgs& args, RowSink onRow) { run(sql, Binds{nullptr, &args}, onRow); }
    const std::string& insertSql(const TableInfo& t, const ColumnValues& v, InsertMode mode);
    // The text of a write of `kind` with the columns of `v`, made by `build` once.
    const std::string& writeSql(const TableInfo& t, const ColumnValues& v, char kind,
                                const std::function<std::string()>& build);
    // Whether a row with the primary key the partial row carries exists.
    bool rowExists(const TableInfo& t, const ColumnValues& v);

    class Connection& conn_;
    // Opens another connection to this one's file for reads (readSideBySide); set once the file is open.
    std::function<void(class Connection&)> sideOpener_;
    int txDepth_ = 0;
    bool partFailed_ = false;
    std::function<void(std::string_view)> observer_;
    std::vector<TableUpdate> pending_;
    std::unordered_map<std::string, std::string> writeSqlCache_;
    // The text, statement and write check of recent writes, reused by the writes of the same kind (an
    // insert mode, an upsert or a key replacement) that give the same table and columns: a bulk write,
    // also one that takes turns between a few tables, looks none of them up per row.
    struct InsertMemo {
        const TableInfo* table = nullptr;  // descriptions live as long as the program
        char kind = 0;                     // as writeSql names it
        std::vector<int> columns;
        const std::string* sql = nullptr;  // in writeSqlCache_, which keeps its entries
        RowCheck check;
        StatementHint statement;
    };
    std::array<InsertMemo, 4> insertMemos_;
    std::size_t nextInsertMemo_ = 0;  // the one to replace next
    // The memo of inserts into t with mode and the columns of v (each with a `column`), or nothing.
    template <class Values>
    InsertMemo* findInsertMemo(const TableInfo& t, char kind, const Values& v);
    // The memo of writes of `kind` with the columns of v, made when missing.
    InsertMemo& writeMemo(const TableInfo& t, char kind, const ColumnValues& v);
    // Binds the row in place when its memo is made and its quick check passes: then the memo, else nothing
    // (and the caller takes the full path).
    InsertMemo* boundMemo(const TableInfo& t, char kind, const PartialRow& row);
    // Writes the row bound in place when boundMemo allows it; false when the caller takes the full path.
    bool writeBound(const TableInfo& t, char kind, const PartialRow& row, UpdateKind update);
    // The values of the write under way, kept for the next one; a nested write gets its own.
    BoundValues bound_;
    bool boundInUse_ = false;
    // The rows of a statement of several, each bound in place, and all their values in statement order.
    std::vector<BoundValues> rowsBound_;
    BoundValues rowsJoined_;
    bool rowsInUse_ = false;
    std::size_t rowsPerStatement_ = 50;
    // The statements of several rows, by their text (in writeSqlCache_).
    std::unordered_map<const std::string*, StatementHint> rowsStatements_;
};

}  // namespace qv::db
