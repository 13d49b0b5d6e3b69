#pragma once

#include "core/database/daos/account_dao.h"
#include "core/database/daos/platform_dao.h"
#include "core/database/sync/sync_outbox_service.h"

#include <QFuture>

#include <optional>
#include <string>

namespace qv {

class Clock;

// Where accounts are held. Each write is one transaction with its change-log events.
struct PlatformInput {
    std::optional<std::string> id;
    bool isActive = true;
    std::string kind;
    std::string name;
    std::optional<std::string> provider;
    std::int64_t sortOrder = 0;
    std::optional<std::string> website;
    std::optional<std::string> logoKey;
};

class PlatformRepository {
public:
    PlatformRepository(db::AppDatabase& db, const Clock& clock);

    db::WatchHandle watchAll(std::function<void(const std::vector<PlatformRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    // Soft-deleted platforms too.
    QFuture<std::optional<PlatformRecord>> getById(const std::string& id) const;
    // Creates or overwrites (and revives) a platform; a blank website, provider or logo keeps the stored one.
    // A blank name fails with std::invalid_argument before anything is written.
    QFuture<PlatformRecord> save(PlatformInput input);
    QFuture<void> setActive(std::string id, bool active);
    // Soft delete; every account on the platform is detached.
    QFuture<void> remove(std::string id);

private:
    PlatformRecord save(db::Executor& ex, const PlatformInput& input);

    db::AppDatabase& db_;
    const Clock& clock_;
    db::PlatformDao dao_;
    db::AccountDao accounts_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
