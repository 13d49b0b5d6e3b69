#pragma once

#include "core/text/ascii.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv::db {

// A prepared statement of a connection, with what its text says about it.
struct PreparedStatement {
    sqlite3_stmt* stmt = nullptr;
    std::shared_ptr<const std::vector<std::string>> names;
    bool busy = false;  // stepping right now; a nested use of the same SQL gets its own statement
    // From the text, once: the statement may insert accounts; may write marker rows (a DELETE of the
    // whole table is not reported row by row); may change which triggers exist or undo writes.
    bool insertsAccounts = false;
    bool writesMarkers = false;
    bool changesSchema = false;
    // May change rows of the tables it names without reporting them row by row (INSERT OR REPLACE,
    // a DELETE without WHERE, a new rowid); or of any table (schema changes, rollbacks, VACUUM).
    bool hidesNamedRowChanges = false;
    bool hidesAnyRowChanges = false;
    // What a write binding values in place last gave each parameter, while nothing else has bound since
    // (empty then). SQLite reads a text bound in place when it steps, so a text at the same place and of
    // the same size needs no new binding: the rows of a bulk write bind only what moved.
    struct Binding {
        std::uint8_t type = 0xff;  // none: equals no value's
        const char* data = nullptr;
        std::size_t size = 0;
        std::int64_t bits = 0;  // an integer, or the bits of a real
        bool operator==(const Binding&) const = default;
    };
    std::vector<Binding> bindings{};
};

// One SQLite connection with its prepared statements; used on the database thread only.
class Connection {
public:
    using Prepared = PreparedStatement;

    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open(const std::string& path, bool readOnly = false);  // throws SqliteException
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // A cached prepared statement for a single SQL statement.
    Prepared& prepare(std::string_view sql);
    // Rises whenever cached statements are finalized: a reference prepare handed out stays good while
    // this is unchanged.
    std::uint64_t statementGeneration() const { return statementGeneration_; }
    // A statement of its own, for the caller to finalize.
    Prepared prepareUncached(std::string_view sql);
    [[noreturn]] void fail(int rc, std::string_view sql) const;

    // Rows inserted into account_records since the last take, by rowid, for the projection markers
    // (projection_triggers.h); `lost` when one could not be kept, so that everything is marked.
    struct InsertedAccounts {
        std::vector<std::int64_t> rowids;
        bool lost = false;
        bool empty() const { return rowids.empty() && !lost; }
    };
    bool hasInsertedAccounts() const { return !insertedAccounts_.empty(); }
    InsertedAccounts takeInsertedAccounts();
    // Hands back the room of taken rows while none were inserted since, so that the next row needs none.
    void recycleInsertedAccounts(InsertedAccounts&& taken);
    void dropInsertedAccounts() { insertedAccounts_ = {}; }
    // Empties the rows inserted but keeps their room, for a bulk insert that needs no markers.
    void forgetInsertedAccounts() { insertedAccounts_.rowids.clear(); }
    bool insertedAccountsLost() const { return insertedAccounts_.lost; }

    // The rowids written in one table of the main database since its reader last looked (row_changes.h).
    // `complete` is false when a write may have gone unreported, or too many were written to keep: the
    // reader then reads the whole table. Filled on the database thread; `released` may be set anywhere.
    struct RowChangeLog {
        explicit RowChangeLog(std::string t) : table(std::move(t)) {}
        const std::string table;
        std::vector<std::int64_t> rowids;  // as written: repeats included, in no order
        bool complete = false;
        std::atomic<bool> released = false;
    };
    // A new log of `table`, incomplete until its reader first takes it.
    std::shared_ptr<RowChangeLog> trackRowChanges(std::string table);
    // The logs of the tables `sql` names (every log when empty) lose their rows and become incomplete.
    void forgetRowChanges(std::string_view sql = {});

    // What the marker rows said when last read, while no marker row has changed since: whether they
    // are kept at all, whether an "@all" is pending and whether a run has read it.
    struct MarkerState {
        bool installed = false;
        bool allPending = false;
        bool allRead = false;
    };
    std::optional<MarkerState> markerState;
    // While true, marker rows written are the executor's own, which leave the state above as it was.
    bool writingAccountMarkers = false;
    // The rows the last statement changed, when the markers written after it have run statements since.
    std::optional<std::int64_t> changesOfLastStatement;

private:
    static void onRowChange(void* self, int op, const char* database, const char* table, std::int64_t rowid);
    void logRowChange(const char* table, std::int64_t rowid) noexcept;

    sqlite3* db_ = nullptr;
    std::uint64_t statementGeneration_ = 0;
    InsertedAccounts insertedAccounts_;
    std::vector<std::shared_ptr<RowChangeLog>> rowLogs_;
    std::unordered_map<std::string, Prepared, TransparentStringHash, std::equal_to<>> cache_;
};

}  // namespace qv::db
