/*
 * Splits cumulative profit and loss by asset, account or risk tier for a dashboard widget. Kernel
 * results are first flattened into signed events in the display currency, and the events are then
 * added up into sorted groups. Volatilities are gathered beforehand by a separate function and
 * passed in, and they matter only for the risk grouping. A missing exchange rate ends the
 * calculation with an empty result that is flagged, not a partial one. The widget's settings are
 * read from and written to JSON props here, and the hashes let settings and requests serve as
 * keys.
 */
#include "features/dashboard/pnl/cumulative_pnl_models.h"

#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/valuation/symbol_volatility.h"
#include "portfolio/domain/account_historical_pnl.h"

#include <algorithm>
#include <unordered_set>

namespace qv {

namespace {

// Decimal places asked for when a share is divided out, so a third comes to about 0.33333333.
constexpr int kWeightPlaces = 8;

// Applied to disposals, historical amounts and the volatility index. Open holdings are taken from
// the portfolio summary without this check.
bool accountCounts(const KernelAccount& account) {
    return !account.isArchived && !account.accountingIssue && account.kind != KernelAccountKind::creditCard;
}

// Accepts null, so the result of a failed lookup can be passed straight in and counts as excluded.
bool assetCounts(const KernelAsset* asset) {
    return asset && !asset->isAlternative && !isCashPlaceholderSymbol(asset->symbol);
}

// Sort rank of a tier. A group without a tier ranks with the unknown ones, after extreme.
int tierOrder(std::optional<HoldingRiskTier> tier) {
    switch (tier.value_or(HoldingRiskTier::unknown)) {
        case HoldingRiskTier::low: return 0;
        case HoldingRiskTier::medium: return 1;
        case HoldingRiskTier::high: return 2;
        case HoldingRiskTier::extreme: return 3;
        case HoldingRiskTier::unknown: break;
    }
    return 4;
}

// Returns no groups at all, since sums with a part left out would look complete. The account count
// is still filled in.
CumulativePnlMetrics fxMissingMetrics(const std::string& display, int accountCount) {
    return {display, {}, accountCount, true};
}

}  // namespace

// These texts are what the props store and what the parser below matches against. Changing one
// would make saved settings fall back to the default grouping.
std::string_view storageName(CumulativePnlGrouping grouping) {
    switch (grouping) {
        case CumulativePnlGrouping::asset: return "asset";
        case CumulativePnlGrouping::account: return "account";
        case CumulativePnlGrouping::risk: break;
    }
    return "risk";
}

// Surrounding spaces are ignored but case is not: " account " parses and "Account" does not.
// Missing, null and unrecognised values all give nothing, and the caller picks the default.
std::optional<CumulativePnlGrouping> cumulativePnlGroupingTryParse(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    const auto text = trim(dashboardJsonTextOf(*value));
    for (const auto g : {CumulativePnlGrouping::asset, CumulativePnlGrouping::account, CumulativePnlGrouping::risk})
        if (storageName(g) == text) return g;
    return std::nullopt;
}

// An absent or unreadable grouping becomes asset, and absent thresholds keep their defaults, so
// props from an empty object still give a usable config.
CumulativePnlConfig CumulativePnlConfig::fromProps(const DashboardJson& props) {
    CumulativePnlConfig out;
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    out.grouping = cumulativePnlGroupingTryParse(dashboardMember(props, "grouping")).value_or(CumulativePnlGrouping::asset);
    if (const auto* thresholds = dashboardMember(props, "riskThresholds"))
        out.riskThresholds = HoldingRiskThresholds::fromJson(*thresholds);
    out.displayCurrency = displayCurrencyFromProps(props);
    out.includeHistoricalPnl = propsFlagOnlyTrue(props, "includeHistoricalPnl");
    return out;
}

// Writes only the settings known here. To save over existing props use mergeInto, which keeps the
// other keys.
DashboardJson CumulativePnlConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    out["grouping"] = storageName(grouping);
    out["riskThresholds"] = riskThresholds.toJson();
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    out["includeHistoricalPnl"] = includeHistoricalPnl;
    return out;
}

