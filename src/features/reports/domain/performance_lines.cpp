/*
 * Turns performance metrics into the card's lines and notes. The measure profile decides which
 * figures are added, in display order; each line gets a finished text and, for return figures, a
 * colour direction taken from the same value. The notes are worked out separately from the quality
 * fields.
 */
#include "features/reports/domain/performance_lines.h"

#include "core/text/number_text.h"
#include "features/reports/domain/performance_texts.h"
#include "kernel/aggregate.h"
#include "kernel/performance_result.h"

namespace qv {

namespace {

// Gains colour up from zero; an absent figure counts as zero.
bool upOf(std::optional<double> v) {
    return v.value_or(0) >= 0;
}

}  // namespace

std::vector<PerformanceLine> performanceLines(const PerformanceMetrics& m, MeasureProfile profile) {
    std::vector<PerformanceLine> out;
    out.push_back({PerformanceFigure::twr, returnPercentText(m.twr), upOf(m.twr)});
    if (profile == MeasureProfile::full) {
        out.push_back({PerformanceFigure::xirr, returnPercentText(m.irr), upOf(m.irr)});
        out.push_back({PerformanceFigure::annualized, returnPercentText(m.annualizedTwr), upOf(m.annualizedTwr)});
        out.push_back({PerformanceFigure::volatility, returnPercentText(m.volatility, false), std::nullopt});
        // The depth is kept as a magnitude: shown as it is, a loss without sign or colour.
        out.push_back({PerformanceFigure::maxDrawdown, returnPercentText(m.maxDrawdown, false), std::nullopt});
    }
    if (profile != MeasureProfile::dashboard) {
        // An absent book return drops its line, unlike the other returns, which stay and show a
        // dash.
        if (m.bookBasisReturn)
            out.push_back({PerformanceFigure::bookReturn, returnPercentText(m.bookBasisReturn), upOf(m.bookBasisReturn)});
        // The empty text keeps the place of income in the card order.
        out.push_back({PerformanceFigure::income, std::string(), std::nullopt});
    }
    out.push_back({PerformanceFigure::days, intText(m.days), std::nullopt});
    return out;
}

PerformanceNotes performanceNotes(const PerformanceMetrics& m) {
    PerformanceNotes notes;
    // An absent status compares unequal, so the summary is not gated then.
    notes.summaryGated = m.qualityStatus == std::optional<std::string>("notApplicable");
    if (!notes.summaryGated)
        for (const std::string& code : m.qualityNotes)
            notes.qualityNotes += (notes.qualityNotes.empty() ? "" : " \u00b7 ") + code;
    // Set whether or not the summary is gated, so both notes can appear together.
    notes.missingQuotes = m.hasIncompleteValuation;
    return notes;
}

}  // namespace qv
