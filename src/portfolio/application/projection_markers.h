#pragma once

// The planner: from the pending invalidation markers, the cached projection and the current accounts
// to the least work that covers them. Pure functions; no input is changed.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "portfolio/domain/projection/projection_marker.h"

namespace qv {

// Asset id → the accounts that hold or held it.
using HoldersByAsset = std::unordered_map<std::string, std::vector<std::string>>;

// One activity that belongs to a transfer or exchange group, on its kernel day.
struct TransferLeg {
    std::string accountId;
    std::string groupId;
    LocalDate day;
    // Names an asset: the lots it moves come from the other account's books. A group of cash legs
    // only needs the other legs in the request, which a refold gets without refolding their accounts.
    bool movesHoldings = true;
};

// accountIds: the current accounts (archived included) in listing order; canRevalue: the cache holds
// daily snapshots of at least one account.
MarkerProjectionPlan planProjectionFromMarkers(const std::vector<std::string>& accountIds, bool hasCache,
                                               bool canRevalue, const HoldersByAsset& holdersByAsset,
                                               const std::vector<ProjectionMarker>& markers);

// When the day has moved on since the cache was written, every account is refolded, each from the
// earlier of the cached as-of day and its start day in accountPathPlan: the plan of the same markers
// made without revaluation. Without that, changes dated before the as-of day would be consumed and
// never recomputed. Keys are "yyyy-MM-dd"; a full plan stays full.
MarkerProjectionPlan applyAsOfChange(const std::vector<std::string>& accountIds,
                                     const std::optional<std::string>& cachedAsOfKey, const std::string& todayKey,
                                     const MarkerProjectionPlan& plan, const MarkerProjectionPlan& accountPathPlan);

// The accounts whose own row was inserted or changed: only those writes mark an account from the
// beginning (an activity dated on or before the first day does too, which costs a refold, never a
// wrong result).
std::vector<std::string> accountsWithRowChanges(const std::vector<ProjectionMarker>& markers);

// A refold takes in every account that shares a group that moves holdings with a refolded account's
// activity on or after its start day, from that leg's day, until nothing changes: a security
// transfer-in takes its lots from the other account's books. Groups of cash legs take in no account:
// the refold pairs them with the other accounts' legs alone (a change to a leg marks both accounts).
// The exception are the changedAccounts: whether an account is booked at all (archived, tracked by
// holdings, deleted) decides whether the other accounts' legs pass between two books or cross their
// edge, so every group of theirs takes the other accounts in. Other plans are returned unchanged.
MarkerProjectionPlan closeOverTransferGroups(const std::vector<std::string>& accountIds,
                                             const MarkerProjectionPlan& plan, const std::vector<TransferLeg>& legs,
                                             const std::vector<std::string>& changedAccounts = {});

// The legs of the given accounts by account and by group, for several closures over one ledger's legs
// (which must outlive it): each closure would otherwise key tens of thousands of legs again.
struct TransferLegIndex {
    std::unordered_map<std::string_view, std::vector<const TransferLeg*>> byAccount;
    std::unordered_map<std::string_view, std::vector<const TransferLeg*>> byGroup;
};
TransferLegIndex indexTransferLegs(const std::vector<std::string>& accountIds, const std::vector<TransferLeg>& legs);
// closeOverTransferGroups over the legs of `index`.
MarkerProjectionPlan closeOverTransferGroups(const TransferLegIndex& index, const MarkerProjectionPlan& plan,
                                             const std::vector<std::string>& changedAccounts = {});

struct ProjectionPlanInputs {
    std::vector<std::string> accountIds;
    bool hasCache = false;
    bool canRevalue = false;
    HoldersByAsset holdersByAsset;
    std::vector<ProjectionMarker> markers;
    std::optional<std::string> cachedAsOfKey;
    std::string todayKey;
    std::vector<TransferLeg> transferLegs;
};

// The whole planning of one run: the markers, the change of day, then the transfer groups.
MarkerProjectionPlan planProjection(const ProjectionPlanInputs& in);

}  // namespace qv
