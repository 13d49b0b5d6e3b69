#include "portfolio/data/refold_planning.h"

#include <algorithm>
#include <unordered_map>

#include "core/database/quote_rows.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/text/strings.h"
#include "kernel/kernel_decimal.h"
#include "kernel/kernel_time_zone.h"
#include "kernel/normalize.h"
#include "portfolio/data/parallel_work.h"

namespace qv {

std::vector<TransferLeg> transferLegs(const std::vector<ActivityRecord>& activities, const std::string& timezone) {
    std::vector<TransferLeg> legs;
    // The day finder skips the zone lookup for instants in a span it has seen: the same days as dayOf.
    std::optional<KernelDayFinder> zone;
    for (const ActivityRecord& a : activities) {
        if (!a.sourceGroupId || a.sourceGroupId->empty()) continue;
        if (!zone) zone.emplace(KernelTimeZone::locationFor(timezone));
        const LocalDate own = LocalDate::fromEpochDay(a.activityDate.toLocal().epochDay());
        const LocalDate zoned = zone->dayOf(a.activityDate);
        legs.push_back({a.accountId, *a.sourceGroupId, std::min(own, zoned), a.assetId && !a.assetId->empty()});
    }
    return legs;
}

std::unordered_set<std::string_view> assetsValuing(const std::vector<ActivityRecord>& activities,
                                                   const std::vector<std::size_t>& picked,
                                                   const std::vector<AssetRecord>& assets) {
    // Most activities name an asset another one names too: each slice of a large list notes its own.
    constexpr std::size_t kSlice = 8192;
    std::vector<std::unordered_set<std::string_view>> usedOf((picked.size() + kSlice - 1) / kSlice);
    forEachInParallel(usedOf.size(), [&](std::size_t s) {
        for (std::size_t k = s * kSlice; k < std::min(picked.size(), (s + 1) * kSlice); ++k) {
            const ActivityRecord& a = activities[picked[k]];
            if (a.assetId && !a.assetId->empty()) usedOf[s].insert(*a.assetId);
        }
    });
    std::unordered_set<std::string_view> used;
    for (const auto& slice : usedOf) used.insert(slice.begin(), slice.end());
    for (const AssetRecord& a : assets) {
        if (a.instrumentType == "fx") used.insert(a.id);
    }
    return used;
}

std::shared_ptr<const std::vector<std::size_t>> rowsRead(const QuoteRows& rows,
                                                         const std::unordered_set<std::string_view>& assetIds,
                                                         std::optional<std::int64_t> fromMicros) {
    constexpr std::int64_t kMarginMicros = 2LL * 86'400'000'000LL;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // One look-up per asset of the list, not per row.
    std::vector<bool> wanted(rows.textKeys());
    for (std::uint32_t key = 0; key < wanted.size(); ++key) wanted[key] = assetIds.contains(rows.keyText(key));
    auto early = [&](const QuoteView& q) { return fromMicros && q.day().microsecondsSinceEpoch() < *fromMicros; };
    // A million rows are read in slices side by side, put together in their order.
    constexpr std::size_t kSlice = 65'536;
    const std::size_t slices = (rows.size() + kSlice - 1) / kSlice;
    auto sliceOf = [&](std::size_t s) { return std::pair(s * kSlice, std::min(rows.size(), (s + 1) * kSlice)); };
    // Per asset, the position of its first valid row before the cut (valid as a price and as a rate
    // alike): from there on its earlier rows are read from two days before that row. Any order of rows
    // keeps what is needed (the first valid row met before the cut is at most as late as the last one);
    // newest first, as they come, keeps the least.
    std::vector<std::size_t> firstValid(rows.textKeys(), kNone);
    if (fromMicros) {
        std::vector<std::vector<std::size_t>> firstOf(slices);
        forEachInParallel(slices, [&](std::size_t s) {
            std::vector<std::size_t>& first = firstOf[s];
            first.assign(rows.textKeys(), kNone);
            const auto [begin, end] = sliceOf(s);
            for (std::size_t i = begin; i < end; ++i) {
                const QuoteView q = rows[i];
                const std::uint32_t key = q.assetKey();
                if (!wanted[key] || first[key] != kNone || !early(q)) continue;
                if (const Decimal& close = q.close();
                    close.sign() > 0 && !(close > maxKernelMagnitude()) && close >= minFxRate())
                    first[key] = i;
            }
        });
        for (const std::vector<std::size_t>& first : firstOf) {
            for (std::size_t key = 0; key < first.size(); ++key) {
                if (firstValid[key] == kNone) firstValid[key] = first[key];
            }
        }
    }
    std::vector<std::vector<std::size_t>> keptOf(slices);
    forEachInParallel(slices, [&](std::size_t s) {
        const auto [begin, end] = sliceOf(s);
        for (std::size_t i = begin; i < end; ++i) {
            const QuoteView q = rows[i];
            const std::uint32_t key = q.assetKey();
            if (!wanted[key]) continue;
            if (early(q)) {
                const std::size_t first = firstValid[key];
                if (first != kNone && i > first &&
                    q.day().microsecondsSinceEpoch() < rows[first].day().microsecondsSinceEpoch() - kMarginMicros)
                    continue;
            }
            keptOf[s].push_back(i);
        }
    });
    auto kept = std::make_shared<std::vector<std::size_t>>();
    for (const std::vector<std::size_t>& slice : keptOf) kept->insert(kept->end(), slice.begin(), slice.end());
    return kept;
}

std::optional<std::int64_t> replayedFrom(const std::unordered_set<std::string>& run,
                                         const InsertionOrderedMap<LocalDate>& starts) {
    std::optional<LocalDate> earliest;
    for (const std::string& id : run) {
        const LocalDate* start = starts.find(id);
        if (start == nullptr) return std::nullopt;
        if (!earliest || *start < *earliest) earliest = *start;
    }
    if (!earliest) return std::nullopt;
    return (earliest->epochDay() - 3) * 86'400'000'000LL;
}

namespace {

// Whether the kernel compiles the activity into an event that reads no other activity and that no
// other reads: no transfer or conversion leg, no split, nothing of a type it does not know. Read
// as normalisation reads the type.
bool compilesAlone(const ActivityRecord& a) {
    if (a.sourceGroupId && !isBlank(*a.sourceGroupId)) return false;
    if (a.subtype && !isBlank(*a.subtype)) return false;
    const auto type = kernelActivityTypeNamed(kernelActivityTypeText(a.type, a.activityTypeOverride));
    if (!type) return false;
    switch (*type) {
    case ActivityType::buy:
    case ActivityType::sell:
    case ActivityType::dividend:
    case ActivityType::interest:
    case ActivityType::deposit:
    case ActivityType::withdrawal:
    case ActivityType::fee:
    case ActivityType::tax:
    case ActivityType::credit:
        return true;
    default:
        return false;
    }
}

// Whether normalisation surely keeps the activity of a known account, so that it makes an event.
bool surelyNormalised(const ActivityRecord& a) {
    if (!kernelTakesStatus(a.status)) return false;
    for (const std::optional<Decimal>* value : {&a.quantity, &a.unitPrice, &a.amount, &a.fee, &a.tax, &a.splitRatio}) {
        if (*value && absDecimalValue(**value) > maxKernelMagnitude()) return false;
    }
    return true;
}

}  // namespace

std::vector<std::size_t> replayedActivities(const std::vector<ActivityRecord>& all,
                                            const std::vector<std::size_t>& picked, const std::vector<char>& inRun,
                                            std::int64_t fromMicros) {
    auto at = [&](std::size_t k) { return all[picked[k]].activityDate.microsecondsSinceEpoch(); };
    auto early = [&](std::size_t k) { return at(k) < fromMicros; };
    auto groupOf = [](const ActivityRecord& a) -> std::optional<std::string_view> {
        if (!a.sourceGroupId || isBlank(*a.sourceGroupId)) return std::nullopt;
        return trimView(*a.sourceGroupId);
    };
    // A refold of most of a large ledger walks tens of thousands of activities: in slices side by side,
    // each slice's findings taken in the slices' order, as one walk in order would find them.
    constexpr std::size_t kSlice = 4096;
    const std::size_t slices = (picked.size() + kSlice - 1) / kSlice;
    auto sliceOf = [&](std::size_t s) { return std::pair(s * kSlice, std::min(picked.size(), (s + 1) * kSlice)); };
    std::vector<std::vector<std::string_view>> reachingOf(slices);
    forEachInParallel(slices, [&](std::size_t s) {
        const auto [begin, end] = sliceOf(s);
        for (std::size_t k = begin; k < end; ++k) {
            if (const auto group = groupOf(all[picked[k]]); group && !early(k)) reachingOf[s].push_back(*group);
        }
    });
    std::unordered_set<std::string_view> reaching;  // groups with a member from the first instant on
    for (const auto& groups : reachingOf) reaching.insert(groups.begin(), groups.end());
    std::vector<char> kept(picked.size(), 0);
    // Per account, into `picked`: the latest earlier one, the last of those of its day.
    using Latest = std::unordered_map<std::string_view, std::size_t>;
    auto later = [&](Latest& latest, std::string_view account, std::size_t k) {
        auto [it, added] = latest.try_emplace(account, k);
        if (!added && at(it->second) <= at(k)) it->second = k;
    };
    std::vector<Latest> latestOf(slices);
    forEachInParallel(slices, [&](std::size_t s) {
        const auto [begin, end] = sliceOf(s);
        for (std::size_t k = begin; k < end; ++k) {
            const ActivityRecord& a = all[picked[k]];
            const auto group = groupOf(a);
            if (!early(k) || (group ? reaching.contains(*group) : !compilesAlone(a))) {
                kept[k] = 1;
                continue;
            }
            if (!inRun[picked[k]] || !surelyNormalised(a)) continue;
            later(latestOf[s], a.accountId, k);
        }
    });
    // Later slices hold later positions: taken in order, a tie of days goes to the later one as above.
    Latest latestEarlier;
    for (const Latest& latest : latestOf) {
        for (const auto& [account, k] : latest) later(latestEarlier, account, k);
    }
    for (const auto& [account, k] : latestEarlier) kept[k] = 1;
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        if (kept[k]) out.push_back(picked[k]);
    }
    return out;
}

