/*
 * Turns a kernel result into the weighted slices of a chart, grouped by asset, account or risk
 * tier, and reads and writes the widget's settings and weight targets. The metrics function gets a
 * portfolio summary for the chosen accounts, finds one rate into the display currency and copies
 * the converted figures into a snapshot. The slice builders work on that snapshot alone, so they
 * need no rates or kernel data. Slice ids carry a prefix for their kind, which is later removed to
 * find the subject of a saved target.
 */
#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include "core/database/tables/widget_target_records.h"
#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/widget_target_value_kind.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

namespace qv {

namespace {

// Parsing tries only the modes in this list, so a new mode has to be added here to be readable
// from saved settings.
constexpr std::array<HoldingsWeightCashMode, 3> kCashModes = {
    HoldingsWeightCashMode::exclude, HoldingsWeightCashMode::include, HoldingsWeightCashMode::separate};

// The fallback covers a missing or unreadable value. A readable "separate" where it is not allowed
// becomes include instead, so the saved wish to show cash is kept even when the fallback is
// exclude.
HoldingsWeightCashMode readCashMode(const DashboardJson* value, bool separateAllowed, HoldingsWeightCashMode fallback) {
    const auto mode = holdingsWeightCashModeTryParse(value);
    if (!mode) return fallback;
    if (*mode == HoldingsWeightCashMode::separate && !separateAllowed) return HoldingsWeightCashMode::include;
    return *mode;
}

// A slice while it is being filled.
struct WeightSliceAccumulator {
    HoldingsWeightSlice slice;