// Keeps unknown keys at both levels: a foreign key next to "grouping" survives, and so does one
// inside "riskThresholds", while the three limits are overwritten. Anything other than an object
// is replaced by a new one.
DashboardJson CumulativePnlConfig::mergeInto(const DashboardJson& existing) const {
    DashboardJson out = existing.is_object() ? existing : DashboardJson::object();
    DashboardJson thresholds = DashboardJson::object();
    // The stored thresholds are copied now because the pointer leads into the same object whose
    // entry is replaced further down.
    if (const auto* stored = dashboardMember(out, "riskThresholds"); stored && stored->is_object()) thresholds = *stored;
    thresholds["lowMax"] = riskThresholds.lowMax;
    thresholds["mediumMax"] = riskThresholds.mediumMax;
    thresholds["highMax"] = riskThresholds.highMax;
    out["showTitle"] = showTitle;
    out["grouping"] = storageName(grouping);
    out["riskThresholds"] = std::move(thresholds);
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    out["includeHistoricalPnl"] = includeHistoricalPnl;
    return out;
}

// Returns a reference into the event, so it must not outlive it.
const std::string& CumulativePnlEvent::displayName() const {
    return isBlank(assetName) ? symbol : assetName;
}

Decimal CumulativePnlMetrics::totalProfit() const {
    Decimal sum;
    for (const auto& g : groups) sum = sum + g.profit;
    return sum;
}

// Losses keep their minus sign throughout, so this total is zero or negative.
Decimal CumulativePnlMetrics::totalLoss() const {
    Decimal sum;
    for (const auto& g : groups) sum = sum + g.loss;
    return sum;
}

