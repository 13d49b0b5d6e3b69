/*
 * Decides whether an income summary has anything to show and orders its currency amounts.
 */
#include "features/reports/domain/income_rows.h"

#include <algorithm>

#include "kernel/analytics.h"

namespace qv {

bool incomeIsEmpty(const IncomeSummary& summary) {
    // A month entry alone makes the summary non-empty, even with a zero total.
    return summary.total.sign() <= 0 && summary.byMonth.empty();
}

std::vector<std::pair<std::string, Decimal>> incomeCurrencyRows(const IncomeSummary& summary) {
    std::vector<std::pair<std::string, Decimal>> rows(summary.byCurrency.begin(), summary.byCurrency.end());
    // Stable, so equal amounts keep the order of byCurrency.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return b.second < a.second; });
    return rows;
}

}  // namespace qv