    // Adds the value and its member together. The account builder fills the two separately, so a
    // slice's value need not equal the sum of its members.
    void add(const Decimal& value, HoldingsWeightSliceMember member) {
        slice.value += value;
        slice.members.push_back(std::move(member));
    }
};

WeightSliceAccumulator startSlice(std::string id, HoldingsWeightSliceKind kind, std::string label,
                                  std::optional<HoldingRiskTier> tier = std::nullopt) {
    WeightSliceAccumulator a;
    a.slice.id = std::move(id);
    a.slice.kind = kind;
    a.slice.label = std::move(label);
    a.slice.riskTier = tier;
    return a;
}

// Larger value first; equal values by label in UTF-16 code-unit order.
bool weightSliceBefore(const HoldingsWeightSlice& a, const HoldingsWeightSlice& b) {
    if (a.value != b.value) return a.value > b.value;
    return compareUtf16(a.label, b.label) < 0;
}

// Positive cash only: an overdrawn account adds nothing rather than shrinking the others' cash.
std::optional<HoldingsWeightSlice> cashSlice(const HoldingsWeightSnapshot& snapshot) {
    auto acc = startSlice("cash", HoldingsWeightSliceKind::cash, "");
    for (const auto& account : snapshot.accounts)
        if (account.cash.sign() > 0) acc.add(account.cash, {account.name, account.cash, true});
    if (acc.slice.value.sign() <= 0) return std::nullopt;
    // The slice is a member of a local object, which a plain return would copy, so it is moved
    // explicitly.
    return std::move(acc.slice);
}

// Groups positive holdings by the tier of their volatility. Include and separate mean the same
// here: cash joins the low tier.
std::vector<HoldingsWeightSlice> riskSlices(const HoldingsWeightSnapshot& snapshot, HoldingsWeightCashMode cashMode,
                                            const HoldingRiskThresholds& thresholds) {
    std::map<HoldingRiskTier, WeightSliceAccumulator> byTier;
    // A tier gets its slice on first use, so tiers without holdings or cash produce none.
    // References into a std::map stay valid while further tiers are added.
    const auto tierSlice = [&](HoldingRiskTier tier) -> WeightSliceAccumulator& {
        auto it = byTier.find(tier);
        if (it == byTier.end())
            it = byTier
                     .emplace(tier, startSlice("risk:" + std::string(storageName(tier)), HoldingsWeightSliceKind::risk,
                                               "", tier))
                     .first;
        return it->second;
    };
    for (const auto& account : snapshot.accounts) {
        for (const auto& holding : account.holdings) {
            // Short or worthless positions are left out, as a negative or zero value cannot be
            // drawn as a share of the whole.
            if (holding.value.sign() <= 0) continue;
            tierSlice(thresholds.tierFor(holding.volatility)).add(holding.value,
                                                                  {holding.displayName(), holding.value, false});
        }
    }
    if (cashMode != HoldingsWeightCashMode::exclude) {
        // The cash slice serves only to collect the members. With account cash of 300 and -50, the
        // low tier gains 300, and it is created here if no holding has opened it.
        if (auto cash = cashSlice(snapshot)) {
            auto& low = tierSlice(HoldingRiskTier::low);
            for (const auto& member : cash->members) low.add(member.value, member);
        }
    }
    std::vector<HoldingsWeightSlice> out;
    // This list also fixes the output order, from low risk to unknown. Risk slices are not sorted
    // by value.
    for (const auto tier : {HoldingRiskTier::low, HoldingRiskTier::medium, HoldingRiskTier::high,
                            HoldingRiskTier::extreme, HoldingRiskTier::unknown}) {
        const auto it = byTier.find(tier);
        if (it != byTier.end()) out.push_back(std::move(it->second.slice));
    }
    return out;
}

std::vector<HoldingsWeightSlice> accountSlices(const HoldingsWeightSnapshot& snapshot,
                                               HoldingsWeightCashMode cashMode) {
    std::vector<HoldingsWeightSlice> out;
    for (const auto& account : snapshot.accounts) {
        auto acc = startSlice("account:" + account.id, HoldingsWeightSliceKind::account, account.name);
        for (const auto& holding : account.holdings)
            if (holding.value.sign() > 0) acc.slice.members.push_back({holding.displayName(), holding.value, false});
        // The account's own market value, not the sum of the members: rows without a price still count.
        acc.slice.value = account.value;
        // Cash counts on top of the market value: 900 in holdings and 100 in cash give a slice of
        // 1000. The cash member has no name and is recognised by its flag. Negative cash does not
        // reduce the account.
        if (cashMode == HoldingsWeightCashMode::include && account.cash.sign() > 0)
            acc.add(account.cash, {"", account.cash, true});
        if (acc.slice.value.sign() > 0) out.push_back(std::move(acc.slice));
    }
    // Sorting comes before the cash slice is appended, so cash stays last however large it is. The
    // stable sort keeps the account order when value and label are both equal.
    std::stable_sort(out.begin(), out.end(), weightSliceBefore);
    if (cashMode == HoldingsWeightCashMode::separate)
        if (auto cash = cashSlice(snapshot)) out.push_back(std::move(*cash));
    return out;
}

// Merges the positive holdings of one asset across accounts. The first such row gives the slice
// its label, and each row becomes a member named after its account.
std::vector<HoldingsWeightSlice> assetSlices(const HoldingsWeightSnapshot& snapshot, HoldingsWeightCashMode cashMode) {
    std::vector<WeightSliceAccumulator> accumulators;
    std::unordered_map<std::string, std::size_t> indexOf;
    for (const auto& account : snapshot.accounts) {
        for (const auto& holding : account.holdings) {
            if (holding.value.sign() <= 0) continue;
            // The size before the push is the position the new slice will take. For a known asset
            // the stored position stays unchanged. Positions are kept instead of pointers because
            // the vector may move its elements as it grows.
            const auto [it, fresh] = indexOf.try_emplace(holding.assetId, accumulators.size());
            if (fresh)
                accumulators.push_back(
                    startSlice("asset:" + holding.assetId, HoldingsWeightSliceKind::asset, holding.displayName()));
            // The reference is taken only after a possible push, which could have invalidated an
            // earlier one.
            auto& acc = accumulators[it->second];
            acc.add(holding.value, {account.name, holding.value, false});
            // The first known price is kept, so a row without one does not block a later row that
            // has it.
            if (!acc.slice.price) acc.slice.price = holding.price;
        }
    }
    std::vector<HoldingsWeightSlice> out;
    // The extra place is for the cash slice.
    out.reserve(accumulators.size() + 1);
    for (auto& acc : accumulators) out.push_back(std::move(acc.slice));
    std::stable_sort(out.begin(), out.end(), weightSliceBefore);
    if (cashMode != HoldingsWeightCashMode::exclude)
        if (auto cash = cashSlice(snapshot)) out.push_back(std::move(*cash));
    return out;
}

}  // namespace

// These texts are written to the settings and compared when reading them, so changing one makes
// saved values unreadable.
std::string_view storageName(HoldingsWeightCashMode mode) {
    switch (mode) {
        case HoldingsWeightCashMode::exclude: return "exclude";
        case HoldingsWeightCashMode::include: return "include";
        case HoldingsWeightCashMode::separate: return "separate";
    }
    return "exclude";
}

// Surrounding blanks are ignored, but case matters. Missing, null and unknown values give no mode,
// which leaves the choice of a default to the caller.
std::optional<HoldingsWeightCashMode> holdingsWeightCashModeTryParse(const DashboardJson* value) {
    if (!value || value->is_null()) return std::nullopt;
    const auto text = trim(dashboardJsonTextOf(*value));
    for (const auto mode : kCashModes)
        if (storageName(mode) == text) return mode;
    return std::nullopt;
}

HoldingsWeightConfig HoldingsWeightConfig::fromProps(const DashboardJson& props) {
    HoldingsWeightConfig out;
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    if (const auto* g = dashboardMember(props, "grouping"))
        out.grouping = holdingsWeightGroupingTryParse(*g).value_or(HoldingsWeightGrouping::asset);
    // The asset and risk groupings have no separate mode, and they start without cash. The account
    // grouping accepts all three modes and starts with separate.
    out.assetCashMode = readCashMode(dashboardMember(props, "assetCashMode"), false, HoldingsWeightCashMode::exclude);
    out.accountCashMode =
        holdingsWeightCashModeTryParse(dashboardMember(props, "accountCashMode")).value_or(HoldingsWeightCashMode::separate);
    out.riskCashMode = readCashMode(dashboardMember(props, "riskCashMode"), false, HoldingsWeightCashMode::exclude);
    if (const auto* thresholds = dashboardMember(props, "riskThresholds"))
        out.riskThresholds = HoldingRiskThresholds::fromJson(*thresholds);
    out.displayCurrency = displayCurrencyFromProps(props);
    return out;
}

// The modes are written as they are. An asset or risk mode of separate would therefore come back
// from fromProps as include.
DashboardJson HoldingsWeightConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    out["grouping"] = storageName(grouping);
    out["assetCashMode"] = storageName(assetCashMode);
    out["accountCashMode"] = storageName(accountCashMode);
    out["riskCashMode"] = storageName(riskCashMode);
    out["riskThresholds"] = riskThresholds.toJson();
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    return out;
}

