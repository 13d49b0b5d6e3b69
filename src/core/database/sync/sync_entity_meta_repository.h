#pragma once

#include "core/database/tables/sync_entity_meta_records.h"
#include "core/domain/sync/sync_entity.h"

#include <optional>
#include <string>

namespace qv {
class Clock;
}

namespace qv::db {

class Executor;

// The last event that touched each synced row.
class SyncEntityMetaRepository {
public:
    SyncEntityMetaRepository();
    explicit SyncEntityMetaRepository(const Clock& clock);

    // One statement: the row of (entity, id) ends up describing this event alone.
    void save(Executor& ex, SyncEntity entity, const std::string& entityId, const std::string& eventId,
              const std::string& hlc, std::string_view op, std::optional<std::int64_t> seq = std::nullopt) const;
    // The row save upserts, for a caller that upserts many at once.
    SyncEntityMetaRecordsCompanion metaRow(SyncEntity entity, const std::string& entityId, const std::string& eventId,
                                           const std::string& hlc, std::string_view op,
                                           std::optional<std::int64_t> seq = std::nullopt) const;
    std::optional<SyncEntityMetaRecord> get(Executor& ex, SyncEntity entity, const std::string& entityId) const;

private:
    const Clock& clock_;
};

}  // namespace qv::db
