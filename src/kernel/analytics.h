#pragma once

// The report views' figures over one kernel result: allocation by six classifications, net worth
// now and day by day, each day's profit and loss, and the income summary. Pure; missing data
// leaves the affected amount out instead of failing.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "kernel/local_date.h"
#include "kernel/ordered_map.h"

namespace qv {

class KernelResult;
struct PortfolioSummary;

struct AllocationSlice {
    Decimal value;
    Decimal weight;  // share of the total; 0 when the total is not positive

    bool operator==(const AllocationSlice&) const = default;
};

// Each dimension's labels in order of first appearance.
struct AllocationReport {
    InsertionOrderedMap<AllocationSlice> byClass;
    InsertionOrderedMap<AllocationSlice> bySector;
    InsertionOrderedMap<AllocationSlice> byCountry;
    InsertionOrderedMap<AllocationSlice> byType;
    InsertionOrderedMap<AllocationSlice> byRisk;
    InsertionOrderedMap<AllocationSlice> byCustom;
};

struct NetWorthLine {
    std::string name;
    Decimal value;  // alternative holdings included
    bool isLiability = false;

    bool operator==(const NetWorthLine&) const = default;
};

struct NetWorthBreakdown {
    Decimal assets;
    Decimal liabilities;
    std::vector<NetWorthLine> lines;  // largest magnitude first

    Decimal netWorth() const { return assets - liabilities; }
};

struct NetWorthHistoryPoint {
    LocalDate date;
    Decimal portfolioValue;  // valued assets before liabilities
    Decimal alternativeValue;
    Decimal liabilities;
    Decimal netContribution;

    Decimal totalAssets() const { return portfolioValue + alternativeValue; }
    Decimal netWorth() const { return totalAssets() - liabilities; }
    bool operator==(const NetWorthHistoryPoint&) const = default;
};

struct NetWorthHistory {
    std::string currency;
    std::vector<NetWorthHistoryPoint> points;  // oldest first
};

struct DailyPnlPoint {
    LocalDate date;
    // Absent when the value at either end of the day leaves out a holding without a quote: the
    // difference would show its cost, proceeds or whole value as the day's result.
    std::optional<Decimal> amount;

    bool operator==(const DailyPnlPoint&) const = default;
};

struct IncomeSummary {
    Decimal total;
    std::map<std::int64_t, Decimal> byMonth;  // monthKey → amount
    Decimal yearToDate;
    Decimal lastYear;
    Decimal twoYearsAgo;
    Decimal monthlyAverage;
    Decimal dividends;
    std::optional<double> yoyGrowth;
    std::map<std::string, Decimal> byCurrency;  // in each event's own currency
};

AllocationReport buildAllocation(const KernelResult& result, const PortfolioSummary& summary);
NetWorthBreakdown buildNetWorth(const KernelResult& result,
                                const std::optional<std::set<std::string>>& accountIds = std::nullopt);
NetWorthHistory buildNetWorthHistory(const KernelResult& result, std::optional<LocalDate> start = std::nullopt,
                                     std::optional<LocalDate> end = std::nullopt);
std::vector<DailyPnlPoint> buildDailyPnl(const KernelResult& result, std::optional<LocalDate> start,
                                         std::optional<LocalDate> end);
IncomeSummary buildIncomeSummary(const KernelResult& result);

}  // namespace qv
