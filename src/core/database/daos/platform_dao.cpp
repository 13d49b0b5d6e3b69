/*
 * Reads, watches, upserts and soft-deletes platform rows; the watched list leaves out deleted
 * rows, while the lookup by id does not filter them.
 */
#include "core/database/daos/platform_dao.h"

#include "core/database/daos/soft_delete.h"

namespace qv::db {

WatchHandle PlatformDao::watchAll(std::function<void(const std::vector<PlatformRecord>&)> onData,
                                  std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<PlatformRecord>>(
        [](Executor& ex) {
            // Platforms with the same sort order are listed by name, which keeps ties from
            // changing places between deliveries.
            return ex.selectRows<PlatformRecord>("WHERE deleted_at IS NULL ORDER BY sort_order ASC, name ASC");
        },
        {PlatformRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

std::optional<PlatformRecord> PlatformDao::getById(Executor& ex, const std::string& id) const {
    return ex.selectOne<PlatformRecord>("WHERE id = ?", {id});
}

void PlatformDao::upsert(Executor& ex, const PlatformRecordsCompanion& c) const {
    ex.upsert(c);
}

int PlatformDao::softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const {
    return softDeleteRow<PlatformRecordsCompanion>(ex, id, at);
}

}  // namespace qv::db
