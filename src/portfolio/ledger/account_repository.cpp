/*
 * Reads and writes accounts, pairing each write with its change-log events in one transaction. The
 * overloads that return a future hand the work to the database and call the synchronous overload
 * of the same name on the executor they receive. Create, update and archive upsert a row, read it
 * back and log what was stored; remove soft-deletes the account with its dependent rows and logs
 * the deletes. A throw inside the transaction undoes rows and events together.
 */
#include "portfolio/ledger/account_repository.h"

#include "core/database/tables/activity_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "portfolio/ledger/soft_delete.h"

#include <stdexcept>

namespace qv {

namespace {

// The table name is joined into the SQL text because a name can't be bound as a parameter, so pass
// only fixed names from the code; the account id is bound.
std::vector<std::string> liveIds(db::Executor& ex, const char* table, const std::string& accountId) {
    std::vector<std::string> ids;
    for (const auto& row : ex.select(
             std::string("SELECT id FROM ") + table + " WHERE account_id = ? AND deleted_at IS NULL", {accountId}))
        ids.push_back(row.at(0).toText());
    return ids;
}

// Uses the same condition as liveIds, so within one transaction both cover the same rows, and a
// row deleted earlier keeps its old deletion time.
template <class Comp>
void softDeleteLive(db::Executor& ex, const std::string& accountId, const DateTime& now) {
    markDeleted<Comp>(ex, now, "account_id = ? AND deleted_at IS NULL", {accountId});
}

}  // namespace

AccountRepository::AccountRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), dao_(db), outbox_(db, clock) {}

db::WatchHandle AccountRepository::watchAll(bool includeArchived,
                                            std::function<void(const std::vector<AccountRecord>&)> onData,
                                            std::function<void(const std::exception_ptr&)> onError) const {
    return dao_.watchAll(includeArchived, std::move(onData), std::move(onError));
}

QFuture<std::vector<AccountRecord>> AccountRepository::getAll() const {
    return db_.run([this](db::Executor& ex) { return dao_.getAll(ex, true); });
}

QFuture<std::optional<AccountRecord>> AccountRepository::getById(const std::string& id) const {
    return db_.run([this, id](db::Executor& ex) { return dao_.getById(ex, id); });
}

// The input is moved into the task, which therefore doesn't depend on the caller's copy.
QFuture<AccountRecord> AccountRepository::create(AccountInput input) {
    return db_.run([this, input = std::move(input)](db::Executor& ex) { return create(ex, input); });
}

QFuture<void> AccountRepository::update(AccountRecord account, AccountInput input) {
    return db_.run([this, account = std::move(account), input = std::move(input)](db::Executor& ex) {
        update(ex, account, input);
    });
}

QFuture<void> AccountRepository::setArchived(AccountRecord account, bool archived) {
    return db_.run(
        [this, account = std::move(account), archived](db::Executor& ex) { setArchived(ex, account, archived); });
}

QFuture<void> AccountRepository::remove(std::string accountId) {
    return db_.run([this, accountId = std::move(accountId)](db::Executor& ex) { remove(ex, accountId); });
}

AccountRecord AccountRepository::create(db::Executor& ex, const AccountInput& input) {
    const DateTime now = clock_.nowUtc();
    // Read before the write: only a live account keeps its creation time.
    std::optional<AccountRecord> stored;
    std::string id;
    if (input.id) {
        id = *input.id;
        // Finds live accounts only. For a deleted or unknown id stored stays empty, and the row
        // gets the current time as its creation time.
        stored = dao_.getById(ex, id);
    } else {
        id = newUuidV4();
    }
    AccountRecord result;
    ex.transaction([&] {
        dao_.upsert(ex, accountCreateRow(input, id, stored, now));
        const auto row = dao_.getById(ex, id);
        // The throw leaves the transaction, so the upsert before it is undone as well.
        if (!row) throw std::logic_error("账户创建失败");
        // The event is built from the row read back, not from the input, so it carries the
        // normalised values: a name given as "  Broker " is logged as "Broker".
        outbox_.recordAccount(ex, *row);
        result = *row;
    });
    return result;
}

void AccountRepository::update(db::Executor& ex, const AccountRecord& account, const AccountInput& input) {
    const DateTime now = clock_.nowUtc();
    ex.transaction([&] {
        dao_.upsert(ex, accountUpdateRow(account, input, now));
        // The upsert also reaches a deleted account, but getById then finds nothing and no event
        // is logged.
        if (const auto row = dao_.getById(ex, account.id)) outbox_.recordAccount(ex, *row);
    });
}

void AccountRepository::setArchived(db::Executor& ex, const AccountRecord& account, bool archived) {
    const DateTime now = clock_.nowUtc();
    ex.transaction([&] {
        dao_.upsert(ex, accountArchiveRow(account, archived, now));
        if (const auto row = dao_.getById(ex, account.id)) outbox_.recordAccount(ex, *row);
    });
}

// Doesn't ask whether the account is live. A repeated call logs the account's delete again, but
// nothing for its dependants, which are no longer live.
void AccountRepository::remove(db::Executor& ex, const std::string& accountId) {
    const DateTime now = clock_.nowUtc();
    ex.transaction([&] {
        // The ids must be read before the soft deletes; afterwards liveIds would find none and the
        // dependants' delete events would be lost.
        const auto activities = liveIds(ex, "activity_records", accountId);
        const auto snapshots = liveIds(ex, "holdings_snapshot_records", accountId);
        const auto limits = liveIds(ex, "contribution_limit_records", accountId);
        dao_.softDeleteById(ex, accountId, now);
        softDeleteLive<ActivityRecordsCompanion>(ex, accountId, now);
        softDeleteLive<HoldingsSnapshotRecordsCompanion>(ex, accountId, now);
        softDeleteLive<ContributionLimitRecordsCompanion>(ex, accountId, now);
        for (const auto& id : activities) outbox_.recordDelete(ex, SyncEntity::activity, id);
        for (const auto& id : snapshots) outbox_.recordDelete(ex, SyncEntity::holdingsSnapshot, id);
        for (const auto& id : limits) outbox_.recordDelete(ex, SyncEntity::contributionLimit, id);
        // The account's own event comes last, after those of its dependants. Two live activities,
        // one snapshot and no limits give four events.
        outbox_.recordDelete(ex, SyncEntity::account, accountId);
    });
}

}  // namespace qv
