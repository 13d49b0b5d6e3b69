#pragma once

// A valuation point as the database stores it, as text, so that two results compare point by point with a
// readable difference.

#include <string>
#include <vector>

#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"

namespace qv::testing {

// Every amount at 8 places, the rate at 12.
inline std::string storedPointText(const DailyValuation& v) {
    std::string out = v.scopeId + " " + v.date.dayKey() + " " + v.accountCurrency + " " +
                      normalizeKernelDecimal(v.fxRateToBase).toString();
    for (const Decimal* d : {&v.cashBalance, &v.liabilityBalance, &v.investmentMarketValue, &v.totalValue, &v.costBasis,
                             &v.bookBasis, &v.netContribution, &v.cashBalanceBase, &v.liabilityBalanceBase,
                             &v.investmentMarketValueBase, &v.totalValueBase, &v.costBasisBase, &v.bookBasisBase,
                             &v.netContributionBase, &v.performanceEligibleValueBase}) {
        out += " " + roundStored(*d).toString();
    }
    return out + " " + std::string(memberName(v.valueStatus)) + " " + std::string(memberName(v.basisStatus)) + " " +
           roundStored(v.flow.inflowBase()).toString() + " " + roundStored(v.flow.outflowBase()).toString() + " " +
           std::string(memberName(v.flow.source));
}

inline std::vector<std::string> storedSeriesText(const ValuationSeries& s) {
    std::vector<std::string> out;
    for (const DailyValuation& v : s.points) out.push_back(storedPointText(v));
    return out;
}

}  // namespace qv::testing
