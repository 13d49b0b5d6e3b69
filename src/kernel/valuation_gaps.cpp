/*
 * Scans each account's stored dates for repeated days and for holes between neighbouring days.
 * Dates are first reduced to local calendar days and counted, then duplicates are reported, and
 * last the distinct days are sorted and compared pairwise.
 */
#include "kernel/valuation_gaps.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {

constexpr std::size_t kMaxGapsPerAccount = 30;

}  // namespace

ValuationTimelineIssues detectValuationTimelineIssues(const std::map<std::string, std::vector<DateTime>>& storedDates,
                                                      const DateTime& cutoff) {
    ValuationTimelineIssues issues;
    for (const auto& [accountId, stored] : storedDates) {
        std::vector<std::int64_t> order;  // days in order of first appearance
        std::unordered_map<std::int64_t, int> counts;
        for (const DateTime& date : stored) {
            const std::int64_t day = date.toLocal().epochDay();
            if (counts[day]++ == 0) order.push_back(day);
        }
        // Runs before the sort, so duplicates come out in order of first appearance.
        for (std::int64_t day : order) {
            if (counts[day] > 1) {
                issues.duplicates.push_back({accountId, LocalDate::fromEpochDay(day), counts[day]});
            }
        }
        std::sort(order.begin(), order.end());
        std::size_t gaps = 0;
        for (std::size_t i = 1; i < order.size() && gaps < kMaxGapsPerAccount; ++i) {
            // Calendar days: a day across a clock change is 23 or 25 hours long.
            const std::int64_t between = order[i] - order[i - 1];
            if (between <= 1) continue;
            // Days 9 and 12 March are 3 apart: the gap starts on the 10th and misses 2 days.
            const LocalDate start = LocalDate::fromEpochDay(order[i - 1] + 1);
            // A gap that starts before the cutoff is dropped whole, even if it runs past it, and
            // does not use up the account's limit.
            if (DateTime::fromEpochDay(start.epochDay()) < cutoff) continue;
            issues.gaps.push_back({accountId, start, static_cast<int>(between - 1),
                                   LocalDate::fromEpochDay(order[i - 1]), LocalDate::fromEpochDay(order[i])});
            ++gaps;
        }
    }
    return issues;
}

}  // namespace qv