// Collects events from up to three sources: unrealized results of open holdings, realized results
// of disposals and, on request, historical totals per account. All are converted before grouping,
// so the groups can simply add them.
CumulativePnlMetrics buildCumulativePnlMetrics(const PnlRateLookup& rate,
                                               const std::map<std::string, AccountHistoricalPnl>& historicalPnl,
                                               const CumulativePnlRequest& request, const KernelResult& result,
                                               const std::unordered_map<std::string, std::optional<double>>& volatility) {
    const CanonicalFacts& facts = result.facts();
    // No filter means all accounts, while an empty list of ids means none.
    std::optional<std::set<std::string>> filter;
    if (request.accountIds) filter.emplace(request.accountIds->begin(), request.accountIds->end());
    const PortfolioSummary summary = buildPortfolioSummary(result, filter);
    int accountCount = 0;
    // Counts the known accounts that pass the filter, including archived ones and credit cards.
    // Ids in the filter that match no account add nothing.
    for (const auto& [id, account] : facts.accounts) accountCount += !filter || filter->count(id) ? 1 : 0;

    const std::string base = normalizeCurrencyCode(summary.baseCurrency);
    const std::string display = request.displayCurrency ? normalizeCurrencyCode(*request.displayCurrency) : base;
    // All conversions use this one moment, including those of results realized long before.
    const DateTime asOf = pnlLocalMidnight(summary.asOf);
    const auto rateInto = [&](const std::string& from) -> std::optional<Decimal> {
        // Needs no lookup, so a portfolio shown in its own currency works even without a rate
        // source.
        if (from == display) return Decimal(1);
        return rate ? rate(from, display, asOf) : std::nullopt;
    };
    // Kernel amounts are in the base currency, so one factor serves all holdings and disposals. If
    // it is missing there is nothing to show, and the function stops before collecting events.
    const auto factor = rateInto(base);
    if (!factor) return fxMissingMetrics(display, accountCount);
    // An asset absent from the map and one listed without a figure are treated alike.
    const auto volatilityOf = [&](const std::string& assetId) -> std::optional<double> {
        const auto it = volatility.find(assetId);
        return it == volatility.end() ? std::nullopt : it->second;
    };

    CumulativePnlSnapshot snapshot{display, summary.asOf, {}};
    for (const AccountPortfolioResult& account : summary.accounts) {
        for (const HoldingResult& holding : account.holdings) {
            if (!holding.unrealized || holding.unrealized->isZero()) continue;
            // The sign is kept: an unrealized -50 at a factor of 7.8 becomes -390.
            snapshot.events.push_back({account.accountId, account.name, holding.assetId, holding.symbol, holding.name,
                                       *holding.unrealized * *factor, CumulativePnlEventKind::unrealized,
                                       volatilityOf(holding.assetId)});
        }
    }
    for (const LotDisposal& disposal : result.disposals()) {
        // A realized result needs both the cost and the proceeds in the base currency, so a
        // disposal lacking either is left out.
        if (!disposal.costBasisBaseKnown || !disposal.proceedsBaseKnown || disposal.realizedBase.isZero()) continue;
        const KernelAccount* account = facts.accounts.find(disposal.accountId);
        if (!account || !accountCounts(*account)) continue;
        if (filter && filter->count(disposal.accountId) == 0) continue;
        const KernelAsset* asset = facts.assets.find(disposal.assetId);
        if (!assetCounts(asset)) continue;
        snapshot.events.push_back({disposal.accountId, account->name, disposal.assetId, asset->symbol, asset->name,
                                   disposal.realizedBase * *factor, CumulativePnlEventKind::realized,
                                   volatilityOf(disposal.assetId)});
    }
    // Historical totals belong to an account as a whole and have neither a real asset nor a
    // volatility, so they are added only when grouping by account.
    if (request.grouping == CumulativePnlGrouping::account && request.includeHistoricalPnl) {
        for (const auto& [id, account] : facts.accounts) {
            if (!accountCounts(account) || (filter && filter->count(id) == 0)) continue;
            const auto entry = historicalPnl.find(id);
            if (entry == historicalPnl.end()) continue;
            const auto& profit = entry->second.profit;
            const auto& loss = entry->second.loss;
            const bool hasProfit = profit && !profit->isZero();
            const bool hasLoss = loss && !loss->isZero();
            // Tested before the rate is looked up, so an account with nothing to add cannot make
            // the whole result fail over a missing rate.
            if (!hasProfit && !hasLoss) continue;
            // These amounts are in the account's own currency, not the base. If this rate is
            // missing, the events collected so far are given up as well.
            const auto r = rateInto(normalizeCurrencyCode(account.currency));
            if (!r) return fxMissingMetrics(display, accountCount);
            // A made-up id, prefixed to keep it apart from the ids of real assets.
            const std::string assetId = "historical_pnl:" + id;
            if (hasProfit)
                snapshot.events.push_back({id, account.name, assetId, "", account.name, *profit * *r,
                                           CumulativePnlEventKind::realized, std::nullopt});
            // The loss is negated to land on the loss side: 200 at a rate of 2 becomes -400.
            // Profit and loss are separate events so that both sides stay visible instead of
            // cancelling out.
            if (hasLoss)
                snapshot.events.push_back({id, account.name, assetId, "", account.name, -(*loss * *r),
                                           CumulativePnlEventKind::realized, std::nullopt});
        }
    }
    return {display, buildCumulativePnlGroups(request.grouping, snapshot, request.riskThresholds), accountCount, false};
}

