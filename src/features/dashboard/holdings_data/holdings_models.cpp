/*
 * Turns a portfolio summary into the rows of the holdings widgets, and stored target records into
 * values those rows can be compared with. Summary rows are first merged per asset in the base
 * currency, then converted at a single rate. Targets take two steps: records are filtered into a
 * map by asset and kind, and later resolved into display values using rates and held quantities. A
 * separate walk over the account positions gathers the assets whose volatility is wanted. Missing
 * rates lead to absent entries or a flag, not to unconverted numbers.
 */
#include "features/dashboard/holdings_data/holdings_models.h"

#include "core/database/tables/widget_target_records.h"
#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/widget_target_value_kind.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/valuation/symbol_volatility.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace qv {

namespace {

// Running totals for one asset. The two flags tell a sum of zero from no figure at all, so an
// asset without a quote ends up with no market value instead of 0.
struct HoldingAggregate {
    std::string assetId;
    std::string symbol;
    std::string name;
    Decimal quantity;
    Decimal cost;
    Decimal marketValue;
    Decimal unrealized;
    std::optional<Decimal> price;
    bool hasMarketValue = false;
    bool hasUnrealized = false;
    bool costMissing = false;
};

}  // namespace

// Merges in one pass, with a map from asset id to a position in the vector, which keeps the assets
// in order of first appearance. An asset held in two accounts with 3 and 2 units becomes one item
// of 5. A row without a market value still adds its quantity and cost.
std::vector<HoldingDetailItem> aggregateHoldings(const PortfolioSummary& summary) {
    std::vector<HoldingAggregate> aggregates;
    std::unordered_map<std::string_view, std::size_t> indexOf;
    aggregates.reserve(summary.holdings.size());
    for (const HoldingResult& row : summary.holdings) {
        // Keys point into the summary's rows, which outlive the walk.
        const auto [it, fresh] = indexOf.try_emplace(std::string_view(row.assetId), aggregates.size());
        // The size passed above is read before anything is appended, so for a new asset it is the
        // index of the element created here.
        if (fresh) {
            HoldingAggregate& created = aggregates.emplace_back();
            created.assetId = row.assetId;
            created.symbol = row.symbol;
            created.name = row.name;
        }
        HoldingAggregate& a = aggregates[it->second];
        a.quantity += row.quantity;
        a.cost += row.costBasis;
        // Sticky: one row with a missing cost marks the whole asset, because the summed cost is
        // then incomplete.
        a.costMissing = a.costMissing || row.costMissing;
        // Prices are not added up; the first row that has one supplies it.
        if (!a.price) a.price = row.price;
        if (row.marketValue) {
            a.hasMarketValue = true;
            a.marketValue += *row.marketValue;
        }
        if (row.unrealized) {
            a.hasUnrealized = true;
            a.unrealized += *row.unrealized;
        }
    }
    std::vector<HoldingDetailItem> items;
    items.reserve(aggregates.size());
    for (HoldingAggregate& a : aggregates) {
        HoldingDetailItem item;
        item.assetId = std::move(a.assetId);
        item.symbol = std::move(a.symbol);
        item.name = std::move(a.name);
        item.quantity = a.quantity;
        item.costBasis = a.cost;
        item.costMissing = a.costMissing;
        if (a.hasMarketValue) item.marketValue = a.marketValue;
        if (a.hasUnrealized) {
            item.unrealizedPnl = a.unrealized;
            // A ratio needs a complete cost above zero, which also rules out dividing by zero. A
            // gain of 200 on a cost of 400 gives 0.5.
            if (a.cost.sign() > 0 && !a.costMissing) item.unrealizedRatio = pnlQuotient(a.unrealized, a.cost, 8);
        }
        item.price = a.price;
        items.push_back(std::move(item));
    }
    // Static so that the comparison can bind references to it without a capture and without
    // copying a Decimal each time.
    static const Decimal zero;
    std::stable_sort(items.begin(), items.end(), [](const HoldingDetailItem& x, const HoldingDetailItem& y) {
        const Decimal& vx = x.marketValue ? *x.marketValue : zero;
        const Decimal& vy = y.marketValue ? *y.marketValue : zero;
        // Only equal values fall through to the name. Items equal in both keep the order of the
        // summary, thanks to the stable sort.
        if (vx != vy) return vx < vy;
        return compareUtf16(x.displayName(), y.displayName()) < 0;
    });
    return items;
}

