#pragma once

// Which figures the performance card shows under a measure profile, with their texts and colours.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class MeasureProfile : std::uint8_t;
struct PerformanceMetrics;

enum class PerformanceFigure { twr, xirr, annualized, volatility, maxDrawdown, bookReturn, income, days };

struct PerformanceLine {
    PerformanceFigure figure;
    std::string text;       // empty for income: money is written by the page in its locale
    std::optional<bool> up;  // the gain colour to use, if any

    bool operator==(const PerformanceLine&) const = default;
};

// In card order: TWR and days always; XIRR, annualized, volatility and maximum drawdown with the full
// profile; the book return (when available and present) and income unless the profile is dashboard.
std::vector<PerformanceLine> performanceLines(const PerformanceMetrics& metrics, MeasureProfile profile);

// The notes under the figures.
struct PerformanceNotes {
    bool summaryGated = false;         // the summary cannot be formed: the error note
    std::string qualityNotes;          // else the note codes joined with " · "; empty for none
    bool missingQuotes = false;
};
PerformanceNotes performanceNotes(const PerformanceMetrics& metrics);

}  // namespace qv
