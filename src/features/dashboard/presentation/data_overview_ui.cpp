/*
 * Turns data overview metrics and their values into the text shown to the user. Two functions map
 * a metric to its localized label and description; the other two format an amount or a percentage.
 * Both formatters take the same steps in the same order: missing value, privacy mask, number, then
 * an optional plus sign. They keep no state of their own, but the result depends on the privacy
 * mode at the time of the call, so the text must be made again when that changes.
 */
#include "features/dashboard/presentation/data_overview_ui.h"

#include "core/widgets/portfolio_colors.h"

#include "core/formatting/finance_formatter.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

namespace qv {

// Each metric has its own case and there is no default, so a compiler that warns about unhandled
// enumerators will point here when a metric is added.
QString dataOverviewMetricLabel(const AppLocalizations& l, DataOverviewMetric metric) {
    using M = DataOverviewMetric;
    switch (metric) {
        case M::netWorth: return l.dashboardDataOverviewMetricNetWorth();
        case M::totalAssets: return l.dashboardDataOverviewMetricTotalAssets();
        case M::totalLiabilities: return l.dashboardDataOverviewMetricTotalLiabilities();
        case M::cash: return l.dashboardDataOverviewMetricCash();
        case M::marketValue: return l.dashboardDataOverviewMetricMarketValue();
        case M::netContributions: return l.dashboardDataOverviewMetricNetContributions();
        case M::historicalPnl: return l.dashboardDataOverviewMetricHistoricalPnl();
        // The label text is named after pnl while the description of the same metric is named
        // after gain; both belong to this one enumerator.
        case M::unrealizedGain: return l.dashboardDataOverviewMetricUnrealizedPnl();
        case M::holdingGainPct: return l.dashboardDataOverviewMetricHoldingGainPct();
        case M::realizedGain: return l.dashboardDataOverviewMetricRealizedGain();
        case M::realizedPlusUnrealized: return l.dashboardDataOverviewMetricRealizedPlusUnrealized();
        case M::income: return l.dashboardDataOverviewMetricIncome();
        case M::totalGain: return l.dashboardDataOverviewMetricTotalGain();
        case M::cumulativeTwr: return l.dashboardDataOverviewMetricCumulativeTwr();
        case M::contributedReturn: return l.dashboardDataOverviewMetricContributedReturn();
        case M::monthRealizedGain: return l.dashboardDataOverviewMetricMonthRealizedGain();
        case M::monthIncome: return l.dashboardDataOverviewMetricMonthIncome();
        case M::monthPnl: return l.dashboardDataOverviewMetricMonthPnl();
        case M::monthTwr: return l.dashboardDataOverviewMetricMonthTwr();
    }
    // Reached only by a value outside the listed metrics, for instance one cast from a number; it
    // gives an empty label.
    return {};
}

// The historical flag changes the text of four metrics: net contributions, realized gain, total
// gain and contributed return. For the others it has no effect. A new metric needs a case here as
// well as in the label function.
QString dataOverviewMetricDescription(const AppLocalizations& l, DataOverviewMetric metric, bool historical) {
    using M = DataOverviewMetric;
    switch (metric) {
        case M::netWorth: return l.dashboardDataOverviewMetricNetWorthDescription();
        case M::totalAssets: return l.dashboardDataOverviewMetricTotalAssetsDescription();
        case M::totalLiabilities: return l.dashboardDataOverviewMetricTotalLiabilitiesDescription();
        case M::cash: return l.dashboardDataOverviewMetricCashDescription();
        case M::marketValue: return l.dashboardDataOverviewMetricMarketValueDescription();
        case M::netContributions:
            return historical ? l.dashboardDataOverviewMetricNetContributionsHistoricalDescription()
                              : l.dashboardDataOverviewMetricNetContributionsDescription();
        case M::historicalPnl: return l.dashboardDataOverviewMetricHistoricalPnlDescription();
        case M::unrealizedGain: return l.dashboardDataOverviewMetricUnrealizedGainDescription();
        case M::holdingGainPct: return l.dashboardDataOverviewMetricHoldingGainPctDescription();
        case M::realizedGain:
            return historical ? l.dashboardDataOverviewMetricRealizedGainHistoricalDescription()
                              : l.dashboardDataOverviewMetricRealizedGainDescription();
        case M::realizedPlusUnrealized: return l.dashboardDataOverviewMetricRealizedPlusUnrealizedDescription();
        case M::income: return l.dashboardDataOverviewMetricIncomeDescription();
        case M::totalGain:
            return historical ? l.dashboardDataOverviewMetricTotalGainHistoricalDescription()
                              : l.dashboardDataOverviewMetricTotalGainDescription();
        case M::cumulativeTwr: return l.dashboardDataOverviewMetricCumulativeTwrDescription();
        case M::contributedReturn:
            return historical ? l.dashboardDataOverviewMetricContributedReturnHistoricalDescription()
                              : l.dashboardDataOverviewMetricContributedReturnDescription();
        case M::monthRealizedGain: return l.dashboardDataOverviewMetricMonthRealizedGainDescription();
        case M::monthIncome: return l.dashboardDataOverviewMetricMonthIncomeDescription();
        case M::monthPnl: return l.dashboardDataOverviewMetricMonthPnlDescription();
        case M::monthTwr: return l.dashboardDataOverviewMetricMonthTwrDescription();
    }
    return {};
}

QString formatDataOverviewAmount(const l10n::Locale& locale, const std::optional<Decimal>& value, bool isSigned) {
    // Tested before privacy mode, so a missing value shows as missing even while amounts are
    // masked, and the value is not read when there is none.
    if (!value) return kMissingValueText;
    if (privacyModeEnabled()) return kMaskedAmountText;
    // Large amounts drop their decimals: 1234.56 becomes 1235, while 12.345 keeps two places. The
    // limit is tested on the absolute value, so losses are treated like gains, and before
    // rounding, so 999.996 is still rounded to two places although that makes it 1000.
    const Decimal shown = value->round(value->abs() >= Decimal(1000) ? 0 : 2);
    QString text = formatQuantity(locale, shown);
    // The sign is taken from the rounded value, so 0.004, which shows as zero, gets no plus. Zero
    // and negative values are left as the formatter wrote them.
    if (isSigned && shown.sign() > 0) text.prepend(u'+');
    return text;
}

QString formatDataOverviewPercent(const l10n::Locale& locale, const std::optional<Decimal>& value, bool isSigned) {
    if (!value) return kMissingValueText;
    // Percentages are masked too, with the same text as amounts, so privacy mode hides returns as
    // well as balances.
    if (privacyModeEnabled()) return kMaskedAmountText;
    QString text = formatPercent(locale, value->toDouble(), PercentFormat{2, false});
    // The sign test uses four places of the ratio, which match two places of the percentage:
    // 0.00004 is 0.004%, shows as zero and gets no plus, while 0.0123 is 1.23% and does. It works
    // on the Decimal rather than on the double used for the text.
    if (isSigned && shownSign(*value, 4) > 0) text.prepend(u'+');
    return text;
}

}  // namespace qv
