/*
 * Turns a net-worth history into a period return and that return into signed text, with an empty
 * optional standing for "no figure" in between.
 */
#include "features/dashboard/presentation/legacy_overview_format.h"

#include "core/formatting/finance_formatter.h"
#include "kernel/analytics.h"

namespace qv {

std::optional<Decimal> legacyOverviewPeriodReturn(const NetWorthHistory& history) {
    if (history.points.size() < 2) return std::nullopt;
    const Decimal first = history.points.front().netWorth();
    if (first.sign() <= 0) return std::nullopt;
    const Rational q = Rational::quotient(history.points.back().netWorth(), first);
    // From 100 to 105.23 the quotient ends and stays exact, 1.0523. From 300 to 100 it does not,
    // so it is cut to 0.33333333 and the return becomes -0.66666667.
    const Decimal ratio = q.exact().value_or(q.toDecimal(8, RoundingMode::towardZero));
    return ratio - Decimal(1);
}

QString legacyOverviewSignedPercent(const std::optional<Decimal>& fraction) {
    if (!fraction) return kMissingValueText;
    const Decimal percent = (*fraction * Decimal(100)).round(2);
    // The canonical text drops trailing zeros: pad back to two places.
    QString text = QString::fromStdString(percent.toString());
    // "5" gains ".00"; "5.2" has one decimal, so 2 - 1 = 1 zero is added; "5.23" gains none.
    // Rounding to two places first keeps that count from going negative.
    const qsizetype point = text.indexOf(u'.');
    text += point < 0 ? QStringLiteral(".00") : QString(2 - (text.size() - point - 1), u'0');
    if (fraction->sign() > 0) text.prepend(u'+');
    return text + u'%';
}

}  // namespace qv