std::vector<HoldingDetailItem> convertHoldingItems(const std::vector<HoldingDetailItem>& items, LocalDate asOf,
                                                   const std::string& from, const PnlRateLookup& rate,
                                                   const std::string& to) {
    // The codes are compared as given, so callers should pass them normalized, as
    // buildHoldingsMetrics does.
    if (from == to) return items;
    // One rate, for local midnight of the summary's day, serves all items, so their proportions
    // stay the same. An empty lookup counts as no rate.
    const std::optional<Decimal> r = rate ? rate(from, to, pnlLocalMidnight(asOf)) : std::nullopt;
    if (!r) return {};
    std::vector<HoldingDetailItem> out;
    out.reserve(items.size());
    for (const HoldingDetailItem& item : items) {
        HoldingDetailItem c;
        c.assetId = item.assetId;
        c.symbol = item.symbol;
        c.name = item.name;
        c.quantity = item.quantity;
        c.costBasis = item.costBasis * *r;
        if (item.marketValue) {
            c.marketValue = *item.marketValue * *r;
            c.unrealizedPnl = *c.marketValue - c.costBasis;
        }
        if (item.price) c.price = *item.price * *r;
        // A ratio has no currency, so it is carried over unscaled.
        c.unrealizedRatio = item.unrealizedRatio;
        out.push_back(std::move(c));
    }
    return out;
}

HoldingsMetrics buildHoldingsMetrics(const std::optional<std::vector<std::string>>& accountIds,
                                     const std::optional<std::string>& displayCurrency, const PnlRateLookup& rate,
                                     const KernelResult& result) {
    return buildHoldingsMetrics(accountIds, displayCurrency, rate, result, freshPortfolioSummaries(result));
}

HoldingsMetrics buildHoldingsMetrics(const std::optional<std::vector<std::string>>& accountIds,
                                     const std::optional<std::string>& displayCurrency, const PnlRateLookup& rate,
                                     const KernelResult& result, const PortfolioSummarySource& summaries) {
    // No list means all accounts, while an empty list gives an empty filter that matches none. The
    // set also drops repeated ids.
    std::optional<std::set<std::string>> filter;
    if (accountIds) filter.emplace(accountIds->begin(), accountIds->end());
    // The pointer is kept in a local because the reference below points into the summary it owns.
    const auto sharedSummary = summaries(filter);
    const PortfolioSummary& summary = *sharedSummary;
    HoldingsMetrics out;
    const auto& accounts = result.facts().accounts;
    if (!filter) {
        out.accountCount = static_cast<int>(accounts.size());
    } else {
        // Counts the accounts that exist, not the ids asked for, so an unknown id adds nothing.
        for (const auto& [id, account] : accounts) out.accountCount += filter->count(id) != 0 ? 1 : 0;
    }
    out.asOf = summary.asOf;
    out.baseCurrency = normalizeCurrencyCode(summary.baseCurrency);
    out.displayCurrency = normalizeCurrencyCode(displayCurrency ? *displayCurrency : summary.baseCurrency);
    // Checked before converting, because an empty list alone could also mean that nothing is held.
    // The day, currencies and account count are already filled in when this returns early.
    if (out.baseCurrency != out.displayCurrency &&
        !(rate && rate(out.baseCurrency, out.displayCurrency, pnlLocalMidnight(summary.asOf)))) {
        out.fxMissing = true;
        return out;
    }
    out.items = convertHoldingItems(aggregateHoldings(summary), summary.asOf, out.baseCurrency, rate,
                                    out.displayCurrency);
    return out;
}

