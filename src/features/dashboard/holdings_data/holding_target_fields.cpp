/*
 * Keeps the value and percent fields of a holding target in step and writes the hint for the typed
 * value. Text from one field is parsed, converted against a base taken from the holding, and
 * formatted for the other. The base is the market value for a build target and the cost per unit
 * for the other kinds, so both directions must choose it alike. Missing input or a missing base
 * gives empty text, not an error.
 */
#include "features/dashboard/holdings_data/holding_target_fields.h"

#include "core/formatting/finance_formatter.h"
#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/holding_detail_item.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// Blank and unparsable text both come back empty, so the callers below treat a half-typed number
// like a cleared field.
std::optional<Decimal> holdingTargetParsedField(std::string_view text) {
    const std::string_view trimmed = trimView(text);
    if (trimmed.empty()) return std::nullopt;
    return tryParseDecimal(trimmed);
}

bool holdingTargetIsStopLoss(HoldingTargetKind kind) { return kind == HoldingTargetKind::stopLoss; }

}  // namespace

std::string holdingTargetValueText(HoldingTargetKind kind, const std::optional<Decimal>& value) {
    if (!value) return {};
    // Prices keep all their decimals, since rounding could distort a low unit price; build amounts
    // are shown with two.
    if (kind != HoldingTargetKind::build) return plainDecimal(*value);
    return fixedText(value->toDouble(), 2);
}

std::string holdingTargetPercentText(const std::optional<Decimal>& percent) {
    if (!percent) return {};
    const double p = percent->toDouble();
    // The whole-number test runs before rounding: 12 shows as "12" and 12.5 as "12.5", but 12.04
    // still gets one decimal, "12.0".
    return fixedText(p, p == std::floor(p) ? 0 : 1);
}

bool holdingTargetPercentEnabled(HoldingTargetKind kind, const HoldingDetailItem& item) {
    const auto base = kind == HoldingTargetKind::build ? item.marketValue : costPerUnitFor(item);
    // A percentage of a zero or negative base says nothing, so the base must be present and above
    // zero.
    return base && base->sign() > 0;
}

std::optional<Decimal> holdingTargetPercentOf(HoldingTargetKind kind, const HoldingDetailItem& item,
                                              const Decimal& value) {
    if (kind == HoldingTargetKind::build) {
        if (!item.marketValue) return std::nullopt;
        return marketValuePercentFromTargetAmount(*item.marketValue, value);
    }
    const auto cost = costPerUnitFor(item);
    if (!cost) return std::nullopt;
    return percentFromTargetPrice(*cost, holdingTargetIsStopLoss(kind), value);
}

// The reverse of holdingTargetPercentOf, with the same base and stop-loss flag. A change to either
// choice belongs in both functions, or the two fields would disagree.
std::optional<Decimal> holdingTargetValueOf(HoldingTargetKind kind, const HoldingDetailItem& item,
                                            const Decimal& percent) {
    if (kind == HoldingTargetKind::build) {
        if (!item.marketValue) return std::nullopt;
        return targetAmountFromMarketValuePercent(*item.marketValue, percent);
    }
    const auto cost = costPerUnitFor(item);
    if (!cost) return std::nullopt;
    return targetPriceFromPercent(*cost, holdingTargetIsStopLoss(kind), percent);
}

std::string holdingTargetPercentFieldFor(HoldingTargetKind kind, const HoldingDetailItem& item,
                                         std::string_view valueText) {
    const auto value = holdingTargetParsedField(valueText);
    // An unreadable value clears the percent field instead of leaving an old figure beside the new
    // text.
    return holdingTargetPercentText(value ? holdingTargetPercentOf(kind, item, *value) : std::nullopt);
}

std::string holdingTargetValueFieldFor(HoldingTargetKind kind, const HoldingDetailItem& item,
                                       std::string_view percentText) {
    const auto percent = holdingTargetParsedField(percentText);
    return holdingTargetValueText(kind, percent ? holdingTargetValueOf(kind, item, *percent) : std::nullopt);
}

// The sign of delta is dropped, so the caller's wording must carry the direction. The price must
// not be zero; a delta of -1000 at 300 gives 3 units.
Decimal holdingApproxUnits(const Decimal& delta, const Decimal& price) {
    return pnlQuotient(delta.abs(), price, 8).round(0);
}

QString holdingTargetHintText(const AppLocalizations& l10n, const l10n::Locale& locale, HoldingTargetKind kind,
                              const HoldingDetailItem& item, std::string_view valueText, const QString& currency) {
    const auto value = holdingTargetParsedField(valueText);
    if (!value || value->sign() <= 0) return {};
    const bool hasPrice = item.price && item.price->sign() > 0;
    if (kind != HoldingTargetKind::build) {
        if (!hasPrice) return {};
        // The result is a signed fraction: a target of 120 at a price of 100 gives 0.2, and a
        // target of 90 gives -0.1.
        const Decimal distance = pnlQuotient(*value, *item.price, 8) - Decimal(1);
        return l10n.dashboardHoldingsTargetDistanceFromPrice(formatCompactPercent(locale, distance.toDouble()));
    }
    if (!item.marketValue) return {};
    // The target is a total, not an addition: 1500 against a market value of 1200 means adding
    // 300, and 900 means reducing by 300.
    const Decimal delta = *value - *item.marketValue;
    if (delta.isZero()) return l10n.dashboardHoldingsTargetNoAdjustment();
    const QString amount = formatMoney(locale, delta.abs(), currency);
    QString text = delta.sign() > 0 ? l10n.dashboardHoldingsTargetAddAmount(amount)
                                    : l10n.dashboardHoldingsTargetReduceAmount(amount);
    // Without a usable price the amount still stands by itself, and just the share estimate is
    // left off.
    if (hasPrice)
        text += u' ' + l10n.dashboardHoldingsTargetSharesApprox(formatQuantity(locale, holdingApproxUnits(delta, *item.price)));
    return text;
}

}  // namespace qv
