/*
 * Converts weight targets between ratio, amount and text, and decides whether a new target fits
 * beside those of the other slices. Weights are ratios, with 1 for the whole portfolio, while the
 * percent field runs from 0 to 100. When both fields are filled, the percent decides the weight.
 * Nothing is stored between calls; totals and the sum of other targets are passed in.
 */
#include "features/dashboard/holdings_data/holdings_weight_target_rules.h"

#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "features/dashboard/holdings_data/holding_target_fields.h"
#include "features/dashboard/pnl/pnl_widget_common.h"

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

const Decimal kHundred(100);
const Decimal kOne(1);
// Leaves slack for rounding when an amount is turned into a ratio. The comparisons are strict, so
// 100.01 on a total of 100, exactly 1.0001, still passes.
const Decimal kTolerance("1.0001");

// Blank and unreadable text both give no value, so callers that must tell them apart check for
// blank first.
std::optional<Decimal> parsedField(std::string_view text) {
    const std::string_view trimmed = trimView(text);
    if (trimmed.empty()) return std::nullopt;
    return tryParseDecimal(trimmed);
}

}  // namespace

std::optional<Decimal> holdingsWeightAmountFor(const Decimal& total, const Decimal& weight) {
    // A share of an empty or negative total has no meaning. Otherwise 0.25 of 1700 gives 425.
    if (total.sign() <= 0) return std::nullopt;
    return (total * weight).round(2);
}

std::optional<Decimal> holdingsWeightRatioForAmount(const Decimal& total, const Decimal& amount) {
    // Also keeps zero from becoming the divisor.
    if (total.sign() <= 0) return std::nullopt;
    return pnlQuotient(amount, total, 12);
}

std::string holdingsWeightAmountText(const std::optional<Decimal>& amount) {
    if (!amount) return {};
    return fixedText(amount->toDouble(), 2);
}

std::string holdingsWeightPercentText(const std::optional<Decimal>& weight) {
    if (!weight) return {};
    const double percent = weight->toDouble() * 100;
    // Whole percents are shown without a decimal: 0.25 gives 25, 0.125 gives 12.5.
    return fixedText(percent, percent == std::floor(percent) ? 0 : 1);
}

std::optional<Decimal> holdingsWeightParsedTarget(std::string_view amountText, std::string_view percentText,
                                                  const Decimal& total) {
    // A filled percent field settles the result; if it is unreadable or out of range, the amount
    // is not tried instead.
    if (!trimView(percentText).empty()) {
        const auto percent = parsedField(percentText);
        if (!percent || percent->sign() < 0 || *percent > kHundred) return std::nullopt;
        return pnlQuotient(*percent, kHundred, 12);
    }
    if (trimView(amountText).empty()) return std::nullopt;
    const auto amount = parsedField(amountText);
    if (!amount || amount->sign() < 0) return std::nullopt;
    const auto ratio = holdingsWeightRatioForAmount(total, *amount);
    if (!ratio || *ratio > kTolerance) return std::nullopt;
    return ratio;
}

Decimal holdingsWeightOtherTargetTotal(const HoldingsWeightMetrics& metrics, const HoldingsWeightTargetMap& targets,
                                       std::string_view currentSliceId) {
    Decimal sum;
    for (const auto& slice : metrics.slices) {
        // The slice being edited is skipped, so its old target does not count against the new one.
        // Targets whose slice is not in the metrics are not counted either.
        if (slice.id == currentSliceId) continue;
        if (const auto it = targets.find(slice.id); it != targets.end()) sum += it->second;
    }
    return sum;
}

// A missing target counts as zero. With 0.7 elsewhere and 0.4 here, 1.1 is allocated, remaining is
// held at 0 and exceeded is set.
HoldingsWeightBudget holdingsWeightBudget(const Decimal& otherTargets, const std::optional<Decimal>& target) {
    HoldingsWeightBudget out;
    out.allocated = otherTargets + target.value_or(Decimal());
    if (out.allocated.sign() < 0) out.allocated = Decimal();
    out.remaining = kOne - out.allocated;
    if (out.remaining.sign() < 0) out.remaining = Decimal();
    out.exceeded = out.allocated > kOne;
    return out;
}

std::optional<Decimal> holdingsWeightSharesApprox(HoldingsWeightGrouping grouping, const HoldingsWeightSlice& slice,
                                                  const Decimal& delta) {
    if (grouping != HoldingsWeightGrouping::asset || slice.kind != HoldingsWeightSliceKind::asset) return std::nullopt;
    // Guards the division by price; without a positive price there is no share count.
    if (!slice.price || slice.price->sign() <= 0) return std::nullopt;
    return holdingApproxUnits(delta, *slice.price);
}

HoldingsWeightTargetValidation validateHoldingsWeightTarget(std::string_view amountText, std::string_view percentText,
                                                            const Decimal& total, const Decimal& otherTargets) {
    HoldingsWeightTargetValidation out;
    const bool hasAmount = !trimView(amountText).empty();
    const bool hasPercent = !trimView(percentText).empty();
    const auto amount = hasAmount ? parsedField(amountText) : std::nullopt;
    const auto percent = hasPercent ? parsedField(percentText) : std::nullopt;
    // Set first so that each early return below reports invalid, with no weight.
    out.check = HoldingsWeightTargetCheck::invalid;
    if (hasAmount && (!amount || amount->sign() < 0)) return out;
    // A bad entry in either field fails the check, even where the other field alone would give a
    // weight.
    if (hasPercent && (!percent || percent->sign() < 0 || *percent > kHundred)) return out;
    std::optional<Decimal> ratio;
    if (percent) {
        ratio = pnlQuotient(*percent, kHundred, 12);
    } else if (amount) {
        ratio = holdingsWeightRatioForAmount(total, *amount);
    }
    // Two blank fields end here too, as does an amount against a total that is not positive.
    if (!ratio || *ratio > kTolerance) return out;
    // With 0.8 elsewhere, a new 0.3 makes 1.1 and is refused, and remaining reports the 0.2 still
    // free.
    if (otherTargets + *ratio > kTolerance) {
        out.check = HoldingsWeightTargetCheck::exceeded;
        out.remaining = kOne - otherTargets;
        if (out.remaining.sign() < 0) out.remaining = Decimal();
        return out;
    }
    out.check = HoldingsWeightTargetCheck::ok;
    out.weight = ratio;
    return out;
}

}  // namespace qv
