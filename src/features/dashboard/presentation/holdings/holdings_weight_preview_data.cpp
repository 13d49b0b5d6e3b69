/*
 * Builds a fixed sample portfolio, its slices and target weights without reading stored data. The
 * slices are built from the sample snapshot with the caller's cash mode, grouping and risk
 * thresholds, so a preview follows the chosen settings. Snapshot and targets are tied by id: the
 * asset and account targets repeat the sample's ids behind a prefix, so both sides have to change
 * together.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_preview_data.h"

#include "features/dashboard/domain/widget_target_group.h"

#include <initializer_list>
#include <utility>

namespace qv {

namespace {

HoldingsWeightHolding previewWeightHolding(const char* assetId, const char* symbol, const char* name,
                                           const char* value, std::optional<double> volatility, const char* price) {
    return {assetId, symbol, name, Decimal(value), volatility, Decimal(price)};
}

// The account's value is summed from its holdings and leaves cash out: 12500 + 9800 gives 22300
// for the first account, with its 3000 cash kept beside it. The sum has to be finished before the
// holdings are moved into the result.
HoldingsWeightAccount previewWeightAccount(const char* id, const char* name, const char* cash,
                                           std::vector<HoldingsWeightHolding> holdings) {
    Decimal sum;
    for (const auto& h : holdings) sum += h.value;
    return {id, name, sum, Decimal(cash), std::move(holdings)};
}

// A repeated id would keep its last value, and nothing here checks what the weights add up to.
HoldingsWeightTargetMap previewWeightTargetMap(std::initializer_list<std::pair<const char*, const char*>> entries) {
    HoldingsWeightTargetMap map;
    for (const auto& [id, value] : entries) map[id] = Decimal(value);
    return map;
}

}  // namespace

HoldingsWeightSnapshot holdingsWeightPreviewSnapshot(const std::string& baseCurrency) {
    HoldingsWeightSnapshot s;
    s.currency = baseCurrency;
    // Holdings come to 64900 and cash to 9500, 74400 in all, whatever the currency: baseCurrency
    // only labels the amounts. Bitcoin carries no volatility, so the sample also has a holding
    // without that figure.
    s.accounts = {
        previewWeightAccount("preview_brokerage", "Brokerage", "3000",
                             {previewWeightHolding("preview_aapl", "AAPL", "Apple", "12500", 0.12, "500"),
                              previewWeightHolding("preview_msft", "MSFT", "Microsoft", "9800", 0.22, "816.67")}),
        previewWeightAccount("preview_growth", "Growth", "1500",
                             {previewWeightHolding("preview_nvda", "NVDA", "NVIDIA", "22000", 0.58, "2750"),
                              previewWeightHolding("preview_btc", "BTC", "Bitcoin", "6000", std::nullopt, "120000"),
                              previewWeightHolding("preview_amzn", "AMZN", "Amazon", "4000", 0.18, "200")}),
        previewWeightAccount("preview_retirement", "Retirement", "5000",
                             {previewWeightHolding("preview_0700", "0700.HK", "Tencent Holdings", "7600", 0.33, "380"),
                              previewWeightHolding("preview_tsla", "TSLA", "Tesla", "3000", 0.45, "300")}),
    };
    return s;
}

HoldingsWeightMetrics holdingsWeightPreviewMetrics(const std::string& baseCurrency, HoldingsWeightCashMode cashMode,
                                                   const std::string& displayCurrency, HoldingsWeightGrouping grouping,
                                                   const HoldingRiskThresholds& thresholds) {
    HoldingsWeightMetrics m;
    m.displayCurrency = displayCurrency;
    // Only the base currency reaches the snapshot. displayCurrency is a label on the result, and
    // no amount is converted to it here.
    m.slices = buildHoldingsWeightSlices(cashMode, grouping, holdingsWeightPreviewSnapshot(baseCurrency), thresholds);
    // Written out by hand, so it has to follow the number of accounts in the snapshot.
    m.accountCount = 3;
    m.fxMissing = false;
    return m;
}

HoldingsWeightTargetMap holdingsWeightPreviewTargets(HoldingsWeightGrouping grouping) {
    switch (grouping) {
        case HoldingsWeightGrouping::risk:
            return previewWeightTargetMap({{"risk:low", "0.25"},
                                           {"risk:medium", "0.20"},
                                           {"risk:high", "0.15"},
                                           {"risk:extreme", "0.30"},
                                           {"risk:unknown", "0.10"}});
        case HoldingsWeightGrouping::account:
            return previewWeightTargetMap({{"account:preview_brokerage", "0.32"},
                                           {"account:preview_growth", "0.40"},
                                           {"account:preview_retirement", "0.15"},
                                           {"cash", "0.13"}});
        case HoldingsWeightGrouping::asset: break;
    }
    // The asset grouping leaves the switch and lands here, as would a value outside the
    // enumerators, so every path returns a map. The weights add up as 0.28 + 0.21 + 0.151 + 0.12 +
    // 0.08 + 0.05 + 0.07 + 0.039 = 1.
    return previewWeightTargetMap({{"asset:preview_nvda", "0.28"},
                                   {"asset:preview_aapl", "0.21"},
                                   {"asset:preview_msft", "0.151"},
                                   {"asset:preview_0700", "0.12"},
                                   {"asset:preview_btc", "0.08"},
                                   {"asset:preview_amzn", "0.05"},
                                   {"asset:preview_tsla", "0.07"},
                                   {"cash", "0.039"}});
}

}  // namespace qv