// Every grouping has its own mode, so switching the grouping does not overwrite the choice made
// for another.
HoldingsWeightCashMode HoldingsWeightConfig::cashMode() const {
    switch (grouping) {
        case HoldingsWeightGrouping::asset: return assetCashMode;
        case HoldingsWeightGrouping::account: return accountCashMode;
        case HoldingsWeightGrouping::risk: return riskCashMode;
    }
    return assetCashMode;
}

// A blank name falls back to the symbol. The result refers to a field of this object and must not
// outlive it.
const std::string& HoldingsWeightHolding::displayName() const {
    return trimView(name).empty() ? symbol : name;
}

// Without slices the total is zero, so a caller must check before dividing by it.
Decimal HoldingsWeightMetrics::total() const {
    Decimal sum;
    for (const auto& slice : slices) sum += slice.value;
    return sum;
}

std::vector<HoldingsWeightHolding> convertWeightHoldings(const std::vector<HoldingResult>& rows, const Decimal& rate,
                                                         const HoldingVolatilityIndex& volatility) {
    std::vector<HoldingsWeightHolding> out;
    out.reserve(rows.size());
    for (const HoldingResult& row : rows) {
        // A row without a market value is skipped, not counted as zero. Zero and negative values
        // pass through here and are dropped when the slices are built.
        if (!row.marketValue) continue;
        HoldingsWeightHolding h;
        h.assetId = row.assetId;
        h.symbol = row.symbol;
        h.name = row.name;
        h.value = *row.marketValue * rate;
        // An asset missing from the index keeps an unset volatility.
        if (const auto it = volatility.find(row.assetId); it != volatility.end()) h.volatility = it->second;
        if (row.price) h.price = *row.price * rate;
        out.push_back(std::move(h));
    }
    return out;
}

