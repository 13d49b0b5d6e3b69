/*
 * Reads loosely typed widget settings into checked values and converts between target prices,
 * amounts and percentages. Settings that cannot be used fall back to a default: all three risk
 * thresholds together, all accounts, or both target lines. The arithmetic stays in Decimal, takes
 * its quotients through one helper and rounds percentages and targets to 6 places at the end. A
 * conversion without a positive base returns none, so callers have to handle that case. Nothing is
 * kept between calls.
 */
#include "features/dashboard/domain/holdings_kit_models.h"

#include "core/text/strings.h"
#include "features/dashboard/domain/holding_detail_item.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

namespace qv {

namespace {

// Accepts a JSON number or text that is a number from end to end once trimmed: " +0.15 " gives
// 0.15, "0.15x" gives none. A null pointer stands for an absent member and gives none as well.
std::optional<double> readReal(const DashboardJson* value) {
    if (!value) return std::nullopt;
    std::optional<double> out;
    if (value->is_number() || isDashboardRawNumber(*value)) {
        out = dashboardJsonDouble(*value);
    } else {
        std::string_view text;
        // Owns the characters that the view refers to, so it must live as long as the view does.
        std::string held;
        if (!value->is_null()) {
            held = dashboardJsonTextOf(*value);
            text = trimView(held);
        }
        // std::from_chars does not accept a leading plus sign.
        if (!text.empty() && text.front() == '+') text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
        double parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        out = parsed;
    }
    // std::from_chars also reads "inf" and "nan", which would upset the comparisons made with the
    // result.
    if (!out || !std::isfinite(*out)) return std::nullopt;
    return out;
}

// Exact when the quotient ends, else truncated toward zero at 12 places.
Decimal dividedBy(const Decimal& dividend, const Decimal& divisor) {
    // The divisor must not be zero. The callers below either check its sign first or pass the
    // constant 100. For example, 1 / 3 gives 0.333333333333.
    const Rational q = divide(dividend, divisor);
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(12, RoundingMode::towardZero);
}

// Ties move away from zero on both sides: 0.0000005 becomes 0.000001 and -0.0000005 becomes
// -0.000001.
Decimal roundedTo6(const Decimal& value) {
    return value.round(6, RoundingMode::halfAwayFromZero);
}

const Decimal kHundred(100);
const Decimal kOne(1);

}  // namespace

std::string_view storageName(HoldingRiskTier tier) {
    // There is no default label, so a compiler can warn when a new tier has no name here.
    switch (tier) {
        case HoldingRiskTier::extreme: return "extreme";
        case HoldingRiskTier::high: return "high";
        case HoldingRiskTier::medium: return "medium";
        case HoldingRiskTier::low: return "low";
        case HoldingRiskTier::unknown: break;
    }
    return "unknown";
}

// Takes all three limits or none. Filling a single gap from the defaults could break the order 0 <
// low < medium < high on which tierFor relies.
HoldingRiskThresholds HoldingRiskThresholds::fromJson(const DashboardJson& value) {
    if (!value.is_object()) return {};
    const auto low = readReal(dashboardMember(value, "lowMax"));
    const auto medium = readReal(dashboardMember(value, "mediumMax"));
    const auto high = readReal(dashboardMember(value, "highMax"));
    if (!low || !medium || !high || *low <= 0 || !(*low < *medium && *medium < *high)) return {};
    return {*low, *medium, *high};
}

DashboardJson HoldingRiskThresholds::toJson() const {
    DashboardJson out = DashboardJson::object();
    out["lowMax"] = lowMax;
    out["mediumMax"] = mediumMax;
    out["highMax"] = highMax;
    return out;
}

// A limit belongs to the tier above it. With limits 0.1, 0.2 and 0.3, a volatility of 0.1 is
// medium, 0.25 is high and 0.3 is extreme. A missing, negative or non-finite value is unknown, not
// low.
HoldingRiskTier HoldingRiskThresholds::tierFor(std::optional<double> volatility) const {
    if (!volatility || !std::isfinite(*volatility) || *volatility < 0) return HoldingRiskTier::unknown;
    const double v = *volatility;
    if (v < lowMax) return HoldingRiskTier::low;
    if (v < mediumMax) return HoldingRiskTier::medium;
    if (v >= highMax) return HoldingRiskTier::extreme;
    return HoldingRiskTier::high;
}

std::size_t HoldingRiskThresholdsHash::operator()(const HoldingRiskThresholds& t) const {
    std::size_t h = std::hash<double>{}(t.lowMax);
    // Multiplication binds tighter than the XOR, so each step scales the earlier hash before
    // mixing in the next, and the order of the fields matters.
    for (const double v : {t.mediumMax, t.highMax}) h = h * 1000003u ^ std::hash<double>{}(v);
    return h;
}

std::string_view storageName(HoldingTargetKind kind) {
    switch (kind) {
        case HoldingTargetKind::build: return "build";
        case HoldingTargetKind::takeProfit: return "take_profit";
        case HoldingTargetKind::stopLoss: break;
    }
    return "stop_loss";
}

// Compares with the stored names themselves, so both directions stay in step. The match is exact;
// callers trim first.
std::optional<HoldingTargetKind> holdingTargetKindTryParse(std::string_view text) {
    for (const auto kind : {HoldingTargetKind::build, HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss})
        if (storageName(kind) == text) return kind;
    return std::nullopt;
}

// A null result means that no accounts were singled out. Otherwise the pointer leads into either
// value or decoded, so the caller must keep both alive while using it.
const DashboardJson* dashboardChosenAccountIds(const DashboardJson& value, std::optional<DashboardJson>& decoded) {
    const DashboardJson* source = &value;
    if (value.is_string()) {
        decoded = parseDashboardJson(value.get_ref<const std::string&>());
        if (!decoded) return nullptr;
        source = &*decoded;
    }
    if (!source->is_object()) return nullptr;
    // An absent, null or blank kind is taken as "accounts"; any other name rules out a choice of
    // accounts.
    if (const auto* kind = dashboardMember(*source, "kind"); kind && !kind->is_null()) {
        const auto text = trim(dashboardJsonTextOf(*kind));
        if (!text.empty() && text != "accounts") return nullptr;
    }
    if (const auto* all = dashboardMember(*source, "all"); all && all->is_boolean() && all->get<bool>()) return nullptr;
    const auto* ids = dashboardMember(*source, "accountIds");
    return ids && ids->is_array() ? ids : nullptr;
}

HoldingsDataSource resolveHoldingsDataSource(const DashboardJson& value) {
    std::optional<DashboardJson> decoded;
    const auto* ids = dashboardChosenAccountIds(value, decoded);
    if (!ids) return {};
    HoldingsDataSource out;
    // Set before the list is read and never reverted, so an empty list means no accounts and not
    // all of them.
    out.all = false;
    std::size_t read = 0;
    for (const auto& element : *ids) {
        // Counts the elements looked at, not the ids kept, so nulls, blanks and repeats use up the
        // limit too.
        if (++read > kHoldingsDataSourceMaxAccountIds) break;
        if (element.is_null()) continue;
        auto id = trim(dashboardJsonTextOf(element));
        if (!id.empty()) out.accountIds.push_back(std::move(id));
    }
    // std::unique removes only neighbouring repeats, hence the sort first: b, a, b becomes a, b.
    // It also makes the result independent of the order in which accounts were chosen.
    std::sort(out.accountIds.begin(), out.accountIds.end());
    out.accountIds.erase(std::unique(out.accountIds.begin(), out.accountIds.end()), out.accountIds.end());
    return out;
}

DashboardJson defaultHoldingsDetailProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["defaultGrouping"] = "risk";
    props["riskThresholds"] = HoldingRiskThresholds{}.toJson();
    props["showBuildTargetLine"] = true;
    props["displayCurrency"] = nullptr;
    props["defaultViewMode"] = "detail";
    return props;
}

