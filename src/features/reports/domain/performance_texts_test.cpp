/*
 * Checks the percent and month texts, then the card lines and notes built on them. A shared set of
 * metrics with each figure present is the starting point for the line tests, which remove single
 * values to reach the special cases.
 */
#include "features/reports/domain/performance_texts.h"

#include <gtest/gtest.h>

#include "features/reports/domain/performance_lines.h"
#include "kernel/aggregate.h"
#include "kernel/performance_result.h"

namespace qv {
namespace {

TEST(ReportPercentTexts, SignedUnsignedAndComparison) {
    struct Case {
        std::optional<double> value;
        const char* signedText;
        const char* unsignedText;
    };
    // The unsigned form only leaves out the plus, so -0.5 keeps its minus in both columns. For
    // 0.00004 the sign is taken from the value before rounding: 0.004 percent rounds to 0.00 but
    // still gets a plus.
    const Case cases[] = {
        {0.1234, "+12.34%", "12.34%"},
        {-0.5, "-50.00%", "-50.00%"},
        {0.0, "0.00%", "0.00%"},      // zero never takes a "+"
        {0.00004, "+0.00%", "0.00%"},  // positive, if only just
        {1.5, "+150.00%", "150.00%"},
        {0.2, "+20.00%", "20.00%"},
        {std::nullopt, "\u2014", "\u2014"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(returnPercentText(c.value), c.signedText);
        EXPECT_EQ(returnPercentText(c.value, false), c.unsignedText);
        // The comparison form takes a plain double, so the absent case can't be passed to it.
        if (c.value) {
            EXPECT_EQ(comparisonPercentText(*c.value), c.signedText);
        }
    }
}

TEST(ReportMonthKeys, YearAndPaddedMonth) {
    // The keys sit on both sides of a year's end: 24300 is still December 2024 and 24301 is
    // January 2025. The small keys 12 and 13 show that the year is not padded while the month is.
    const std::pair<std::int64_t, const char*> cases[] = {
        {24291, "2024-03"}, {24300, "2024-12"}, {24301, "2025-01"}, {12, "0-12"}, {13, "1-01"}};
    for (const auto& [key, text] : cases) EXPECT_EQ(monthKeyText(key), text) << key;
    // Ties the text to the key that monthKey makes from a real date, so the two must agree on the
    // numbering.
    EXPECT_EQ(monthKeyText(monthKey(LocalDate::fromYmd(2024, 3, 31))), "2024-03");
}

// Gives each optional figure a value, so a line missing from a result is due to the profile. The
// XIRR is the one negative return, which gives the tests a down colour.
PerformanceMetrics fullMetrics() {
    PerformanceMetrics m;
    m.twr = 0.1234;
    m.irr = -0.02;
    m.annualizedTwr = 0.08;
    m.volatility = 0.15;
    m.maxDrawdown = 0.2;  // kept as a magnitude
    m.bookBasisReturn = 0.05;
    m.days = 365;
    return m;
}

// Keeps only the figure kinds, so the profile test checks choice and order apart from texts.
std::vector<PerformanceFigure> figures(const std::vector<PerformanceLine>& lines) {
    std::vector<PerformanceFigure> out;
    for (const auto& l : lines) out.push_back(l.figure);
    return out;
}

TEST(PerformanceCardLines, EachProfileShowsItsFigures) {
    using F = PerformanceFigure;
    PerformanceMetrics m = fullMetrics();
    EXPECT_EQ(figures(performanceLines(m, MeasureProfile::full)),
              (std::vector<F>{F::twr, F::xirr, F::annualized, F::volatility, F::maxDrawdown, F::bookReturn, F::income,
                              F::days}));
    EXPECT_EQ(figures(performanceLines(m, MeasureProfile::summary)),
              (std::vector<F>{F::twr, F::bookReturn, F::income, F::days}));
    EXPECT_EQ(figures(performanceLines(m, MeasureProfile::dashboard)), (std::vector<F>{F::twr, F::days}));
    // Without a book return the line disappears, and income moves up behind TWR.
    m.bookBasisReturn.reset();
    EXPECT_EQ(figures(performanceLines(m, MeasureProfile::summary)), (std::vector<F>{F::twr, F::income, F::days}));
}

TEST(PerformanceCardLines, TextsAndColours) {
    PerformanceMetrics m = fullMetrics();
    // Only TWR is removed, so the list keeps its eight lines and the fixed positions below hold;
    // without a book return, days would move from 7 to 6.
    m.twr.reset();
    const auto lines = performanceLines(m, MeasureProfile::full);
    // An absent TWR reads "—" in the up colour; the drawdown is a loss without sign or colour.
    EXPECT_EQ(lines[0], (PerformanceLine{PerformanceFigure::twr, "\u2014", true}));
    EXPECT_EQ(lines[1], (PerformanceLine{PerformanceFigure::xirr, "-2.00%", false}));
    EXPECT_EQ(lines[3], (PerformanceLine{PerformanceFigure::volatility, "15.00%", std::nullopt}));
    EXPECT_EQ(lines[4], (PerformanceLine{PerformanceFigure::maxDrawdown, "20.00%", std::nullopt}));
    EXPECT_EQ(lines[7], (PerformanceLine{PerformanceFigure::days, "365", std::nullopt}));
}

// The same metrics are read before and after gating: the codes are joined at first, then left out
// once the status is set, though they are still in the metrics.
TEST(PerformanceCardNotes, GatedSummaryHidesTheQualityNotes) {
    PerformanceMetrics m;
    m.qualityNotes = {"missingFx", "attributionIncomplete"};
    EXPECT_EQ(performanceNotes(m).qualityNotes, "missingFx \u00b7 attributionIncomplete");
    EXPECT_FALSE(performanceNotes(m).summaryGated);
    m.qualityStatus = "notApplicable";
    // Set together with the gate to show that the missing quotes note is not hidden with the
    // codes.
    m.hasIncompleteValuation = true;
    const PerformanceNotes gated = performanceNotes(m);
    EXPECT_TRUE(gated.summaryGated);
    EXPECT_TRUE(gated.qualityNotes.empty());
    EXPECT_TRUE(gated.missingQuotes);
}

}  // namespace
}  // namespace qv