bool revalueMatters(bool hasCache, const std::vector<ProjectionMarker>& markers) {
    if (!hasCache || markers.empty()) return false;
    return std::all_of(markers.begin(), markers.end(),
                       [](const ProjectionMarker& m) { return m.scope.starts_with("q:"); });
}

namespace {

// A refold takes in the other legs of its transfer groups.
void closeTransferGroups(RefoldPlan& planned, const std::vector<std::string>& accountIds,
                         const TransferLegsSource& findLegs, const std::vector<ProjectionMarker>& markers) {
    if (planned.plan.work != ProjectionWork::refoldAccounts) return;
    if (!planned.legs) planned.legs = std::make_shared<const std::vector<TransferLeg>>(findLegs());
    planned.plan = closeOverTransferGroups(accountIds, planned.plan, *planned.legs, accountsWithRowChanges(markers));
}

}  // namespace

RefoldPlan planRun(const ProjectionPlanInputs& inputs, const TransferLegsSource& findLegs) {
    RefoldPlan out;
    out.plan = planProjection(inputs);
    closeTransferGroups(out, inputs.accountIds, findLegs, inputs.markers);
    return out;
}

RefoldPlan planWithoutRevalue(const std::vector<std::string>& accountIds, const HoldersByAsset& holders,
                              const std::vector<ProjectionMarker>& markers,
                              std::shared_ptr<const std::vector<TransferLeg>> legs,
                              const TransferLegsSource& findLegs) {
    RefoldPlan out;
    out.legs = std::move(legs);
    out.plan = planProjectionFromMarkers(accountIds, true, false, holders, markers);
    if (out.plan.work == ProjectionWork::revalue)
        out.plan = MarkerProjectionPlan::of(ProjectionWork::full, "revalue-fallback");
    closeTransferGroups(out, accountIds, findLegs, markers);
    return out;
}

