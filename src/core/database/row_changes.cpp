/*
 * Tells a watched query which rowids of its table changed between two looks, or nothing when the
 * collected log may have gaps. The connection fills the log; each take empties it and sets the
 * terms for the next interval, so a doubt found now can spoil the following look too. The schema
 * and data versions cover changes the update hook cannot report. The rowids can then be bound to
 * statements through forEachRowidChunk.
 */
#include "core/database/row_changes.h"

#include "core/database/executor.h"

#include <sqlite3.h>

#include <algorithm>

namespace qv::db {

RowChangeTracker::~RowChangeTracker() {
    if (log_) log_->released = true;
}

// The update hook sees no row of a WITHOUT ROWID table, nor rows that a REPLACE in the table's own
// constraints or in a trigger removes, nor a trigger's change of a rowid.
bool RowChangeTracker::schemaAllowsPatching(Executor& ex) const {
    const auto blocking = ex.selectValue(
        "SELECT count(*) FROM (SELECT type, name, tbl_name, sql FROM sqlite_master UNION ALL "
        "SELECT type, name, tbl_name, sql FROM sqlite_temp_master) WHERE sql IS NOT NULL AND ("
        "(type = 'table' AND tbl_name = ?1 AND (lower(sql) LIKE '%replace%' OR lower(sql) LIKE '%without%rowid%')) "
        "OR (type = 'trigger' AND (lower(sql) LIKE '%replace%' OR lower(sql) LIKE '%rowid%')))",
        {table_});
    const auto exists =
        ex.selectValue("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table_});
    return blocking && blocking->toInt() == 0 && exists && exists->toInt() == 1;
}

std::optional<std::vector<std::int64_t>> RowChangeTracker::take(Executor& ex, std::size_t limit) {
    Connection& c = ex.conn_;
    // A log belongs to one connection, so another connection gets a fresh log and the old one is
    // marked released.
    if (!log_ || connection_ != &c) {
        if (log_) log_->released = true;
        log_ = c.trackRowChanges(table_);
        connection_ = &c;
    }
    bool known = log_->complete && !forgotten_;
    forgotten_ = false;
    // Read inside an open transaction, rows may still be rolled back to a savepoint unseen.
    const bool committed = c.handle() && sqlite3_get_autocommit(c.handle()) != 0;
    const std::int64_t schema = ex.selectValue("PRAGMA schema_version")->toInt();
    if (schema != schemaVersion_) {
        schemaVersion_ = schema;
        schemaAllows_ = schemaAllowsPatching(ex);
        known = false;
    }
    // Changes only when another connection commits.
    const std::int64_t data = ex.selectValue("PRAGMA data_version")->toInt();
    if (data != dataVersion_) {
        dataVersion_ = data;
        known = false;
    }
    std::vector<std::int64_t> rowids;
    rowids.swap(log_->rowids);
    // A look inside a transaction spoils the next look as well: the rowids swapped out here may
    // belong to writes that are undone later, and the cleared flag makes that next look whole.
    log_->complete = committed && schemaAllows_;
    if (!known || !committed || !schemaAllows_) return std::nullopt;
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    // Counted after duplicates are gone: a row written ten times takes one place of the limit.
    if (rowids.size() > limit) return std::nullopt;
    return rowids;
}

void forEachRowidChunk(const std::vector<std::int64_t>& rowids,
                       const std::function<void(const std::string& placeholders, const SqlArgs& args)>& fn) {
    // For example, 300 rowids give chunks of 256 and 44, the second padded to 64 with 20 more
    // copies of its last rowid. An empty list makes no call.
    constexpr std::size_t kChunk = 256;
    std::string placeholders;
    SqlArgs args;
    for (std::size_t start = 0; start < rowids.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, rowids.size() - start);
        std::size_t padded = 1;
        while (padded < n) padded *= 2;
        args.clear();
        for (std::size_t i = 0; i < padded; ++i) args.emplace_back(rowids[start + std::min(i, n - 1)]);
        placeholders.clear();
        for (std::size_t i = 0; i < padded; ++i) placeholders += i ? ", ?" : "?";
        fn(placeholders, args);
    }
}

}  // namespace qv::db
