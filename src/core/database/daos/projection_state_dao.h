#pragma once

#include "core/database/tables/projection_state_records.h"

#include <optional>

namespace qv::db {

class AppDatabase;
class Executor;

// The cached projection (scope "@cache") and the invalidation markers the triggers write beside it.
class ProjectionStateDao {
public:
    static constexpr const char* kCacheScope = "@cache";

    explicit ProjectionStateDao(AppDatabase& db);

    // The cache row; markers are never returned.
    std::optional<ProjectionStateRecord> get(Executor& ex) const;
    void upsert(Executor& ex, const ProjectionStateRecordsCompanion& c) const;
    // The cache row and every marker.
    int deleteAll(Executor& ex) const;
};

}  // namespace qv::db
