#pragma once

#include "core/database/activity_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "platform/state/provider.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

enum class ActivityType : std::uint8_t;

// The ledger as the transactions list shows it: the live activities (newest first) with the accounts and
// assets they refer to. Built anew on every change of any of the three.
struct ActivityViewData {
    ActivityRows activities;
    // Every live account (archived ones too) in creation order; `accountsById` indexes it.
    std::vector<AccountRecord> accounts;
    std::unordered_map<std::string, std::size_t> accountsById;
    std::vector<AssetRecord> assets;
    std::unordered_map<std::string, std::size_t> assetsById;
    // Per activity, in the same order: its decoded type, and the text a search looks in (notes, symbol and
    // asset name joined with spaces, lower-cased). Built with the data, away from the UI thread.
    std::vector<ActivityType> types;
    std::vector<std::string> searchTexts;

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

// Lower-cases text for the list's search: full Unicode case mapping, plain ASCII without ICU.
std::string lowerForActivitySearch(std::string_view text);

// Follows activitiesProvider, allAccountsProvider and assetsProvider, building the data on a worker; fails
// when any of them fails.
extern const FutureProvider<ActivityViewDataPtr> activityViewProvider;

}  // namespace qv