// Uses freshPortfolioSummaries as the summary source; the overload below lets the caller supply
// another.
HoldingsWeightMetrics buildHoldingsWeightMetrics(const PnlRateLookup& rate, const HoldingsWeightRequest& request,
                                                 const KernelResult& result, const HoldingVolatilityIndex& volatility) {
    return buildHoldingsWeightMetrics(rate, request, result, volatility, freshPortfolioSummaries(result));
}

HoldingsWeightMetrics buildHoldingsWeightMetrics(const PnlRateLookup& rate, const HoldingsWeightRequest& request,
                                                 const KernelResult& result, const HoldingVolatilityIndex& volatility,
                                                 const PortfolioSummarySource& summaries) {
    std::optional<std::set<std::string>> filter;
    // An absent list means all accounts, and an empty list means none. The set removes duplicate
    // ids.
    if (request.accountIds) filter.emplace(request.accountIds->begin(), request.accountIds->end());
    // The returned handle is kept until the end of the function because the reference below points
    // into the summary it holds.
    const auto sharedSummary = summaries(filter);
    const PortfolioSummary& summary = *sharedSummary;
    HoldingsWeightMetrics out;
    const auto& accounts = result.facts().accounts;
    if (!filter) {
        out.accountCount = static_cast<int>(accounts.size());
    } else {
        // Counting runs over the kernel's accounts, so an id in the filter that matches no account
        // adds nothing.
        for (const auto& [id, account] : accounts) out.accountCount += filter->count(id) != 0 ? 1 : 0;
    }
    // Both codes are normalised before they are compared, so a difference in case alone does not
    // trigger a rate lookup.
    const std::string base = normalizeCurrencyCode(summary.baseCurrency);
    out.displayCurrency = normalizeCurrencyCode(request.displayCurrency ? *request.displayCurrency : base);
    // The factor stays 1 when the currencies match, and then the lookup may be null.
    Decimal r(1);
    if (out.displayCurrency != base) {
        const auto found = rate ? rate(base, out.displayCurrency, pnlLocalMidnight(summary.asOf)) : std::nullopt;
        // The account count and display currency are already set at this point. The slices stay
        // empty, so unconverted amounts are never returned as converted ones.
        if (!found) {
            out.fxMissing = true;
            return out;
        }
        r = *found;
    }
    HoldingsWeightSnapshot snapshot;
    snapshot.currency = out.displayCurrency;
    snapshot.accounts.reserve(summary.accounts.size());
    for (const AccountPortfolioResult& account : summary.accounts) {
        HoldingsWeightAccount a;
        a.id = account.accountId;
        // A blank account name is replaced by the id, so the slice still has a label to show and
        // to sort by.
        a.name = trimView(account.name).empty() ? account.accountId : account.name;
        a.value = account.marketValue * r;
        a.cash = account.cash * r;
        a.holdings = convertWeightHoldings(account.holdings, r, volatility);
        snapshot.accounts.push_back(std::move(a));
    }
    out.slices = buildHoldingsWeightSlices(request.cashMode, request.grouping, snapshot, request.riskThresholds);
    return out;
}

