#pragma once

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/contribution_limit_records.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;

// How much of a limit the account's inflows of its period used, in the limit's currency.
struct ContributionLimitUsage {
    ContributionLimitRecord limit;
    Decimal used;
    Decimal remaining;                               // negative when the limit is exceeded
    std::vector<std::string> unconvertedCurrencies;  // upper-cased, in order of first appearance

    // used ÷ limit amount, from 0 to 1; 0 for a limit of zero or less.
    double progress() const;

    bool operator==(const ContributionLimitUsage&) const = default;
};

// The writer of contribution limits and the usage of a limit. Each write is one transaction with its
// change-log event.
class ContributionLimitRepository {
public:
    ContributionLimitRepository(db::AppDatabase& db, const Clock& clock);

    // Live limits, latest period start first, then by name.
    db::WatchHandle watchAll(std::function<void(const std::vector<ContributionLimitRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    QFuture<std::vector<ContributionLimitRecord>> getAll() const;
    // Creates or overwrites (and revives) a limit; nothing is validated here.
    QFuture<void> save(std::string accountId, std::string currency, std::optional<std::string> id, Decimal limitAmount,
                       std::string name, DateTime periodEnd, DateTime periodStart);
    // Soft delete; the delete event is appended even when no row has the id.
    QFuture<void> remove(std::string id);
    // The posted inflows of the limit's account whose local calendar day lies within the period's days,
    // converted with the exchange rates stored now.
    QFuture<ContributionLimitUsage> usage(ContributionLimitRecord limit) const;

private:
    db::AppDatabase& db_;
    const Clock& clock_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
