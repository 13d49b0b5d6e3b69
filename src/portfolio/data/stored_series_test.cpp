#include "portfolio/data/stored_series.h"

#include <gtest/gtest.h>

#include "support/stored_valuation_text.h"

namespace qv {
namespace {

DailyValuation storedSeriesPoint(const std::string& account, std::int64_t day, const char* total) {
    DailyValuation v;
    v.scopeId = account;
    v.date = LocalDate::fromEpochDay(day);
    v.accountCurrency = "EUR";
    v.fxRateToBase = Decimal("1.0912345678901");
    v.cashBalance = Decimal("100.5");
    v.liabilityBalance = Decimal("-3");
    v.investmentMarketValue = Decimal(total);
    v.totalValue = Decimal(total);
    v.costBasis = Decimal("90");
    v.bookBasis = Decimal("91");
    v.netContribution = Decimal("200");
    v.cashBalanceBase = Decimal("109.67");
    v.liabilityBalanceBase = Decimal("-3.27");
    v.investmentMarketValueBase = Decimal(total);
    v.totalValueBase = Decimal(total);
    v.costBasisBase = Decimal("98.2");
    v.bookBasisBase = Decimal("99.3");
    v.netContributionBase = Decimal("218.2");
    v.performanceEligibleValueBase = Decimal(total);
    v.valueStatus = ValueStatus::complete;
    v.basisStatus = BasisStatus::complete;
    return v;
}

// Two accounts: days that follow each other and a gap, amounts that repeat and change, a flow, a
// currency and statuses that change, a value with more places than the rows keep.
std::vector<ValuationSeries> storedSeriesSample() {
    ValuationSeries a{"A-1", "EUR", {}, {}};
    a.points.push_back(storedSeriesPoint("A-1", 19700, "1000"));
    a.points.push_back(storedSeriesPoint("A-1", 19701, "1000"));
    a.points.push_back(storedSeriesPoint("A-1", 19705, "1010.123456789"));
    a.points[1].flow.inflow = Decimal("50");
    a.points[1].flow.source = static_cast<FlowSource>(1);
    a.points[2].valueStatus = static_cast<ValueStatus>(1);
    a.points[2].accountCurrency = "USD";
    a.points[2].flow.outflow = Decimal("7");
    ValuationSeries b{"B\xc3\xa9", "EUR", {}, {}};
    b.points.push_back(storedSeriesPoint("B\xc3\xa9", 19699, "5"));
    return {a, b};
}

std::vector<const ValuationSeries*> storedSeriesPointers(const std::vector<ValuationSeries>& series) {
    std::vector<const ValuationSeries*> out;
    for (const ValuationSeries& s : series) out.push_back(&s);
    return out;
}

// The series decode to what the valuation rows hold: the amounts at the places stored, both flows
// present.
TEST(StoredSeriesText, GivesBackWhatTheValuationRowsHold) {
    const std::vector<ValuationSeries> sample = storedSeriesSample();
    const std::optional<std::string> text = encodeStoredSeries(storedSeriesPointers(sample), "USD");
    ASSERT_TRUE(text);
    const std::optional<StoredSeries> decoded = decodeStoredSeries(*text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->baseCurrency, "USD");
    ASSERT_EQ(decoded->accounts.size(), 2u);
    for (std::size_t i = 0; i < sample.size(); ++i) {
        SCOPED_TRACE(sample[i].scopeId);
        const ValuationSeries& got = decoded->accounts[i];
        EXPECT_EQ(got.scopeId, sample[i].scopeId);
        EXPECT_EQ(got.currency, sample[i].points.front().accountCurrency);
        EXPECT_EQ(testing::storedSeriesText(got), testing::storedSeriesText(sample[i]));
        ASSERT_EQ(got.points.size(), sample[i].points.size());
        for (std::size_t k = 0; k < got.points.size(); ++k) {
            const DailyValuation& want = sample[i].points[k];
            const DailyValuation& v = got.points[k];
            EXPECT_EQ(v.scopeId, want.scopeId);
            EXPECT_EQ(v.date, want.date);
            EXPECT_EQ(v.accountCurrency, want.accountCurrency);
            EXPECT_EQ(v.fxRateToBase, Decimal("1.091234567890")) << "a rate keeps 12 places";
            EXPECT_EQ(v.totalValue, roundStored(want.totalValue));
            EXPECT_EQ(v.liabilityBalanceBase, want.liabilityBalanceBase);
            EXPECT_EQ(v.flow.inflow, want.flow.inflowBase());
            EXPECT_EQ(v.flow.outflow, want.flow.outflowBase());
            EXPECT_EQ(v.flow.source, want.flow.source);
            EXPECT_EQ(v.valueStatus, want.valueStatus);
            EXPECT_EQ(v.basisStatus, want.basisStatus);
            // Read back, the points of an account share its id's and currency's texts.
            EXPECT_EQ(v.scopeId.view().data(), got.points.front().scopeId.view().data());
            if (v.accountCurrency == got.points.front().accountCurrency) {
                EXPECT_EQ(v.accountCurrency.view().data(), got.points.front().accountCurrency.view().data());
            }
        }
    }
    EXPECT_EQ(decoded->accounts[0].points[2].totalValue, Decimal("1010.12345679"));
    // Empty series are left out.
    std::vector<ValuationSeries> withEmpty = sample;
    withEmpty.push_back(ValuationSeries{"C", "EUR", {}, {}});
    EXPECT_EQ(encodeStoredSeries(storedSeriesPointers(withEmpty), "USD"), text);
}

TEST(StoredSeriesText, NamesItCannotWriteGiveNoText) {
    const std::vector<ValuationSeries> sample = storedSeriesSample();
    EXPECT_FALSE(encodeStoredSeries(storedSeriesPointers(sample), "US\tD"));
    auto changed = [&](auto change) {
        std::vector<ValuationSeries> copy = sample;
        change(copy);
        return encodeStoredSeries(storedSeriesPointers(copy), "USD");
    };
    EXPECT_FALSE(changed([](auto& s) {
        for (DailyValuation& v : s[0].points) v.scopeId = "A\n1";
    }));
    EXPECT_FALSE(changed([](auto& s) { s[0].points[1].accountCurrency = "E\tR"; }));
    EXPECT_FALSE(changed([](auto& s) { s[0].points[1].scopeId = "other"; }));
    EXPECT_FALSE(changed([](auto& s) { s.push_back(s[0]); }));
}

// Any damage or cut gives no series rather than other numbers.
TEST(StoredSeriesText, ADamagedOrCutTextIsNoSeries) {
    const std::vector<ValuationSeries> sample = storedSeriesSample();
    const std::string text = *encodeStoredSeries(storedSeriesPointers(sample), "USD");
    for (std::size_t n = 0; n < text.size(); ++n) EXPECT_FALSE(decodeStoredSeries(text.substr(0, n))) << n;
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string out = text;
        const std::size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    const std::string damaged[] = {
        replaced("qv-series 1", "qv-series 2"),             // another form
        replaced("\t1000\t", "\t10x0\t"),                   // an amount
        replaced("\t-3\t", "\t\t"),                         // an empty field on an account's first day
        replaced("complete", "finished"),                   // a status
        replaced("a\tA-1\t3\t", "a\tA-1\t2\t"),             // fewer points than lines
        replaced("a\tA-1\t3\t", "a\tA-1\t4\t"),             // more points than lines
        replaced("a\tA-1\t3\t", "a\tA-1\t999999999999\t"),  // more points than the lines could hold
        replaced("a\tA-1\t3\t", "a\tA-1\t3\t1"),            // a byte count that ends elsewhere
        replaced("19700\t", "19700\tEUR\t"),                // a field too many
        replaced("a\tB\xc3\xa9", "a\tA-1"),                 // an account twice
        replaced("\nend\n", "\nend\nend\n"),                // more after the end
        replaced("a\tA-1", "b\tA-1"),                       // not an account line
        text + "x",
    };
    for (const std::string& bad : damaged) EXPECT_FALSE(decodeStoredSeries(bad)) << bad;
    EXPECT_TRUE(decodeStoredSeries(text));
}

}  // namespace
}  // namespace qv