// Run this before buildCumulativePnlMetrics and pass it the result. Both should be given the same
// account ids, or some events will lack a volatility and be put in a tier without one.
std::unordered_map<std::string, std::optional<double>> buildCumulativePnlVolatilityIndex(
    const std::optional<std::vector<std::string>>& accountIds, const KernelResult& result,
    SymbolVolatilityService& service) {
    const CanonicalFacts& facts = result.facts();
    std::optional<std::unordered_set<std::string>> filter;
    if (accountIds) filter.emplace(accountIds->begin(), accountIds->end());
    const auto accountQualifies = [&](const std::string& id) {
        const KernelAccount* account = facts.accounts.find(id);
        return account && accountCounts(*account) && (!filter || filter->count(id) != 0);
    };
    std::vector<std::string> collected;
    std::unordered_set<std::string> seen;
    // The set removes duplicates and the vector keeps the order in which assets were first met,
    // which the set alone would lose.
    const auto collect = [&](const std::string& assetId) {
        if (assetCounts(facts.assets.find(assetId)) && seen.insert(assetId).second) collected.push_back(assetId);
    };
    for (const auto& [id, state] : result.accountStates()) {
        if (!accountQualifies(id)) continue;
        // Closed positions are skipped here. If they were sold, the disposals below still bring in
        // their assets.
        for (const PositionState& position : state.positions())
            if (!position.quantity().isZero()) collect(position.assetId);
    }
    for (const LotDisposal& disposal : result.disposals())
        if (accountQualifies(disposal.accountId)) collect(disposal.assetId);
    return pnlAssetVolatilities(facts, collected, service);
}

// Adds up the events per key in one pass, then computes the net and sorts. Thresholds are used
// only for the risk grouping.
std::vector<CumulativePnlGroup> buildCumulativePnlGroups(CumulativePnlGrouping grouping,
                                                         const CumulativePnlSnapshot& snapshot,
                                                         const HoldingRiskThresholds& thresholds) {
    std::vector<CumulativePnlGroup> groups;
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const CumulativePnlEvent& event : snapshot.events) {
        if (event.amount.isZero()) continue;
        CumulativePnlGroup fresh;
        if (grouping == CumulativePnlGrouping::risk) {
            const HoldingRiskTier tier = thresholds.tierFor(event.volatility);
            fresh.key = "risk:" + std::string(storageName(tier));
            fresh.kind = CumulativePnlGroupKind::risk;
            fresh.riskTier = tier;
        } else if (grouping == CumulativePnlGrouping::account) {
            fresh.key = "account:" + event.accountId;
            fresh.kind = CumulativePnlGroupKind::account;
            fresh.label = trim(event.accountName);
            // A blank account name would leave the group without a label, so the id is shown
            // instead.
            if (fresh.label.empty()) fresh.label = event.accountId;
        } else {
            fresh.key = "asset:" + event.assetId;
            fresh.label = event.displayName();
        }
        // The current size is the index the new group will get. Indexes are stored because
        // references into the vector would become invalid as it grows. The label comes from the
        // first event of a key and later ones do not change it.
        auto [slot, added] = indexOf.try_emplace(fresh.key, groups.size());
        if (added) groups.push_back(std::move(fresh));
        CumulativePnlGroup& g = groups[slot->second];
        // Gains and losses add up on separate sides: +100 and -30 give a profit of 100, a loss of
        // -30 and a net of 70.
        const bool gain = event.amount.sign() > 0;
        (gain ? g.profit : g.loss) = (gain ? g.profit : g.loss) + event.amount;
        // Realized amounts are split by sign as well, while unrealized ones share a single signed
        // sum.
        if (event.kind == CumulativePnlEventKind::realized)
            (gain ? g.realizedProfit : g.realizedLoss) = (gain ? g.realizedProfit : g.realizedLoss) + event.amount;
        else
            g.unrealized = g.unrealized + event.amount;
    }
    // Erasing shifts the positions, so this has to wait until the stored indexes are no longer
    // used.
    std::erase_if(groups, [](const CumulativePnlGroup& g) { return g.profit.isZero() && g.loss.isZero(); });
    // The loss is already negative, so adding it gives the net. The sort below reads this field
    // and must come after.
    for (auto& g : groups) g.net = g.profit + g.loss;
    // Tiers follow a fixed order from low to unknown, whatever their amounts.
    if (grouping == CumulativePnlGrouping::risk) {
        std::stable_sort(groups.begin(), groups.end(), [](const CumulativePnlGroup& a, const CumulativePnlGroup& b) {
            return tierOrder(a.riskTier) < tierOrder(b.riskTier);
        });
    } else {
        // The largest span comes first. On a tie the net decides by size and not by sign, so -80
        // goes before 50, and after that the label. Groups equal in all three stay in the order
        // they were first seen.
        std::stable_sort(groups.begin(), groups.end(), [](const CumulativePnlGroup& a, const CumulativePnlGroup& b) {
            if (const auto c = a.totalSpan() <=> b.totalSpan(); c != 0) return c > 0;
            if (const auto c = a.net.abs() <=> b.net.abs(); c != 0) return c > 0;
            return compareUtf16(a.label, b.label) < 0;
        });
    }
    return groups;
}

