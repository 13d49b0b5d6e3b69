#pragma once

#include "core/database/daos/account_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "portfolio/ledger/account_input.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;

// The writer of accounts. Every write is one transaction with its change-log events; inside another
// write's transaction it joins it.
class AccountRepository {
public:
    AccountRepository(db::AppDatabase& db, const Clock& clock);

    db::WatchHandle watchAll(bool includeArchived, std::function<void(const std::vector<AccountRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    QFuture<std::vector<AccountRecord>> getAll() const;
    QFuture<std::optional<AccountRecord>> getById(const std::string& id) const;

    // The stored row as read back. An id naming a soft-deleted account revives it.
    QFuture<AccountRecord> create(AccountInput input);
    // Every field of the form is written; an absent portfolio or platform keeps the account's.
    QFuture<void> update(AccountRecord account, AccountInput input);
    QFuture<void> setArchived(AccountRecord account, bool archived);
    // Soft delete of the account with its live activities, holdings snapshots and contribution limits.
    QFuture<void> remove(std::string accountId);

    // The same writes on a running executor (they join its transaction).
    AccountRecord create(db::Executor& ex, const AccountInput& input);
    void update(db::Executor& ex, const AccountRecord& account, const AccountInput& input);
    void setArchived(db::Executor& ex, const AccountRecord& account, bool archived);
    void remove(db::Executor& ex, const std::string& accountId);

private:
    db::AppDatabase& db_;
    const Clock& clock_;
    db::AccountDao dao_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
