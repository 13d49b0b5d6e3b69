#pragma once

#include "core/database/connection.h"
#include "core/database/sql_value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::db {

class Executor;

// The rows of one table written since the last look, for a watched query that patches its previous
// result instead of reading the whole table again. The connection's update hook collects the rowids;
// whatever it may not have seen (the first look, a rollback, REPLACE, a DELETE without WHERE, a schema
// change or VACUUM, another connection's commit, a look inside an open transaction) makes the next look
// read everything. Used on the database thread only; may be destroyed on any thread.
class RowChangeTracker {
public:
    explicit RowChangeTracker(std::string table) : table_(std::move(table)) {}
    ~RowChangeTracker();
    RowChangeTracker(const RowChangeTracker&) = delete;
    RowChangeTracker& operator=(const RowChangeTracker&) = delete;

    // The distinct rowids written since the last call, ascending; nothing when they are not known to be
    // all of them or are more than `limit`: then the caller reads the whole table. Either way the next
    // call counts from here, so the caller reads now; if that read fails, it calls forget().
    std::optional<std::vector<std::int64_t>> take(Executor& ex, std::size_t limit);
    // The next take reads everything.
    void forget() { forgotten_ = true; }

private:
    bool schemaAllowsPatching(Executor& ex) const;

    const std::string table_;
    std::shared_ptr<Connection::RowChangeLog> log_;
    const Connection* connection_ = nullptr;
    std::int64_t schemaVersion_ = -1;
    std::int64_t dataVersion_ = -1;
    bool schemaAllows_ = false;
    bool forgotten_ = true;
};

// Calls fn with "?, ?, …" and the values for each chunk of `rowids` (at most 256 a chunk). A chunk is padded
// with its last value to a power of two, so that few statement texts come to the statement cache.
void forEachRowidChunk(const std::vector<std::int64_t>& rowids,
                       const std::function<void(const std::string& placeholders, const SqlArgs& args)>& fn);

}  // namespace qv::db
