#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qv::db {

class Executor;

// Bulk writes into emptied tables: the per-row insert triggers of the large tables are set aside while the
// rows go in, and their markers are written after from the whole table at once: the same marker rows, with
// the same earliest days and as many writes counted as the triggers would have counted. Everything stays in
// the caller's transaction, so a failure brings the triggers back with the rows.
class BulkProjectionMarkers {
public:
    enum class List { activities, quotes };

    // Drops the insert trigger of each list (one that is not installed marks nothing and is left alone).
    BulkProjectionMarkers(Executor& ex, std::initializer_list<List> lists);
    BulkProjectionMarkers(const BulkProjectionMarkers&) = delete;
    BulkProjectionMarkers& operator=(const BulkProjectionMarkers&) = delete;

    // After the rows are in: the triggers as they were, then their markers. Only for tables that held no
    // row of the list before the bulk write: the markers are taken from every row.
    void finish();

private:
    Executor& ex_;
    std::vector<std::pair<List, std::string>> held_;  // the list and its trigger's stored text
};

}  // namespace qv::db