// Filters records down to those that can act as holding targets. The subject is trimmed only to
// test for blank and is stored as written, so lookups must use the same spelling.
HoldingTargetRecordMap buildHoldingTargetRecordMap(const std::vector<WidgetTargetRecord>& records) {
    HoldingTargetRecordMap out;
    for (const WidgetTargetRecord& record : records) {
        if (trimView(record.subjectKey).empty()) continue;
        const std::string_view key = trimView(record.targetKey);
        std::optional<HoldingTargetKind> kind;
        // Matching against the stored names of the three kinds leaves other keys, such as weights,
        // without a kind, and they are skipped.
        for (const auto k : {HoldingTargetKind::build, HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss})
            if (storageName(k) == key) kind = k;
        if (!kind) continue;
        const auto valueKind = widgetTargetValueKindTryParse(
            record.valueKind ? std::optional<std::string_view>(*record.valueKind) : std::nullopt);
        // A record whose value kind is absent or not recognized is accepted and later treated as
        // an amount. A price is accepted for take-profit and stop-loss but not for an entry
        // target, which is an amount.
        const bool kept = !valueKind || *valueKind == WidgetTargetValueKind::amount ||
                          (*valueKind == WidgetTargetValueKind::price && *kind != HoldingTargetKind::build);
        if (!kept) continue;
        out[record.subjectKey].insert_or_assign(*kind, record);
    }
    return out;
}

// Each target is converted first and divided by the units afterwards. One that cannot be resolved
// is skipped by itself and does not stop the others.
HoldingTargetValues resolveHoldingTargetValues(const HoldingTargetRecordMap& targets, LocalDate asOf,
                                               const std::string& baseCurrency, const std::string& displayCurrency,
                                               const PnlRateLookup& rate,
                                               const std::map<std::string, Decimal>& quantities) {
    const std::string base = normalizeCurrencyCode(baseCurrency);
    const std::string display = normalizeCurrencyCode(displayCurrency);
    HoldingTargetValues out;
    for (const auto& [assetId, byKind] : targets) {
        for (const auto& [kind, record] : byKind) {
            const std::string_view written = record.currency ? trimView(*record.currency) : std::string_view();
            // A blank currency means the base currency, not the display currency, so such a target
            // still needs a rate when the two differ.
            const std::string currency = written.empty() ? base : normalizeCurrencyCode(written);
            Decimal value = record.targetValue;
            if (currency != display) {
                const auto r = rate ? rate(currency, display, pnlLocalMidnight(asOf)) : std::nullopt;
                if (!r) continue;
                value = value * *r;
            }
            const auto valueKind = widgetTargetValueKindTryParse(
                record.valueKind ? std::optional<std::string_view>(*record.valueKind) : std::nullopt);
            if (kind != HoldingTargetKind::build && valueKind != WidgetTargetValueKind::price) {
                // A level stored as an amount becomes a price over the units still held.
                const auto q = quantities.find(assetId);
                // With nothing held, or a short position, there is no meaningful price per unit
                // and the target is left out. Otherwise an amount of 800 over 4 units becomes a
                // price of 200.
                if (q == quantities.end() || q->second.sign() <= 0) continue;
                value = pnlQuotient(value, q->second, 12);
            }
            // The asset's entry is created only here, so an asset with no resolved target does not
            // appear in the result.
            out[assetId].insert_or_assign(kind, value);
        }
    }
    return out;
}

// Gathers the distinct asset ids first and hands them over in one call.
HoldingVolatilityIndex buildSymbolVolatilityIndex(const KernelResult& result, SymbolVolatilityService& service) {
    const CanonicalFacts& facts = result.facts();
    std::vector<std::string> collected;
    std::unordered_set<std::string> seen;
    for (const auto& [accountId, state] : result.accountStates()) {
        for (const PositionState& position : state.positions()) {
            // Tests for zero and not for a positive sign, so that short positions stay in.
            if (position.quantity().isZero()) continue;
            const KernelAsset* asset = facts.assets.find(position.assetId);
            if (!asset || asset->isAlternative) continue;
            if (isCashPlaceholderSymbol(asset->symbol)) continue;
            // An asset held in several accounts is collected once, at its first position.
            if (seen.insert(position.assetId).second) collected.push_back(position.assetId);
        }
    }
    return pnlAssetVolatilities(facts, collected, service);
}

}  // namespace qv

// Covers both fields that equality compares, so equal requests hash alike, as hashed containers
// require. A field added to the request should be mixed in here too, or requests differing only in
// it will collide.
std::size_t std::hash<qv::HoldingsRequest>::operator()(const qv::HoldingsRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    qv::pnlHashCombine(seed, qv::pnlHashText(r.displayCurrency));
    return seed;
}
