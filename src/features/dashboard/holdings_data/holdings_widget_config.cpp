/*
 * Turns the stored props of the two holdings widgets into settings and back, and supplies the
 * sample their previews draw. Reading is lenient: a missing or unknown choice falls back to a
 * default instead of failing. The P&L reader runs the detail reader first for the settings both
 * share, then adds its own target lines. Reader, writer and hash each list the fields by hand, so
 * a new setting has to be added in all three, while equality picks it up by itself.
 */
#include "features/dashboard/holdings_data/holdings_widget_config.h"

#include "core/text/strings.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

namespace qv {

namespace {

// Compares the trimmed text with the stored name of each candidate, so " pnl " matches but "PNL"
// does not, and a number such as 7 simply finds no match. Callers supply the fallback, which keeps
// "not set" apart from a real choice here.
template <class E>
std::optional<E> enumTryParse(const DashboardJson* value, std::initializer_list<E> members) {
    // An absent key arrives as a null pointer and an explicit JSON null as a value; both count as
    // not set.
    if (!value || value->is_null()) return std::nullopt;
    const auto text = trim(dashboardJsonTextOf(*value));
    for (const E member : members)
        if (storageName(member) == text) return member;
    return std::nullopt;
}

// The values are passed on in the member order of HoldingDetailItem, so swapping two of the text
// arguments would still compile and show wrong figures. Building decimals from text keeps them
// exact, which the preview test relies on when it subtracts cost from value.
HoldingDetailItem previewItem(const char* id, const char* symbol, const char* name, const char* quantity,
                              const char* cost, const char* value, const char* unrealized, const char* ratio,
                              const char* price) {
    return {id,           symbol,           name, Decimal(quantity), Decimal(cost), Decimal(value), Decimal(unrealized),
            Decimal(ratio), Decimal(price)};
}

// A null text leaves that kind out of the map, so a reader can tell "no target" from a target of
// zero. The volatility entry is written even when it is empty, so each sample id is present in
// both maps.
void previewTargets(HoldingsPreviewData& data, const char* id, const char* build, const char* takeProfit,
                    const char* stopLoss, std::optional<double> volatility) {
    auto& targets = data.targets[id];
    if (build) targets[HoldingTargetKind::build] = Decimal(build);
    if (takeProfit) targets[HoldingTargetKind::takeProfit] = Decimal(takeProfit);
    if (stopLoss) targets[HoldingTargetKind::stopLoss] = Decimal(stopLoss);
    data.volatility[id] = volatility;
}

}  // namespace

// These names are what the props hold and what parsing compares against. Renaming one would make
// already stored props fall back to the default.
std::string_view storageName(HoldingsViewMode mode) {
    return mode == HoldingsViewMode::global ? "global" : "detail";
}

std::string_view storageName(HoldingsGrouping grouping) {
    return grouping == HoldingsGrouping::pnl ? "pnl" : "risk";
}

std::optional<HoldingsViewMode> holdingsViewModeTryParse(const DashboardJson* value) {
    return enumTryParse(value, {HoldingsViewMode::global, HoldingsViewMode::detail});
}

std::optional<HoldingsGrouping> holdingsGroupingTryParse(const DashboardJson* value) {
    return enumTryParse(value, {HoldingsGrouping::risk, HoldingsGrouping::pnl});
}

// An empty object gives the same settings as a default-constructed config, because each read has a
// fallback equal to the member's initial value. Keep the two in step when a default changes.
HoldingsDetailConfig HoldingsDetailConfig::fromProps(const DashboardJson& props) {
    HoldingsDetailConfig out;
    out.showTitle = propsFlagUnlessFalse(props, "showTitle");
    out.defaultGrouping =
        holdingsGroupingTryParse(dashboardMember(props, "defaultGrouping")).value_or(HoldingsGrouping::risk);
    // Without this key the thresholds keep the values they were constructed with.
    if (const auto* thresholds = dashboardMember(props, "riskThresholds"))
        out.riskThresholds = HoldingRiskThresholds::fromJson(*thresholds);
    out.showBuildTargetLine = propsFlagUnlessFalse(props, "showBuildTargetLine");
    out.displayCurrency = displayCurrencyFromProps(props);
    out.defaultViewMode =
        holdingsViewModeTryParse(dashboardMember(props, "defaultViewMode")).value_or(HoldingsViewMode::detail);
    return out;
}

// Writes each setting even when it equals its default, and an unset currency as null, so the props
// have the same keys whatever the settings are.
DashboardJson HoldingsDetailConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    out["defaultGrouping"] = storageName(defaultGrouping);
    out["riskThresholds"] = riskThresholds.toJson();
    out["showBuildTargetLine"] = showBuildTargetLine;
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    out["defaultViewMode"] = storageName(defaultViewMode);
    return out;
}

