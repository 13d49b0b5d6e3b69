/*
 * Checks how AssetQuoteSeries turns loose quote rows into daily prices: the order of the days,
 * which row wins a date, and the change between the last two closes. The helper row builds a
 * record with chosen close, source and times, and closes reduces a series to text so that a whole
 * sequence can be compared at once.
 */
#include "features/assets/domain/asset_quote_series.h"

#include "core/database/tables/quote_records.h"
#include "core/text/number_text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The id joins source, day and close, so rows that differ in one of these get different ids.
// Without updatedAt the comparison falls back to createdAt, which defaults to a time before the
// dates used in the cases.
QuoteRecord row(int day, const char* close, const char* source = "YAHOO", std::optional<DateTime> updatedAt = {},
                DateTime createdAt = DateTime::utc(2024, 1, 1)) {
    QuoteRecord r;
    r.id = std::string(source) + intText(day) + close;
    r.assetId = "a";
    r.day = DateTime::local(2024, 5, day, 15);  // the date counts, not the time
    r.close = Decimal(close);
    r.open = Decimal("1");
    r.currency = "USD";
    r.source = source;
    r.createdAt = createdAt;
    r.updatedAt = updatedAt;
    return r;
}

// Text comparison also shows the order of the days when a check fails.
std::vector<std::string> closes(const AssetQuoteSeries& s) {
    std::vector<std::string> out;
    for (const auto& d : s.days()) out.push_back(d.close.toString());
    return out;
}

TEST(AssetQuoteSeries, OneRowPerDateOldestFirst) {
    // The rows are given out of order, so the expected sequence can only come from the grouping by
    // day.
    const auto s = AssetQuoteSeries::fromRecords({row(3, "30"), row(1, "10"), row(2, "20")});
    EXPECT_EQ(closes(s), (std::vector<std::string>{"10", "20", "30"}));
    EXPECT_EQ(s.days().front().day, DateTime::utc(2024, 5, 1));
    EXPECT_EQ(s.days().front().open, Decimal("1"));
    EXPECT_EQ(s.latest()->close, Decimal("30"));
}

TEST(AssetQuoteSeries, WhichRowOfADateWins) {
    const DateTime early = DateTime::utc(2024, 5, 1, 1);
    const DateTime late = DateTime::utc(2024, 5, 1, 2);
    struct Case {
        const char* name;
        std::vector<QuoteRecord> rows;
        const char* close;
    };
    // Both manual cases give that row the earlier time, once first and once second, so neither
    // time nor position can explain the win.
    const std::vector<Case> cases = {
        {"manual beats a newer provider row", {row(1, "1", "manual", early), row(1, "2", "YAHOO", late)}, "1"},
        {"manual stays against a newer provider row", {row(1, "2", "YAHOO", late), row(1, "1", "manual", early)}, "1"},
        {"the later update wins", {row(1, "1", "SINA", late), row(1, "2", "YAHOO", early)}, "1"},
        {"creation time stands in for no update", {row(1, "1", "SINA", {}, late), row(1, "2", "YAHOO", early)}, "1"},
        {"equal times: the greater source", {row(1, "1", "SINA", early), row(1, "2", "YAHOO", early)}, "2"},
        {"equal times and sources: the first stays", {row(1, "1", "SINA", early), row(1, "2", "SINA", early)}, "1"},
    };
    for (const Case& c : cases) {
        const auto s = AssetQuoteSeries::fromRecords(c.rows);
        // Stops at a series of another length, because the next check reads through latest().
        ASSERT_EQ(s.days().size(), 1u) << c.name;
        EXPECT_EQ(s.latest()->close, Decimal(c.close)) << c.name;
    }
}

TEST(AssetQuoteSeries, LatestAndChange) {
    const auto empty = AssetQuoteSeries::fromRecords({});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.latest(), std::nullopt);
    EXPECT_EQ(empty.change(), std::nullopt);
    EXPECT_EQ(empty.changePercent(), std::nullopt);

    // One day has a latest price but nothing to compare it with.
    const auto one = AssetQuoteSeries::fromRecords({row(1, "3")});
    EXPECT_TRUE(one.latest());
    EXPECT_EQ(one.change(), std::nullopt);
    EXPECT_EQ(one.changePercent(), std::nullopt);

    const auto up = AssetQuoteSeries::fromRecords({row(2, "4"), row(1, "3")});
    EXPECT_EQ(up.change(), Decimal("1"));
    EXPECT_EQ(up.changePercent(), Decimal("0.33333333"));

    const auto down = AssetQuoteSeries::fromRecords({row(1, "3"), row(2, "2")});
    EXPECT_EQ(down.changePercent(), Decimal("-0.33333333"));  // cut toward zero
    // 1 / 8 terminates within eight places, so the result is exact.
    const auto half = AssetQuoteSeries::fromRecords({row(1, "8"), row(2, "9")});
    EXPECT_EQ(half.changePercent(), Decimal("0.125"));

    // A zero close still allows a difference, but not a division.
    const auto fromZero = AssetQuoteSeries::fromRecords({row(1, "0"), row(2, "5")});
    EXPECT_EQ(fromZero.change(), Decimal("5"));
    EXPECT_EQ(fromZero.changePercent(), std::nullopt);
}

}  // namespace
}  // namespace qv
