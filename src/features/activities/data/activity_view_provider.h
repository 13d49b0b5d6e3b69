#pragma once

#include "core/database/activity_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

// The ledger as the transactions list shows it: the live activities (newest first) with the accounts and
// assets they refer to. Built anew on every change of any of the three.
struct ActivityViewData {
    ActivityRows activities;
    // Every live account (archived ones too) in creation order; `accountsById` indexes it.
    std::vector<AccountRecord> accounts;
    std::unordered_map<std::string, std::size_t> accountsById;
    std::vector<AssetRecord> assets;
    std::unordered_map<std::string, std::size_t> assetsById;

    // A later row with the same id replaces an earlier one, keeping the earlier one's place.
    static ActivityViewData build(ActivityRows activities, const std::vector<AccountRecord>& accounts,
                                  const std::vector<AssetRecord>& assets);

    const AccountRecord* account(const std::string& id) const;
    const AssetRecord* asset(const std::string& id) const;
    const AccountRecord* accountOf(const ActivityRecord& activity) const { return account(activity.accountId); }
    const AssetRecord* assetOf(const ActivityRecord& activity) const {
        return activity.assetId ? asset(*activity.assetId) : nullptr;
    }
};

// Shared, since a copy of a 100,000-row ledger must not be taken on the UI thread.
using ActivityViewDataPtr = std::shared_ptr<const ActivityViewData>;

// Follows activitiesProvider, allAccountsProvider and assetsProvider; fails when any of them fails.
extern const FutureProvider<ActivityViewDataPtr> activityViewProvider;

}  // namespace qv