// Gives the longest single side among the groups: a profit of 120 beside a loss of -300 gives 300.
// Without groups it is zero.
Decimal cumulativePnlMaxComponent(const std::vector<CumulativePnlGroup>& groups) {
    Decimal out;
    for (const auto& g : groups) out = std::max({out, g.profit, g.loss.abs()});
    return out;
}

// The same maximum for the groups from start up to but not including end. With five groups, -2 to
// 3 is clamped to 0 to 3.
Decimal cumulativePnlVisibleMaxComponent(const std::vector<CumulativePnlGroup>& groups, std::ptrdiff_t start,
                                         std::ptrdiff_t end) {
    if (groups.empty()) return Decimal();
    const auto count = static_cast<std::ptrdiff_t>(groups.size());
    start = std::clamp<std::ptrdiff_t>(start, 0, count);
    // The start is clamped first because it is the lower bound here, and clamp needs a lower bound
    // no greater than the upper one.
    end = std::clamp<std::ptrdiff_t>(end, start, count);
    // An empty window, such as 7 to 9 with five groups, uses all groups so that the scale does not
    // drop to zero.
    if (start == end) return cumulativePnlMaxComponent(groups);
    return cumulativePnlMaxComponent(std::vector<CumulativePnlGroup>(groups.begin() + start, groups.begin() + end));
}

// Shares are taken from absolute nets, so losses count too: nets of 60 and -20 give 0.75 and 0.25.
// If all nets are zero, for example a profit of 50 against a loss of -50, there is no share to
// give.
std::optional<Decimal> cumulativePnlContributionWeight(const CumulativePnlGroup& group,
                                                       const std::vector<CumulativePnlGroup>& groups) {
    Decimal sum;
    for (const auto& g : groups) sum = sum + g.net.abs();
    if (sum.sign() <= 0) return std::nullopt;
    return pnlQuotient(group.net.abs(), sum, kWeightPlaces);
}

}  // namespace qv

std::size_t std::hash<qv::CumulativePnlConfig>::operator()(const qv::CumulativePnlConfig& c) const noexcept {
    // Each flag has its own bit, so the four combinations start from different seeds.
    std::size_t seed = (c.showTitle ? 1u : 0u) | (c.includeHistoricalPnl ? 2u : 0u);
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.grouping));
    qv::pnlHashCombine(seed, qv::HoldingRiskThresholdsHash{}(c.riskThresholds));
    qv::pnlHashCombine(seed, qv::pnlHashText(c.displayCurrency));
    return seed;
}

// Mixes in all the request fields that buildCumulativePnlMetrics reads. A new field that changes
// the result belongs here as well, and requests that compare equal must keep the same hash.
std::size_t std::hash<qv::CumulativePnlRequest>::operator()(const qv::CumulativePnlRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    qv::pnlHashCombine(seed, qv::pnlHashText(r.displayCurrency));
    qv::pnlHashCombine(seed, static_cast<std::size_t>(r.grouping));
    qv::pnlHashCombine(seed, qv::HoldingRiskThresholdsHash{}(r.riskThresholds));
    qv::pnlHashCombine(seed, r.includeHistoricalPnl ? 1u : 0u);
    return seed;
}
