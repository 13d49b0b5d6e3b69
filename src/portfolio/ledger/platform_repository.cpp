/*
 * Stores platforms and queues sync events for the changes. New, edited and reactivated platforms
 * all pass through `save` on an executor, which upserts the row, reads it back and records it in
 * one transaction. Removal is a soft delete that also detaches the platform's accounts and records
 * both sides.
 */
#include "portfolio/ledger/platform_repository.h"

#include "core/database/tables/account_records.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <stdexcept>

namespace qv {

namespace {

// Blank input keeps the stored value, so a save can replace these texts but never clear them.
std::optional<std::string> givenOrStored(const std::optional<std::string>& given,
                                         const std::optional<std::string>& stored) {
    if (given && !isBlank(*given)) return trim(*given);
    return stored;
}

}  // namespace

PlatformRepository::PlatformRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), dao_(db), accounts_(db), outbox_(db, clock) {}

db::WatchHandle PlatformRepository::watchAll(std::function<void(const std::vector<PlatformRecord>&)> onData,
                                             std::function<void(const std::exception_ptr&)> onError) const {
    return dao_.watchAll(std::move(onData), std::move(onError));
}

QFuture<std::optional<PlatformRecord>> PlatformRepository::getById(const std::string& id) const {
    return db_.run([this, id](db::Executor& ex) { return dao_.getById(ex, id); });
}

QFuture<PlatformRecord> PlatformRepository::save(PlatformInput input) {
    return db_.run([this, input = std::move(input)](db::Executor& ex) { return save(ex, input); });
}

PlatformRecord PlatformRepository::save(db::Executor& ex, const PlatformInput& in) {
    const DateTime now = clock_.nowUtc();
    // An id that finds no row is still used: the platform is then created under it, with the
    // current time as `createdAt`.
    const std::optional<PlatformRecord> stored = in.id ? dao_.getById(ex, *in.id) : std::nullopt;
    const std::string id = in.id ? *in.id : newUuidV4();
    const std::string name = trim(in.name);
    // Thrown before the transaction starts, so nothing has been written.
    if (name.empty()) throw std::invalid_argument("平台名称不能为空");
    PlatformRecord result;
    ex.transaction([&] {
        PlatformRecordsCompanion c;
        c.id = id;
        c.name = name;
        c.kind = in.kind;
        c.website = givenOrStored(in.website, stored ? stored->website : std::nullopt);
        c.logoKey = givenOrStored(in.logoKey, stored ? stored->logoKey : std::nullopt);
        c.provider = givenOrStored(in.provider, stored ? stored->provider : std::nullopt);
        c.sortOrder = in.sortOrder;
        c.isActive = in.isActive;
        c.createdAt = stored ? stored->createdAt : now;
        c.updatedAt = now;
        c.deletedAt = std::nullopt;
        dao_.upsert(ex, c);
        const auto row = dao_.getById(ex, id);
        if (!row) throw std::logic_error("平台保存失败");
        outbox_.recordPlatform(ex, *row);
        result = *row;
    });
    return result;
}

QFuture<void> PlatformRepository::setActive(std::string id, bool active) {
    return db_.run([this, id = std::move(id), active](db::Executor& ex) {
        const auto row = dao_.getById(ex, id);
        if (!row) return;
        // `save` writes name, kind, order and the active flag outright, so the stored values must
        // all be passed along with the new flag.
        save(ex, PlatformInput{row->id, active, row->kind, row->name, row->provider, row->sortOrder, row->website,
                               row->logoKey});
    });
}

QFuture<void> PlatformRepository::remove(std::string id) {
    return db_.run([this, id = std::move(id)](db::Executor& ex) {
        if (!dao_.getById(ex, id)) return;
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            // Must come before the update below, after which no account matches this platform id
            // any more.
            const auto members = ex.selectRows<AccountRecord>("WHERE platform_id = ?", {id});
            dao_.softDeleteById(ex, id, now);
            AccountRecordsCompanion detach;
            detach.platformId = std::nullopt;
            detach.updatedAt = now;
            ex.update(detach, "platform_id = ?", {id});
            // Accounts are read again so their events carry the cleared platform; one that
            // `getById` does not return gets no event.
            for (const auto& account : members)
                if (const auto row = accounts_.getById(ex, account.id)) outbox_.recordAccount(ex, *row);
            outbox_.recordDelete(ex, SyncEntity::platform, id);
        });
    });
}

}  // namespace qv