// Borrows the shared settings from the detail reader, so both widgets parse them by the same
// rules. The build target line that reader also produces is not carried over, since this config
// has its own switch and list.
HoldingsPnlConfig HoldingsPnlConfig::fromProps(const DashboardJson& props) {
    const HoldingsDetailConfig shared = HoldingsDetailConfig::fromProps(props);
    HoldingsPnlConfig out;
    out.showTitle = shared.showTitle;
    out.defaultGrouping = shared.defaultGrouping;
    out.riskThresholds = shared.riskThresholds;
    out.showTargetLines = propsFlagUnlessFalse(props, "showTargetLines");
    // Going through a set drops duplicates and the order used in the props, so
    // ["stop_loss","take_profit"] and its reverse give equal configs.
    const auto lines = holdingsPnlTargetLines(props);
    out.targetLines = std::set<HoldingTargetKind>(lines.begin(), lines.end());
    out.displayCurrency = shared.displayCurrency;
    out.defaultViewMode = shared.defaultViewMode;
    return out;
}

DashboardJson HoldingsPnlConfig::toProps() const {
    DashboardJson out = DashboardJson::object();
    out["showTitle"] = showTitle;
    out["defaultGrouping"] = storageName(defaultGrouping);
    out["riskThresholds"] = riskThresholds.toJson();
    out["showTargetLines"] = showTargetLines;
    DashboardJson lines = DashboardJson::array();
    for (const auto kind : targetLines) lines.push_back(storageName(kind));  // the set iterates in kind order
    out["targetLines"] = std::move(lines);
    out["displayCurrency"] = jsonOrNull(displayCurrency);
    out["defaultViewMode"] = storageName(defaultViewMode);
    return out;
}

// Built once on the first call, which C++ makes thread-safe for a local static, and kept until the
// program ends, so callers may hold on to the reference.
const HoldingsPreviewData& holdingsPreviewData() {
    static const HoldingsPreviewData data = [] {
        // The figures of a row have to agree with each other: for BTC, 0.05 × 120000 is 6000, less
        // the cost of 5000 is 1000, and 1000 ÷ 5000 is the ratio 0.2. Change them together.
        HoldingsPreviewData d;
        d.items = {
            previewItem("preview_btc", "BTC", "Bitcoin", "0.05", "5000", "6000", "1000", "0.2", "120000"),
            previewItem("preview_0700", "0700.HK", "Tencent Holdings", "20", "7600", "7600", "0", "0", "380"),
            previewItem("preview_msft", "MSFT", "Microsoft", "12", "11000", "9800", "-1200", "-0.10909091", "816.67"),
            previewItem("preview_aapl", "AAPL", "Apple", "25", "10000", "12500", "2500", "0.25", "500"),
            previewItem("preview_nvda", "NVDA", "NVIDIA", "8", "12000", "22000", "10000", "0.83333333", "2750"),
        };
        // The rows also cover the gaps a preview has to draw: BTC has no volatility, 0700.HK no
        // take-profit and NVDA no stop-loss.
        previewTargets(d, "preview_btc", "7000", "160000", "80000", std::nullopt);
        previewTargets(d, "preview_0700", "8000", nullptr, "325", 0.33);
        previewTargets(d, "preview_msft", "10000", "1083.33", "791.67", 0.22);
        previewTargets(d, "preview_aapl", "11000", "600", "360", 0.12);
        previewTargets(d, "preview_nvda", "15000", "3500", nullptr, 0.58);
        return d;
    }();
    return data;
}

std::string toString(HoldingsViewMode mode) { return "HoldingsViewMode." + std::string(storageName(mode)); }

std::string toString(HoldingsGrouping grouping) { return "HoldingsGrouping." + std::string(storageName(grouping)); }

}  // namespace qv

// Mixes in the same fields that equality compares, so equal configs hash alike. The combining
// order is fixed and must not depend on how a config was built.
std::size_t std::hash<qv::HoldingsDetailConfig>::operator()(const qv::HoldingsDetailConfig& c) const noexcept {
    std::size_t seed = std::hash<bool>{}(c.showTitle);
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.defaultGrouping));
    qv::pnlHashCombine(seed, qv::HoldingRiskThresholdsHash{}(c.riskThresholds));
    qv::pnlHashCombine(seed, std::hash<bool>{}(c.showBuildTargetLine));
    qv::pnlHashCombine(seed, qv::pnlHashText(c.displayCurrency));
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.defaultViewMode));
    return seed;
}

std::size_t std::hash<qv::HoldingsPnlConfig>::operator()(const qv::HoldingsPnlConfig& c) const noexcept {
    std::size_t seed = std::hash<bool>{}(c.showTitle);
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.defaultGrouping));
    qv::pnlHashCombine(seed, qv::HoldingRiskThresholdsHash{}(c.riskThresholds));
    qv::pnlHashCombine(seed, std::hash<bool>{}(c.showTargetLines));
    std::size_t lines = 0;  // a sum does not depend on order
    // The + 1 lets a kind whose hash is 0 still change the sum, so a set holding only that kind
    // differs from an empty one. The arithmetic is unsigned and may wrap.
    for (const auto kind : c.targetLines) lines += std::hash<int>{}(static_cast<int>(kind)) * 0x9e3779b97f4a7c15ULL + 1;
    qv::pnlHashCombine(seed, lines);
    qv::pnlHashCombine(seed, qv::pnlHashText(c.displayCurrency));
    qv::pnlHashCombine(seed, static_cast<std::size_t>(c.defaultViewMode));
    return seed;
}
