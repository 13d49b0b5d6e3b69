/*
 * Decides how much of a projection must be redone, from nothing at all to a full run.
 * planProjection chains three steps whose order matters: the markers give a first plan, a change
 * of day widens it to every account, and transfer groups then draw further accounts into a refold.
 * The groups come last because which legs count depends on the final start days. A full plan
 * passes through the later steps untouched. Along this path start days only move earlier, so no
 * step loses a day that a previous one asked for.
 */
#include "portfolio/application/projection_markers.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/time/date_time.h"

namespace qv {

namespace {

bool isQuoteScope(const std::string& scope) {
    return scope.starts_with("q:");
}

// An account's scope is its bare id, so it is recognised by the absence of the other prefixes:
// "A1" passes, "@other", "a:X", "q:X" and "fx:EUR" do not. A new kind of scope needs its prefix
// here, or its markers count as accounts.
bool isAccountScope(const std::string& scope) {
    return !scope.starts_with("@") && !scope.starts_with("a:") && !scope.starts_with("q:") &&
           !scope.starts_with("fx:");
}

// Triggers date a change in the machine's zone, the kernel in the configured one, so a change on
// kernel day D-1 may be marked from D: a refold starts a day earlier than its marker says.
LocalDate dayBefore(LocalDate day) {
    return day > kProjectionEpoch ? day.addDays(-1) : day;
}

// Collects the accounts to refold, each with the earliest day met for it. Accounts keep the order
// of their first marking, which becomes the order of the plan.
class AffectedAccounts {
public:
    explicit AffectedAccounts(const std::vector<std::string>& accountIds)
        : current_(accountIds.begin(), accountIds.end()) {}

    bool isCurrent(const std::string& id) const { return current_.contains(id); }

    void markAccount(const std::string& id, LocalDate day) {
        if (!isCurrent(id)) return;
        if (LocalDate* start = starts_.find(id)) {
            // A repeated marking can only move the start earlier: 2024-03-09 followed by
            // 2024-03-02 gives 2024-03-02, and the reverse order gives the same.
            if (day < *start) *start = day;
            return;
        }
        starts_.put(id, day);
    }

    // A missing or empty asset id, an asset without holders and holders that are no longer current
    // all mark nothing; the planner sees the outcome through empty().
    void markHolders(const std::optional<std::string>& assetId, LocalDate day, const HoldersByAsset& holders) {
        if (!assetId || assetId->empty()) return;
        auto it = holders.find(*assetId);
        if (it == holders.end()) return;
        for (const std::string& holder : it->second) markAccount(holder, day);
    }

