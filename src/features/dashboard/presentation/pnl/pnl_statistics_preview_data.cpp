/*
 * Builds made-up P&L series that follow fixed formulas, so the same configuration, currency and
 * range give the same picture. The period and range settle how many points there are. One loop
 * then derives a date and three amounts per index, and each amount becomes a point holding both a
 * money value and a return.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_preview_data.h"

#include <QString>

namespace qv {

namespace {

Decimal pnlPreviewDecimal(double value, int places) {
    // QString::number writes a point as decimal separator whatever the locale. The result is
    // dereferenced unchecked, so value must be finite.
    return *Decimal::parse(QString::number(value, 'f', places).toStdString());
}

PnlStatisticsPoint pnlPreviewPoint(const DateTime& date, double amount) {
    PnlStatisticsPoint point;
    point.date = date;
    point.amount = pnlPreviewDecimal(amount, 2);
    // The return is a fraction, not percent units: 1020 gives 0.010200, which pnlSemanticsLabel
    // multiplies by 100.
    point.percent = pnlPreviewDecimal(amount / 100000.0, 6);
    return point;
}

int pnlPreviewPointCount(PnlStatisticsPeriod period, PnlStatisticsRange range) {
    using R = PnlStatisticsRange;
    // Ranges not named here fall back to 30 days, or to 12 months below.
    if (period == PnlStatisticsPeriod::daily) return range == R::month6 ? 183 : range == R::month12 ? 365 : 30;
    return range == R::year3 ? 36 : range == R::year5 ? 60 : 12;
}

}  // namespace

PnlStatisticsData previewPnlStatisticsData(const PnlStatisticsConfig& config, const std::string& previewCurrency,
                                           PnlStatisticsRange range) {
    PnlStatisticsData data;
    data.currency = config.displayCurrency.value_or(previewCurrency);
    data.selectedAccountCount = 2;
    data.eligibleAccountCount = 2;
    data.benchmarkName = "S&P 500";
    const bool daily = config.period == PnlStatisticsPeriod::daily;
    const int n = pnlPreviewPointCount(config.period, range);
    const DateTime start = DateTime::local(2026, 1, 1);
    for (int i = 0; i < n; ++i) {
        // Daily: elapsed days of 24 hours; monthly: the day before the first of the next month.
        const DateTime date = daily ? start.addMicroseconds(static_cast<std::int64_t>(i) * kMicrosecondsPerDay)
                                    : DateTime::local(2026, 1, 1).addMonths(i + 1).addCalendarDays(-1);
        // The i % 5 term swings from -2 to 2, so the rising line still dips: daily, i = 4 gives
        // 1600 and i = 5 gives 1295.
        const double a = daily ? 1200 + 55.0 * i + 90.0 * ((i % 5) - 2) : 4200 + 680.0 * i + 260.0 * ((i % 5) - 2);
        // Computed on its own, not as the step between cumulative values. Daily it falls to -40
        // when i % 4 is 0; monthly its lowest value is 100.
        const double b = daily ? 90 + 130.0 * ((i % 4) - 1) : 520 + 420.0 * ((i % 4) - 1);
        const double x = 0.72 * a + 140.0 * (i % 3);
        data.cumulative.push_back(pnlPreviewPoint(date, a));
        data.period.push_back(pnlPreviewPoint(date, b));
        data.benchmark.push_back(pnlPreviewPoint(date, x));
    }
    return data;
}

}  // namespace qv
