/*
 * Builds the data a weight card needs to draw a target group as a made-up portfolio. The group's
 * targets are first cut down to the subjects that fit its grouping, then turned into current
 * weights, then into accounts and holdings worth a share of one fixed total, and last into slices.
 * The targets handed back beside the slices are the stored values, so target and current weight
 * can differ on the card. When no target fits, a generic sample portfolio takes the place of all
 * these steps.
 */
#include "features/dashboard/holdings_data/target_group_weight_preview.h"

#include "features/dashboard/presentation/holdings/holdings_weight_preview_data.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/text/ascii.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/target_group_preview_data.h"
#include "features/dashboard/domain/widget_target_group.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace qv {
namespace {

// A weight is a fraction of this total, so 0.25 becomes 25000.
constexpr double kWeightPreviewTotal = 100000;

// The slices are later built with default HoldingRiskThresholds, so each figure has to stay within
// the default band of its tier, or the holding would show under another one. The tier "unknown"
// gets no figure at all.
std::optional<double> riskPreviewVolatility(std::string_view tier) {
    if (tier == "extreme") return 0.6;
    if (tier == "high") return 0.3;
    if (tier == "medium") return 0.2;
    if (tier == "low") return 0.08;
    return std::nullopt;
}

std::string weightPreviewUpper(std::string text) {
    for (char& c : text) c = asciiUpper(c);
    return text;
}

// The value covers the holdings only. Cash is carried beside it, so what an account is worth is
// the two added together.
HoldingsWeightAccount weightPreviewAccount(std::string id, std::string name, Decimal value, Decimal cash) {
    HoldingsWeightAccount account;
    account.id = std::move(id);
    account.name = std::move(name);
    account.value = std::move(value);
    account.cash = std::move(cash);
    return account;
}

// Volatility and price keep their defaults here; the risk case sets the first and the asset case
// sets both.
HoldingsWeightHolding weightPreviewHolding(std::string assetId, std::string symbol, std::string name, Decimal value) {
    HoldingsWeightHolding holding;
    holding.assetId = std::move(assetId);
    holding.symbol = std::move(symbol);
    holding.name = std::move(name);
    holding.value = std::move(value);
    return holding;
}

}  // namespace

// The weights are used as given, without being scaled to 1, so the amounts add up to the full
// total only if the weights do. At least one account comes back, whatever the input.
HoldingsWeightSnapshot targetGroupWeightPreviewSnapshot(HoldingsWeightGrouping grouping,
                                                        const std::vector<std::pair<std::string, double>>& currentWeights,
                                                        const std::vector<AccountRecord>& accounts,
                                                        const std::vector<AssetRecord>& assets) {
    HoldingsWeightSnapshot snapshot;
    snapshot.currency = "HKD";
    // If cash is listed twice, the last weight wins. The risk case leaves this amount out.
    double cashWeight = 0;
    for (const auto& [subject, weight] : currentWeights)
        if (subject == "cash") cashWeight = weight;
    const double cashValue = cashWeight * kWeightPreviewTotal;

    switch (grouping) {
    case HoldingsWeightGrouping::risk: {
        std::vector<HoldingsWeightHolding> holdings;
        double sum = 0;
        for (const auto& [subject, weight] : currentWeights) {
            if (!subject.starts_with("risk:")) continue;
            const std::string tier = subject.substr(5);
            // A tier outside these five is dropped and its weight is not spread over the others,
            // so the account is then worth less.
            if (tier != "low" && tier != "medium" && tier != "high" && tier != "extreme" && tier != "unknown") continue;
            const double value = weight * kWeightPreviewTotal;
            // "risk:low" at 0.75 gives the holding "preview_low" with symbol "LOW" and value
            // 75000.
            auto holding = weightPreviewHolding("preview_" + tier, weightPreviewUpper(tier), tier, twoPlaceDecimal(value));
            holding.volatility = riskPreviewVolatility(tier);
            holdings.push_back(std::move(holding));
            // The unrounded values are added and rounded once at the end, so the account value can
            // differ by a cent or so from the sum of the rounded holdings.
            sum += value;
        }
        if (!holdings.empty()) {
            auto account = weightPreviewAccount("preview_risk", "Preview", twoPlaceDecimal(sum), Decimal());
            account.holdings = std::move(holdings);
            snapshot.accounts.push_back(std::move(account));
        }
        break;
    }
    case HoldingsWeightGrouping::account: {
        for (const auto& [subject, weight] : currentWeights) {
            if (subject == "cash") continue;
            // The prefix is optional: "account:acc-1" and a bare "acc-1" both give the id "acc-1".
            const std::string id = subject.starts_with("account:") ? subject.substr(8) : subject;
            const auto record = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.id == id; });
            const Decimal value = twoPlaceDecimal(weight * kWeightPreviewTotal);
            // An account without a record still gets its slice, named by its id.
            auto account = weightPreviewAccount(id, record == accounts.end() ? id : record->name, value, Decimal());
            account.holdings.push_back(weightPreviewHolding(id + "_preview_asset", "PREVIEW", "Preview", value));
            snapshot.accounts.push_back(std::move(account));
        }
        // Cash joins the first account instead of getting one of its own, which would raise the
        // account count. Only when cash is the sole subject does it need an account to sit in.
        if (cashValue > 0) {
            if (!snapshot.accounts.empty()) {
                snapshot.accounts.front().cash = twoPlaceDecimalOrZero(cashValue);
            } else {
                snapshot.accounts.push_back(
                    weightPreviewAccount("preview_cash", "Preview", Decimal(), twoPlaceDecimalOrZero(cashValue)));
            }
        }
        break;
    }
    case HoldingsWeightGrouping::asset: {
        std::vector<HoldingsWeightHolding> holdings;
        double sum = 0;
        for (const auto& [subject, weight] : currentWeights) {
            if (subject == "cash") continue;
            const std::string id = subject.starts_with("asset:") ? subject.substr(6) : subject;
            const auto record = std::find_if(assets.begin(), assets.end(), [&](const auto& a) { return a.id == id; });
            const double value = weight * kWeightPreviewTotal;
            auto holding = weightPreviewHolding(id, record == assets.end() ? id : record->symbol,
                                                record == assets.end() ? std::string() : record->name,
                                                twoPlaceDecimal(value));
            // Volatility and price come from a seed made of the id, so an asset keeps its figures
            // from one drawing to the next.
            const std::uint32_t seed = targetGroupPreviewSeed(id);
            // The remainder runs from 0 to 54, which gives 0.05 to 0.59. A seed of 130 leaves 20
            // and so 0.25; its price below is 130 + 20 = 150.
            holding.volatility = static_cast<double>(seed % 55) / 100 + 0.05;
            holding.price = twoPlaceDecimal(static_cast<double>(seed % 300) + 20);
            holdings.push_back(std::move(holding));
            sum += value;
        }
        // Cash alone is enough for an account here, which then has no holdings.
        if (!holdings.empty() || cashValue > 0) {
            auto account =
                weightPreviewAccount("preview_assets", "Preview", twoPlaceDecimal(sum), twoPlaceDecimalOrZero(cashValue));
            account.holdings = std::move(holdings);
            snapshot.accounts.push_back(std::move(account));
        }
        break;
    }
    }
    // Reached when no weight produced an account, for example with an empty list or with risk
    // subjects of unrecognised tiers only.
    if (snapshot.accounts.empty()) {
        const Decimal all = twoPlaceDecimal(kWeightPreviewTotal);
        auto account = weightPreviewAccount("preview_empty", "Preview", all, Decimal());
        account.holdings.push_back(weightPreviewHolding("preview_asset", "PREVIEW", "Preview", all));
        snapshot.accounts.push_back(std::move(account));
    }
    return snapshot;
}

