#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

class Executor;

// Bulk writes: the per-row insert triggers of the large tables are set aside while the rows go in, and their
// markers are written after from the written rows at once: the same marker rows, with the same earliest days
// and as many writes counted as the triggers would have counted. Everything stays in the caller's
// transaction, so a failure brings the triggers back with the rows.
class BulkProjectionMarkers {
public:
    enum class List { activities, quotes };
    // Which rows the markers are taken from. all: every row, for tables emptied before the write. appended:
    // the rows inserted after construction (rowids above the largest stored then), for a write that only adds
    // rows: it must rewrite no stored row of the list, whose change a later row's transfer-group markers would
    // otherwise see before it happened.
    enum class Rows { all, appended };

    // Drops the insert trigger of each list (one that is not installed marks nothing and is left alone; so
    // is one whose table has used the largest rowid, where new rows get no rising rowid).
    BulkProjectionMarkers(Executor& ex, std::initializer_list<List> lists, Rows rows = Rows::all);
    BulkProjectionMarkers(const BulkProjectionMarkers&) = delete;
    BulkProjectionMarkers& operator=(const BulkProjectionMarkers&) = delete;

    // After the rows are in: the triggers as they were, then their markers.
    void finish();

private:
    struct Held {
        List list;
        std::string sql;                   // its trigger's stored text
        std::optional<std::int64_t> from;  // appended: the first rowid of the new rows
    };
    Executor& ex_;
    std::vector<Held> held_;
};

}  // namespace qv::db
