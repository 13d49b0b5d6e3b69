#pragma once

#include "platform/state/provider.h"

#include <memory>

namespace qv {

namespace db {
class SyncOutboxRepository;
class SyncOutboxService;
class SyncStateRepository;
}  // namespace db

// Sync bookkeeping over the live database; each is built again when the database is swapped and keeps its
// database alive while it is held.
extern const Provider<std::shared_ptr<db::SyncStateRepository>> syncStateRepositoryProvider;
extern const Provider<std::shared_ptr<db::SyncOutboxRepository>> syncOutboxRepositoryProvider;
extern const Provider<std::shared_ptr<db::SyncOutboxService>> syncOutboxServiceProvider;

}  // namespace qv