HoldingsWeightPreviewData buildTargetGroupWeightPreview(const DashboardTargetGroup& group,
                                                                       const std::vector<AccountRecord>& accounts,
                                                                       const std::vector<AssetRecord>& assets) {
    const auto kept = targetGroupWeightTargets(group);
    // A group without a grouping is treated as grouped by asset.
    const HoldingsWeightGrouping grouping = group.spec.grouping.value_or(HoldingsWeightGrouping::asset);
    if (kept.empty()) {
        // No fitting target: the sample portfolio, still in the cards' own currency.
        HoldingsWeightPreviewData sample;
        const HoldingsWeightSnapshot snapshot = holdingsWeightPreviewSnapshot("HKD");
        sample.metrics.displayCurrency = "HKD";
        sample.metrics.slices =
            buildHoldingsWeightSlices(HoldingsWeightCashMode::exclude, grouping, snapshot, HoldingRiskThresholds{});
        sample.metrics.accountCount = static_cast<int>(snapshot.accounts.size());
        sample.metrics.fxMissing = false;
        sample.targets = holdingsWeightPreviewTargets(grouping);
        return sample;
    }
    const HoldingsWeightSnapshot snapshot =
        targetGroupWeightPreviewSnapshot(grouping, targetGroupCurrentWeights(kept), accounts, assets);
    // Under the risk grouping cash stays excluded, matching the snapshot, whose risk account holds
    // none.
    const bool cashKept = std::any_of(kept.begin(), kept.end(), [](const auto& k) { return k.first == "cash"; });
    const HoldingsWeightCashMode cashMode = grouping != HoldingsWeightGrouping::risk && cashKept
                                                ? HoldingsWeightCashMode::separate
                                                : HoldingsWeightCashMode::exclude;
    HoldingsWeightPreviewData out;
    out.metrics.displayCurrency = "HKD";
    out.metrics.slices = buildHoldingsWeightSlices(cashMode, grouping, snapshot, HoldingRiskThresholds{});
    out.metrics.accountCount = static_cast<int>(snapshot.accounts.size());
    out.metrics.fxMissing = false;
    // The exact stored values of the kept subjects (a later target of a subject replaces an earlier one).
    for (const auto& target : group.targets) {
        // Kept subjects are compared with the trimmed key, and the same trimmed form becomes the
        // key of the result.
        const std::string subject = trim(target.subjectKey);
        // Without this check a target of another kind on the same subject could overwrite its
        // weight.
        if (target.targetKey != "weight") continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == subject; }))
            out.targets[subject] = target.targetValue;
    }
    return out;
}

}  // namespace qv
