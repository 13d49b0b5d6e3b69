/*
 * Reads, writes and clears projection state rows through the caller's executor, keeping no state
 * between calls; the read is narrowed to the cache scope, while the delete carries no condition.
 */
#include "core/database/daos/projection_state_dao.h"

#include "core/database/executor.h"

namespace qv::db {

ProjectionStateDao::ProjectionStateDao(AppDatabase&) {}

std::optional<ProjectionStateRecord> ProjectionStateDao::get(Executor& ex) const {
    return ex.selectOne<ProjectionStateRecord>("WHERE scope = ?", {std::string(kCacheScope)});
}

void ProjectionStateDao::upsert(Executor& ex, const ProjectionStateRecordsCompanion& c) const {
    ex.upsert(c);
}

int ProjectionStateDao::deleteAll(Executor& ex) const {
    return ex.deleteWhere<ProjectionStateRecordsTable>();
}

}  // namespace qv::db