std::vector<HoldingsWeightSlice> buildHoldingsWeightSlices(HoldingsWeightCashMode cashMode,
                                                           HoldingsWeightGrouping grouping,
                                                           const HoldingsWeightSnapshot& snapshot,
                                                           const HoldingRiskThresholds& thresholds) {
    std::vector<HoldingsWeightSlice> slices;
    switch (grouping) {
        case HoldingsWeightGrouping::risk: slices = riskSlices(snapshot, cashMode, thresholds); break;
        case HoldingsWeightGrouping::account: slices = accountSlices(snapshot, cashMode); break;
        case HoldingsWeightGrouping::asset: slices = assetSlices(snapshot, cashMode); break;
    }
    // The last filter applies to every grouping alike. A non-empty result therefore has a positive
    // total.
    std::erase_if(slices, [](const HoldingsWeightSlice& s) { return s.value.sign() <= 0; });
    return slices;
}

// Collects the valid weight targets by trimmed subject. The key must match exactly, without
// trimming.
HoldingsWeightTargetMap buildHoldingsWeightTargetMap(const std::vector<WidgetTargetRecord>& records) {
    HoldingsWeightTargetMap out;
    static const Decimal one(1);
    for (const WidgetTargetRecord& record : records) {
        if (record.targetKey != "weight") continue;
        const std::string subject = trim(record.subjectKey);
        if (subject.empty()) continue;
        const auto kind = widgetTargetValueKindTryParse(
            record.valueKind ? std::optional<std::string_view>(*record.valueKind) : std::nullopt);
        // A record whose value kind is unset or does not parse is accepted as a ratio. Only a kind
        // known to be something else excludes it.
        if (kind && *kind != WidgetTargetValueKind::ratio) continue;
        // Weights are fractions from 0 to 1, both included. 0.25 is kept, while 25 is dropped and
        // not read as a percentage.
        if (record.targetValue.sign() < 0 || record.targetValue > one) continue;
        // The later of two valid records for a subject wins. A later invalid one has been skipped
        // by now and leaves the earlier one in place.
        out.insert_or_assign(subject, record.targetValue);
    }
    return out;
}

// Reverses the id prefixes set by the slice builders: "asset:X" gives "X". Risk, cash and other
// slices have no subject, and neither does an id with nothing but blanks after its prefix.
std::optional<std::string> holdingsWeightSliceSubjectId(const HoldingsWeightSlice& slice) {
    std::string_view prefix;
    if (slice.kind == HoldingsWeightSliceKind::asset) prefix = "asset:";
    if (slice.kind == HoldingsWeightSliceKind::account) prefix = "account:";
    if (prefix.empty() || !std::string_view(slice.id).starts_with(prefix)) return std::nullopt;
    std::string subject = trim(std::string_view(slice.id).substr(prefix.size()));
    if (subject.empty()) return std::nullopt;
    return subject;
}

}  // namespace qv

// Starting from 1 or 2 lets the title flag affect the hash. Configs that compare equal must hash
// equally, so a field that equality ignores must not be added here.
std::size_t std::hash<qv::HoldingsWeightConfig>::operator()(const qv::HoldingsWeightConfig& c) const noexcept {
    std::size_t seed = c.showTitle ? 1 : 2;
    for (const auto v : {static_cast<std::size_t>(c.grouping), static_cast<std::size_t>(c.assetCashMode),
                         static_cast<std::size_t>(c.accountCashMode), static_cast<std::size_t>(c.riskCashMode),
                         qv::HoldingRiskThresholdsHash{}(c.riskThresholds), qv::pnlHashText(c.displayCurrency)})
        qv::pnlHashCombine(seed, v);
    return seed;
}

// The request holds one cash mode, already chosen for its grouping, so a single value is mixed in
// where the config hash needs three.
std::size_t std::hash<qv::HoldingsWeightRequest>::operator()(const qv::HoldingsWeightRequest& r) const noexcept {
    std::size_t seed = qv::pnlHashAccountIds(r.accountIds);
    for (const auto v : {qv::pnlHashText(r.displayCurrency), static_cast<std::size_t>(r.grouping),
                         static_cast<std::size_t>(r.cashMode), qv::HoldingRiskThresholdsHash{}(r.riskThresholds)})
        qv::pnlHashCombine(seed, v);
    return seed;
}
