/*
 * Pins down the stored form of a sync report and how leniently it is read back. Summaries are
 * built by hand, turned into reports and compared with exact JSON text or with counts. The reading
 * tests feed literal texts to decode and check which are refused and which defaults fill the gaps.
 * A fixed time zone keeps the local times in the expected text the same on every machine.
 */
#include "features/quotes/data/sync_report.h"

#include "core/text/number_text.h"
#include "features/quotes/data/quote_sync_service.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

// Builds a result whose outcome follows from the arguments: a skip reason, else an error, else
// success. Skipped results get no provider; failed ones keep theirs.
AssetSyncResult result(std::string symbol, int quotes, std::optional<std::string> error = std::nullopt,
                       std::optional<SyncSkipReason> skip = std::nullopt) {
    AssetSyncResult r;
    r.symbol = std::move(symbol);
    // Built from the member, because the argument has just been moved from.
    r.name = r.symbol + " Inc";
    r.quotes = quotes;
    r.error = std::move(error);
    r.skipReason = skip;
    if (!r.skipReason) r.provider = "YAHOO";
    return r;
}

class SyncReportTest : public ::testing::Test {
protected:
    // Declared first so that the zone is in force when the local times below are constructed.
    testing::ScopedTimeZone zone{"Asia/Shanghai"};
    const DateTime started = DateTime::local(2026, 3, 5, 9, 30);
    const DateTime now = DateTime::local(2026, 3, 6, 8, 0);
};

TEST_F(SyncReportTest, StoredFormIsTheFixedObjectWithEveryItemKey) {
    SyncSummary summary;
    summary.results = {result("AAA", 3), result("BBB", 0, "boom"),
                       result("$CASH-USD", 0, std::nullopt, SyncSkipReason::cashPlaceholder)};
    // Set by hand because the report copies this total and does not add up the items.
    summary.totalQuotes = 3;
    // 1.5009 s: the stored milliseconds are truncated.
    const SyncReport report = SyncReport::fromSummary(summary, started.addMicroseconds(1'500'900), started);

    // Comparing the whole text also fixes the key order and the null entries, which a
    // field-by-field check would miss.
    EXPECT_EQ(
        report.toJson().dump(),
        R"({"finishedAt":"2026-03-05T09:30:01.500900","durationMs":1500,"synced":1,"failed":1,"skipped":1,)"
        R"("quotesSynced":3,"items":[)"
        R"({"symbol":"AAA","name":"AAA Inc","status":"success","quotes":3,"provider":"YAHOO","error":null,"skipReason":null},)"
        R"({"symbol":"BBB","name":"BBB Inc","status":"failed","quotes":0,"provider":"YAHOO","error":"boom","skipReason":null},)"
        R"({"symbol":"$CASH-USD","name":"$CASH-USD Inc","status":"skipped","quotes":0,"provider":null,"error":null,"skipReason":"cashPlaceholder"}]})");

    // What is stored reads back as it was.
    auto back = SyncReport::decode(report.toJson().dump(), now);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->finishedAt, started.addMicroseconds(1'500'900));
    // The report had 1500.9 ms, so comparing the two reports as a whole would fail; the fields are
    // compared singly instead.
    EXPECT_EQ(back->duration, std::chrono::milliseconds(1500));
    EXPECT_EQ(back->items, report.items);
    EXPECT_EQ(back->synced, 1);
    EXPECT_EQ(back->quotesSynced, 3);
}

TEST_F(SyncReportTest, KeepsTheFirstHundredItemsButCountsEveryResult) {
    SyncSummary summary;
    // Every tenth result fails, from 0 to 140, which makes 15. Only 10 of them are among the first
    // hundred, so a count taken from the kept items would show.
    for (int i = 0; i < 150; ++i)
        summary.results.push_back(
            result("S" + intText(i), 2, i % 10 == 0 ? std::optional<std::string>("x") : std::nullopt));
    // 150 results of 2 quotes each; the 100 kept items hold just 200.
    summary.totalQuotes = 300;
    const SyncReport report = SyncReport::fromSummary(summary, now, started);
    ASSERT_EQ(report.items.size(), 100u);
    EXPECT_EQ(report.items.front().symbol, "S0");
    EXPECT_EQ(report.items.back().symbol, "S99");
    EXPECT_EQ(report.synced + report.failed + report.skipped, 150);
    EXPECT_EQ(report.failed, 15);
    EXPECT_EQ(report.quotesSynced, 300);
}

TEST_F(SyncReportTest, ReadsWhatItCanAndNothingFromAValueOfTheWrongType) {
    // The last two members matter only where a report is expected, so refused texts leave them
    // out.
    struct Case {
        const char* name;
        const char* stored;
        bool report;
        int synced = 0;
        std::size_t items = 0;
    };
    const Case cases[] = {
        {"finish time no date, synced a number", R"({"finishedAt":"yesterday","synced":3})", true, 3, 0},
        {"synced as text", R"({"synced":"3"})", false},
        {"nulls read as missing", R"({"finishedAt":null,"synced":null,"items":null})", true, 0, 0},
        {"items not a list", R"({"items":{"symbol":"A"}})", false},
        {"list elements that are no objects dropped", R"({"items":[1,"A",null,{"symbol":"A"}]})", true, 0, 1},
        {"item quotes as text", R"({"items":[{"symbol":"A","quotes":"2"}]})", false},
        {"item provider a number", R"({"items":[{"symbol":"A","provider":7}]})", false},
        {"fractions truncated", R"({"synced":2.9,"failed":-0.5,"items":[{"quotes":1.5}]})", true, 2, 1},
        {"count beyond an int", R"({"synced":4294967296})", false},
        {"milliseconds beyond the range of a duration", R"({"durationMs":9223372036854775807})", false},
        {"not an object", R"([1,2])", false},
        {"not JSON", R"({"synced":)", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        // Puts the case name into any failure message, since all the cases share the same
        // assertions.
        SCOPED_TRACE(c.name);
        const auto report = SyncReport::decode(c.stored, now);
        ASSERT_EQ(report.has_value(), c.report);
        if (!report) continue;
        EXPECT_EQ(report->synced, c.synced);
        // Holds for every readable case: the count is either missing or the -0.5 that truncates to
        // zero.
        EXPECT_EQ(report->failed, 0);
        EXPECT_EQ(report->items.size(), c.items);
    }
    // The table does not look at the finish time, so its replacement by the given time is checked
    // here.
    EXPECT_EQ(SyncReport::decode(R"({"finishedAt":"yesterday","synced":3})", now)->finishedAt, now);
}

TEST_F(SyncReportTest, ItemFieldsFallBackToTheirDefaults) {
    // Symbol, name and status take any JSON value as its text, so 5, 7 and false become "5", "7"
    // and "false". Fields that are missing altogether keep their defaults, except the status,
    // which becomes "unknown".
    const auto report = SyncReport::decode(R"({"items":[{"symbol":5},{"symbol":"B","name":7,"status":false}]})", now);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->items.size(), 2u);
    const SyncReportItem& a = report->items[0];
    EXPECT_EQ(a.symbol, "5");
    EXPECT_EQ(a.status, "unknown");
    EXPECT_EQ(a.quotes, 0);
    EXPECT_EQ(a.name, std::nullopt);
    EXPECT_EQ(a.provider, std::nullopt);
    const SyncReportItem& b = report->items[1];
    EXPECT_EQ(b.name, "7");
    EXPECT_EQ(b.status, "false");
}

}  // namespace
}  // namespace qv
