/*
 * Picks single metrics out of a computed DataOverviewMetrics record, without changing it.
 * dataOverviewValueFor sends a request either to the percent reader or to the amount reader, which
 * converts from base to display currency. An empty result means the figure is unknown, has no
 * usable denominator or rate, or does not exist in the form asked for.
 */
#include "features/dashboard/holdings_data/data_overview_values.h"

namespace qv {

// The default branch makes a metric unsigned, so a new gain or return metric has to be listed here
// to get its sign.
bool dataOverviewIsSigned(DataOverviewMetric metric) {
    using M = DataOverviewMetric;
    switch (metric) {
        case M::historicalPnl:
        case M::unrealizedGain:
        case M::holdingGainPct:
        case M::realizedGain:
        case M::realizedPlusUnrealized:
        case M::totalGain:
        case M::cumulativeTwr:
        case M::contributedReturn:
        case M::monthRealizedGain:
        case M::monthPnl:
        case M::monthTwr: return true;
        default: return false;
    }
}

std::optional<Decimal> dataOverviewRatio(const Decimal& numerator, const Decimal& denominator) {
    // A zero or negative base gives no meaningful percentage, for example when nothing is held and
    // the cost basis is 0.
    if (denominator.sign() <= 0) return std::nullopt;
    const auto q = divide(numerator, denominator);
    // 1/4 ends and is returned as 0.25, while -2/3 does not and becomes -0.66666666, not
    // -0.66666667.
    if (auto exact = q.exact()) return *exact;
    return q.toDecimal(8, RoundingMode::towardZero);
}

std::optional<Decimal> dataOverviewAmountFor(const DataOverviewMetrics& m, DataOverviewMetric metric) {
    using M = DataOverviewMetric;
    switch (metric) {
        case M::netWorth: return m.netWorth;
        case M::totalAssets: return m.totalAssets;
        case M::totalLiabilities: return m.totalLiabilities;
        case M::cash: return m.cash;
        case M::marketValue: return m.marketValue;
        case M::netContributions: return m.netContributions;
        case M::historicalPnl: return m.historicalPnl;
        case M::unrealizedGain: return m.unrealizedGain;
        case M::realizedGain: return m.realizedGain;
        case M::realizedPlusUnrealized: return m.realizedGain + m.unrealizedGain;
        case M::income: return m.income;
        case M::totalGain: return m.totalGain;
        case M::monthRealizedGain: return m.monthRealizedGain;
        case M::monthIncome: return m.monthIncome;
        case M::monthPnl: return m.monthPnl;
        // Percent metrics are listed by name instead of under a default, which lets a compiler
        // warn when a new metric is not handled here.
        case M::holdingGainPct:
        case M::cumulativeTwr:
        case M::contributedReturn:
        case M::monthTwr: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Decimal> dataOverviewPercentFor(const DataOverviewMetrics& m, DataOverviewMetric metric) {
    using M = DataOverviewMetric;
    switch (metric) {
        // With the preview figures this is -100000 / 1300000, cut to -0.07692307.
        case M::holdingGainPct: return dataOverviewRatio(m.unrealizedGain, m.costBasis);
        case M::cumulativeTwr: return m.cumulativeTwr;
        case M::contributedReturn: return dataOverviewRatio(m.totalGain, m.netContributions);
        case M::monthTwr: return m.monthTwr;
        default: return std::nullopt;
    }
}

std::optional<Decimal> dataOverviewDisplayAmountFor(const DataOverviewMetrics& m, DataOverviewMetric metric) {
    auto amount = dataOverviewAmountFor(m, metric);
    if (!amount) return std::nullopt;
    // Checked before the rate, so a base-currency amount is shown even when displayRate is absent.
    // Otherwise the rate multiplies: 600 USD at 0.5 gives 300 EUR.
    if (m.displayCurrency == m.baseCurrency) return amount;
    if (!m.displayRate) return std::nullopt;
    return *amount * *m.displayRate;
}

std::optional<Decimal> dataOverviewValueFor(const DataOverviewMetrics& m, DataOverviewMetric metric, bool asPercent) {
    return asPercent ? dataOverviewPercentFor(m, metric) : dataOverviewDisplayAmountFor(m, metric);
}

// Uses the same test as the conversion above, so a caller can tell a missing rate from a missing
// amount.
bool dataOverviewHasDisplayRate(const DataOverviewMetrics& m) {
    return m.displayCurrency == m.baseCurrency || m.displayRate.has_value();
}

DataOverviewMetrics previewDataOverviewMetrics(const std::string& baseCurrency, const std::string& displayCurrency) {
    DataOverviewMetrics m;
    m.baseCurrency = baseCurrency;
    m.displayCurrency = displayCurrency;
    m.displayRate = Decimal(1);
    m.selectedAccountCount = 2;
    m.availableAccountCount = 2;
    m.netContributions = Decimal(1000000);
    // The samples agree with each other, so change them together: 1450000 - 170000 = 1280000 net
    // worth, 250000 cash + 1200000 market value = 1450000 assets, and -100000 + 50000 + 8000 =
    // -42000 total gain.
    m.netWorth = Decimal(1280000);
    m.totalAssets = Decimal(1450000);
    m.totalLiabilities = Decimal(170000);
    m.cash = Decimal(250000);
    m.marketValue = Decimal(1200000);
    m.costBasis = Decimal(1300000);
    m.unrealizedGain = Decimal(-100000);
    m.realizedGain = Decimal(50000);
    m.historicalPnl = Decimal(30000);
    m.income = Decimal(8000);
    m.totalGain = Decimal(-42000);
    m.cumulativeTwr = Decimal::fromText("0.065");
    m.monthRealizedGain = Decimal(2000);
    m.monthIncome = Decimal(500);
    m.monthPnl = Decimal(-7500);
    m.monthTwr = Decimal::fromText("-0.0075");
    return m;
}

}  // namespace qv