DashboardJson defaultHoldingsPnlProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["defaultGrouping"] = "risk";
    props["riskThresholds"] = HoldingRiskThresholds{}.toJson();
    props["showTargetLines"] = true;
    // The same two lines that holdingsPnlTargetLines falls back to; keep them in step.
    props["targetLines"] = DashboardJson::array({storageName(HoldingTargetKind::takeProfit),
                                                 storageName(HoldingTargetKind::stopLoss)});
    props["displayCurrency"] = nullptr;
    props["defaultViewMode"] = "detail";
    return props;
}

// Keeps the order of first mention and drops repeats, unknown names and build: "stop_loss",
// "build", "stop_loss" gives the stop loss alone. A list with nothing usable gives both lines, so
// an empty list does not mean none.
std::vector<HoldingTargetKind> holdingsPnlTargetLines(const DashboardJson& props) {
    std::vector<HoldingTargetKind> out;
    if (const auto* lines = dashboardMember(props, "targetLines"); lines && lines->is_array()) {
        std::size_t read = 0;
        for (const auto& element : *lines) {
            if (++read > kHoldingsPnlMaxTargetLines) break;
            const auto kind = holdingTargetKindTryParse(trim(dashboardJsonTextOf(element)));
            if (!kind || *kind == HoldingTargetKind::build) continue;
            if (std::find(out.begin(), out.end(), *kind) == out.end()) out.push_back(*kind);
        }
    }
    if (out.empty()) out = {HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
    return out;
}

// Gives none for a quantity of zero or below, and when a cost could not be converted, since the
// sum is then incomplete.
std::optional<Decimal> costPerUnitFor(const HoldingDetailItem& item) {
    if (item.quantity.sign() <= 0 || item.costMissing) return std::nullopt;
    return dividedBy(item.costBasis, item.quantity);
}

std::optional<Decimal> percentFromTargetPrice(const Decimal& costPerUnit, bool isStopLoss,
                                              const Decimal& targetPrice) {
    if (costPerUnit.sign() <= 0) return std::nullopt;
    const Decimal r = dividedBy(targetPrice, costPerUnit);
    // The percentage is positive in the direction the target is meant for. At a cost of 50, a take
    // profit at 60 and a stop loss at 40 both give 20.
    return roundedTo6((isStopLoss ? kOne - r : r - kOne) * kHundred);
}

std::optional<Decimal> targetPriceFromPercent(const Decimal& costPerUnit, bool isStopLoss, const Decimal& percent) {
    if (costPerUnit.sign() <= 0) return std::nullopt;
    const Decimal f = dividedBy(percent, kHundred);
    const Decimal factor = isStopLoss ? kOne - f : kOne + f;
    // A stop loss of 100 percent or more would put the price at or below zero. At a cost of 50,
    // one of 20 percent has the factor 0.8 and gives 40.
    if (factor.sign() <= 0) return std::nullopt;
    return roundedTo6(costPerUnit * factor);
}

std::optional<Decimal> marketValuePercentFromTargetAmount(const Decimal& marketValue, const Decimal& targetAmount) {
    if (marketValue.sign() <= 0) return std::nullopt;
    // Rounded only after the multiplication: 1 of 3 is 0.333333333333, then 33.3333333333, and
    // ends as 33.333333.
    return roundedTo6(dividedBy(targetAmount, marketValue) * kHundred);
}

// The reverse of the function above: 25 percent of 1000 gives 250. A percentage of zero or below
// gives none, because the amount has to be positive.
std::optional<Decimal> targetAmountFromMarketValuePercent(const Decimal& marketValue, const Decimal& percent) {
    if (marketValue.sign() <= 0) return std::nullopt;
    const Decimal amount = marketValue * dividedBy(percent, kHundred);
    if (amount.sign() <= 0) return std::nullopt;
    return roundedTo6(amount);
}

}  // namespace qv

namespace qv {

// Returns a reference into the item, valid only while the item lives. The name is trimmed just for
// the test and returned as stored.
const std::string& HoldingDetailItem::displayName() const {
    return trimView(name).empty() ? symbol : name;
}

}  // namespace qv
