#pragma once

// Canonical facts brought up to date from the cached ones: only the accounts, assets and quotes that
// the pending markers name are normalised again; everything else is taken over from the cache.

#include <optional>
#include <string>
#include <vector>

#include "core/database/quote_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "kernel/kernel_models.h"

namespace qv {

struct ProjectionMarker;

// Asset id → the accounts that hold or traded it, in the order they were met.
using AssetHolders = InsertionOrderedMap<std::vector<std::string>>;

// The facts current for the scopes of the pending markers, or nothing when the change cannot be
// patched ("@all" pending, another base currency or zone, an account or asset added or removed
// without a marker of its own). The cached facts are not changed; lists that need no change are
// shared with them.
std::optional<CanonicalFacts> patchCachedFacts(const std::vector<AccountRecord>& accounts,
                                               const std::vector<ActivityRecord>& activities,
                                               const std::vector<AssetRecord>& assets, const CanonicalFacts& cached,
                                               const AssetHolders& holders,
                                               const std::vector<std::string>& markerScopes, const KernelPolicy& policy,
                                               const QuoteRows& quotes);

// The same over the pending markers (only their scopes are read).
std::optional<CanonicalFacts> patchCachedFacts(const std::vector<AccountRecord>& accounts,
                                               const std::vector<ActivityRecord>& activities,
                                               const std::vector<AssetRecord>& assets, const CanonicalFacts& cached,
                                               const AssetHolders& holders,
                                               const std::vector<ProjectionMarker>& markers, const KernelPolicy& policy,
                                               const QuoteRows& quotes);

}  // namespace qv