    bool empty() const { return starts_.empty(); }
    const InsertionOrderedMap<LocalDate>& starts() const { return starts_; }

private:
    std::unordered_set<std::string> current_;
    InsertionOrderedMap<LocalDate> starts_;
};

void addUnique(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// An empty or unreadable key gives no day, which applyAsOfChange answers with a full plan.
std::optional<LocalDate> parseAsOfKey(const std::string& key) {
    if (key.empty()) return std::nullopt;
    auto parsed = DateTime::tryParse(key);
    if (!parsed) return std::nullopt;
    return LocalDate::fromEpochDay(parsed->epochDay());
}

MarkerProjectionPlan refoldPlan(std::string reason, const InsertionOrderedMap<LocalDate>& starts) {
    MarkerProjectionPlan plan = MarkerProjectionPlan::of(ProjectionWork::refoldAccounts, std::move(reason));
    plan.accounts = starts.keys();
    plan.startDates = starts;
    return plan;
}

}  // namespace

MarkerProjectionPlan planProjectionFromMarkers(const std::vector<std::string>& accountIds, bool hasCache,
                                               bool canRevalue, const HoldersByAsset& holdersByAsset,
                                               const std::vector<ProjectionMarker>& markers) {
    if (markers.empty()) {
        return hasCache ? MarkerProjectionPlan::of(ProjectionWork::none, "no-markers")
                        : MarkerProjectionPlan::of(ProjectionWork::full, "no-cache");
    }
    // Without a cache there is nothing to build on, and an all-marker leaves nothing to narrow
    // down, so the remaining markers are not looked at.
    if (!hasCache || std::any_of(markers.begin(), markers.end(), [](const auto& m) { return m.isAll(); })) {
        return MarkerProjectionPlan::of(ProjectionWork::full, "all-or-no-cache");
    }

    std::vector<const ProjectionMarker*> quotes;
    std::vector<const ProjectionMarker*> others;
    for (const ProjectionMarker& m : markers) (isQuoteScope(m.scope) ? quotes : others).push_back(&m);

    // Revaluation is open only when quotes are all that changed. A single marker of another kind
    // sends the quotes down the refold path too.
    if (others.empty() && canRevalue) {
        std::vector<std::string> assets;
        std::optional<LocalDate> from;
        for (const ProjectionMarker* m : quotes) {
            auto asset = m->assetId();
            if (!asset || asset->empty()) continue;
            addUnique(assets, *asset);
            // One day serves all the assets, held or not: Z from 2024-03-05 and X from 2024-03-12
            // give 2024-03-05. It is the marker's own day, without the step back a refold takes.
            if (!from || m->dirtyFrom < *from) from = m->dirtyFrom;
        }
        if (assets.empty()) return MarkerProjectionPlan::of(ProjectionWork::none, "quote-without-assets");
        const bool held = std::any_of(assets.begin(), assets.end(), [&](const std::string& a) {
            auto it = holdersByAsset.find(a);
            return it != holdersByAsset.end() && !it->second.empty();
        });
        MarkerProjectionPlan plan = held ? MarkerProjectionPlan::of(ProjectionWork::revalue, "quotes")
                                         : MarkerProjectionPlan::of(ProjectionWork::factsOnly, "unheld-quotes");
        plan.assets = std::move(assets);
        plan.from = from;
        return plan;
    }

    AffectedAccounts affected(accountIds);
    bool assetMarker = false;
    for (const ProjectionMarker* m : others) {
        const std::string& scope = m->scope;
        if (scope.starts_with("a:")) {
            assetMarker = true;
            // The marker's own day plays no part here: an asset change reaches back over the
            // holders' whole history.
            affected.markHolders(m->assetId(), kProjectionEpoch, holdersByAsset);
        } else if (scope.starts_with("fx:")) {
            for (const std::string& id : accountIds) affected.markAccount(id, dayBefore(m->dirtyFrom));
        } else if (scope.starts_with("@")) {
            continue;
        } else {
            // An id outside the current accounts has no books to refold, so it ends the planning
            // with a full run, whatever was marked before it.
            if (!affected.isCurrent(scope)) {
                return MarkerProjectionPlan::of(ProjectionWork::full, "unknown-account-marker");
            }
            affected.markAccount(scope, dayBefore(m->dirtyFrom));
        }
    }
    // Quotes come after the other markers, so holders they add are listed behind accounts already
    // marked, while the start day is still the earliest of both.
    for (const ProjectionMarker* m : quotes)
        affected.markHolders(m->assetId(), dayBefore(m->dirtyFrom), holdersByAsset);

    // No account is touched, but a quote or asset marker still asks for the facts; only what is
    // left, such as an unknown @ scope, needs no work.
    if (affected.empty()) {
        return quotes.empty() && !assetMarker
                   ? MarkerProjectionPlan::of(ProjectionWork::none, "markers-without-accounts")
                   : MarkerProjectionPlan::of(ProjectionWork::factsOnly, "unheld-assets");
    }
    return refoldPlan(others.empty() ? "quotes-refold" : "facts", affected.starts());
}

MarkerProjectionPlan applyAsOfChange(const std::vector<std::string>& accountIds,
                                     const std::optional<std::string>& cachedAsOfKey, const std::string& todayKey,
                                     const MarkerProjectionPlan& plan, const MarkerProjectionPlan& accountPathPlan) {
    if (plan.work == ProjectionWork::full || !cachedAsOfKey) return plan;
    if (*cachedAsOfKey == todayKey) return plan;
    const auto cached = parseAsOfKey(*cachedAsOfKey);
    const auto today = parseAsOfKey(todayKey);
    if (!cached || !today) return MarkerProjectionPlan::of(ProjectionWork::full, "as-of-unreadable");
    if (*cached > *today) return MarkerProjectionPlan::of(ProjectionWork::full, "clock-backwards");
    // A full plan carries no start days, so reading it below would silently start every account at
    // the cached day.
    if (accountPathPlan.work == ProjectionWork::full) return accountPathPlan;

    InsertionOrderedMap<LocalDate> starts;
    for (const std::string& id : accountIds) {
        // With a cache of 2024-03-20, an account whose own start is 2024-03-11 keeps that day, and
        // one without a start gets 2024-03-20.
        LocalDate start = *cached;
        if (const LocalDate* own = accountPathPlan.startDates.find(id); own && *own < start) start = *own;
        starts.put(id, start);
    }
    return refoldPlan("new-day", starts);
}

std::vector<std::string> accountsWithRowChanges(const std::vector<ProjectionMarker>& markers) {
    std::vector<std::string> out;
    for (const ProjectionMarker& m : markers) {
        if (isAccountScope(m.scope) && m.dirtyFrom <= kProjectionEpoch) addUnique(out, m.scope);
    }
    return out;
}

TransferLegIndex indexTransferLegs(const std::vector<std::string>& accountIds, const std::vector<TransferLeg>& legs) {
    const std::unordered_set<std::string> current(accountIds.begin(), accountIds.end());
    // Keyed by views into the legs: a ledger has tens of thousands of legs and this runs while a plan waits.
    TransferLegIndex index;
    index.byAccount.reserve(current.size());
    index.byGroup.reserve(legs.size() / 2 + 1);
    for (const TransferLeg& leg : legs) {
        // Legs without a group would otherwise all meet under the empty key and look like one
        // large transfer.
        if (leg.groupId.empty() || !current.contains(leg.accountId)) continue;
        index.byAccount[leg.accountId].push_back(&leg);
        index.byGroup[leg.groupId].push_back(&leg);
    }
    return index;
}

MarkerProjectionPlan closeOverTransferGroups(const std::vector<std::string>& accountIds,
                                             const MarkerProjectionPlan& plan, const std::vector<TransferLeg>& legs,
                                             const std::vector<std::string>& changedAccounts) {
    if (plan.work != ProjectionWork::refoldAccounts || legs.empty()) return plan;
    return closeOverTransferGroups(indexTransferLegs(accountIds, legs), plan, changedAccounts);
}

MarkerProjectionPlan closeOverTransferGroups(const TransferLegIndex& index, const MarkerProjectionPlan& plan,
                                             const std::vector<std::string>& changedAccounts) {
    // Only a refold has start days to close over; a revaluation or facts-only plan has none.
    if (plan.work != ProjectionWork::refoldAccounts) return plan;
    const std::unordered_set<std::string> changed(changedAccounts.begin(), changedAccounts.end());
    const auto& byAccount = index.byAccount;
    const auto& byGroup = index.byGroup;

    MarkerProjectionPlan out = plan;
    std::deque<std::string> work(out.accounts.begin(), out.accounts.end());
    // Mirrors what is waiting in the deque, so an account is never queued twice at once. It may
    // return after it was handled, if its start moves earlier; starts only fall to days of
    // existing legs, so the loop ends.
    std::unordered_set<std::string> queued(work.begin(), work.end());
    while (!work.empty()) {
        const std::string account = work.front();
        work.pop_front();
        queued.erase(account);
        auto own = byAccount.find(account);
        if (own == byAccount.end()) continue;
        const LocalDate* startPtr = out.startDates.find(account);
        // A copy, because the loop below changes the start days. A listed account without one is
        // refolded from the beginning, so all its legs count.
        const LocalDate start = startPtr ? *startPtr : kProjectionEpoch;
        const bool wholeAccount = changed.contains(account);
        for (const TransferLeg* leg : own->second) {
            // Legs before the start day are not refolded and reach nobody: with a start of
            // 2024-03-09, a leg of 2024-03-01 is passed over.
            if (leg->day < start) continue;
            const std::vector<const TransferLeg*>& group = byGroup.at(leg->groupId);
            if (!wholeAccount &&
                std::none_of(group.begin(), group.end(), [](const TransferLeg* l) { return l->movesHoldings; }))
                continue;
            for (const TransferLeg* other : group) {
                if (other == leg) continue;
                LocalDate* otherStart = out.startDates.find(other->accountId);
                if (otherStart == nullptr) {
                    if (std::find(out.accounts.begin(), out.accounts.end(), other->accountId) != out.accounts.end()) {
                        continue;  // refolded from the beginning already
                    }
                    out.accounts.push_back(other->accountId);
                    // The partner starts at its own leg's day, which can differ from this one: a
                    // leg of 2024-03-15 may bring in a partner from 2024-03-14.
                    out.startDates.put(other->accountId, other->day);
                } else if (other->day < *otherStart) {
                    *otherStart = other->day;
                } else {
                    continue;
                }
                // The earlier start may expose more of the partner's legs, so its groups are
                // walked again.
                if (queued.insert(other->accountId).second) work.push_back(other->accountId);
            }
        }
    }
    return out;
}

MarkerProjectionPlan planProjection(const ProjectionPlanInputs& in) {
    MarkerProjectionPlan plan =
        planProjectionFromMarkers(in.accountIds, in.hasCache, in.canRevalue, in.holdersByAsset, in.markers);
    if (in.cachedAsOfKey && *in.cachedAsOfKey != in.todayKey && plan.work != ProjectionWork::full) {
        // A revaluation plan has no start days, so the same markers are planned again with
        // revaluation off. When it was off already, the plan at hand is that one.
        const MarkerProjectionPlan accountPath =
            in.canRevalue ? planProjectionFromMarkers(in.accountIds, in.hasCache, false, in.holdersByAsset, in.markers)
                          : plan;
        plan = applyAsOfChange(in.accountIds, in.cachedAsOfKey, in.todayKey, plan, accountPath);
    }
    return closeOverTransferGroups(in.accountIds, plan, in.transferLegs, accountsWithRowChanges(in.markers));
}

}  // namespace qv
