#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

namespace db {
class AppDatabase;
class Executor;
}  // namespace db
struct ContributionLimitUsage;
struct PerformanceResult;

// One live holdings snapshot of an account with its rows.
struct AccountSnapshotView {
    HoldingsSnapshotRecord snapshot;
    std::vector<SnapshotPositionRecord> positions;
    std::vector<SnapshotBalanceRecord> balances;

    bool operator==(const AccountSnapshotView&) const = default;
};

// The account's live snapshots, newest first, each with its positions and balances in the order read.
std::vector<AccountSnapshotView> loadAccountSnapshots(db::Executor& ex, const std::string& accountId);
// The account's activities that are not deleted, newest first (the later created first within a moment).
std::vector<ActivityRecord> loadAccountActivities(db::AppDatabase& database, db::Executor& ex,
                                                  const std::string& accountId);

// The account page's reads, keyed by account id. They are one-shot: the page and the cash dialog
// invalidate them after their own writes.
extern const FutureProviderFamily<std::optional<AccountRecord>, std::string> accountDetailProvider;
extern const FutureProviderFamily<std::vector<ActivityRecord>, std::string> accountActivitiesProvider;
extern const FutureProviderFamily<std::vector<AccountSnapshotView>, std::string> accountSnapshotsProvider;
// The usage of each contribution limit of the account, in the order the limits are listed.
extern const FutureProviderFamily<std::vector<ContributionLimitUsage>, std::string> accountLimitUsagesProvider;
// The full measurement of the account over the chosen range up to now, from the current kernel result;
// measured on a worker.
extern const FutureProviderFamily<std::shared_ptr<const PerformanceResult>, std::string> accountPerformanceProvider;

}  // namespace qv