MarkerProjectionPlan replayedPlan(const MarkerProjectionPlan& plan, const SeedDayOfAccount& seedDay) {
    MarkerProjectionPlan replayed = plan;
    for (const std::string& id : replayed.accounts) {
        const std::optional<LocalDate> day = seedDay(id);
        replayed.startDates.put(id, day ? day->addDays(1) : kProjectionEpoch);
    }
    return replayed;
}

bool takeClosure(MarkerProjectionPlan& plan, const MarkerProjectionPlan& replayed, const MarkerProjectionPlan& closed) {
    bool grown = false;
    for (const std::string& id : closed.accounts) {
        const LocalDate day = *closed.startDates.find(id);
        LocalDate* start = plan.startDates.find(id);
        if (start == nullptr) {
            plan.accounts.push_back(id);
            plan.startDates.put(id, day);
            grown = true;
        } else if (day < *replayed.startDates.find(id)) {
            *start = day;
            grown = true;
        }
    }
    return grown;
}

SeedRounds seedRounds(MarkerProjectionPlan plan, const std::vector<std::string>& accountIds,
                      const std::vector<TransferLeg>& legs, const SeedDayOf& dayOf) {
    SeedRounds out;
    out.plan = std::move(plan);
    InsertionOrderedMap<LocalDate> seededFor;
    std::unordered_map<std::string, std::optional<LocalDate>> days;
    // Each round closes over the same legs: they are keyed once.
    const TransferLegIndex index = indexTransferLegs(accountIds, legs);
    for (;;) {
        for (const std::string& id : out.plan.accounts) {
            const LocalDate start = *out.plan.startDates.find(id);
            const LocalDate* before = seededFor.find(id);
            if (before && *before == start) continue;
            seededFor.put(id, start);
            days[id] = dayOf(id, start);
        }
        const MarkerProjectionPlan replayed = replayedPlan(out.plan, [&](const std::string& id) { return days[id]; });
        if (!takeClosure(out.plan, replayed, closeOverTransferGroups(index, replayed))) break;
    }
    for (const std::string& id : out.plan.accounts) {
        out.asked.emplace_back(id, *seededFor.find(id));
        out.dated.push_back(days[id].has_value());
    }
    return out;
}

}  // namespace qv
