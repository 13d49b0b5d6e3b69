/*
 * Runs the candidate and statistics queries against a real database file and checks them against
 * counting the rows one by one. The fixture fills four assets, the tests add live and soft-deleted
 * quotes, and the reads go through database->run. The provider tests then listen through a
 * container that is given the same database, so a write made by the fixture must reach the
 * streams.
 */
#include "features/reports/data/benchmark_quote_counts.h"

#include <gtest/gtest.h>

#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/text/number_text.h"
#include "features/reports/domain/benchmark_candidates.h"
#include "platform/database/database_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/valuation_providers.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// Holds an open database with four assets and no quotes. Each test gets its own instance, so the
// quotes one test adds are not seen by another.
class BenchmarkQuoteCountsTest : public ::testing::Test {
protected:
    BenchmarkQuoteCountsTest() {
        // The member initializers below have already opened the database when this body runs.
        await(database->run([](db::Executor& ex) {
            for (const char* id : {"spy", "qqq", "one", "gone"}) {
                AssetRecord a;
                a.id = id;
                a.symbol = id;
                a.name = id;
                a.instrumentType = "etf";
                a.quoteCurrency = "USD";
                a.createdAt = DateTime::utc(2024, 1, 1);
                a.updatedAt = a.createdAt;
                ex.insertRow(a);
            }
        }));
    }
    // Writes one quote row. The id joins asset, day and source, so "spy-1-manual" and
    // "spy-1-broker" are two rows, while adding the same three values again would repeat the id.
    void addQuote(const std::string& asset, int day, const std::string& source = "manual", bool deleted = false) {
        await(database->run([=](db::Executor& ex) {
            // Days are small offsets from epoch day 19700, so day 7 is stored as 19707.
            QuoteRecordsCompanion c = QuoteRecordsCompanion::insert(
                asset + "-" + intText(day) + "-" + source, asset, DateTime::fromEpochDay(19700 + day, true),
                Decimal("10"), "USD", DateTime::utc(2024, 1, 1));
            c.source = source;
            if (deleted) c.deletedAt = std::optional<DateTime>(DateTime::utc(2024, 2, 1));
            ex.upsert(c);
        }));
    }
    // The reference result: it loads the rows through the DAO and counts them in memory, without
    // the SQL under test.
    QuoteCounts countedOneByOne() {
        return countQuotesPerAsset(
            await(database->run([this](db::Executor& ex) { return database->quoteDao().getAllRows(ex); })));
    }
    QuoteCounts queried() {
        return await(database->run([](db::Executor& ex) { return readQuoteCounts(ex); }));
    }
    // Reduces counts to the ids that pass the two-row threshold. The two sources can't be compared
    // as maps: the query caps each count at 2 and leaves out an asset with one row, while the row
    // count keeps it with 1.
    static std::vector<std::string> candidateIds(const QuoteCounts& counts) {
        std::vector<AssetRecord> assets;
        // The ids are listed alphabetically, and benchmarkCandidates keeps the given order, so
        // expected lists are alphabetical too. "unknown" has no asset row or quotes and must not
        // appear.
        for (const char* id : {"gone", "one", "qqq", "spy", "unknown"}) {
            AssetRecord a;
            a.id = id;
            assets.push_back(a);
        }
        std::vector<std::string> ids;
        for (const AssetRecord& a : benchmarkCandidates(assets, counts)) ids.push_back(a.id);
        return ids;
    }

    // Declared before the database because members are built in this order: the path must exist
    // when the file is opened, and the database pointer is released before the directory.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("bench.sqlite"));
};

TEST_F(BenchmarkQuoteCountsTest, OneQueryFindsTheCandidatesTheRowsGive) {
    addQuote("spy", 1);
    addQuote("spy", 1, "broker");  // a second source of the same day counts too
    addQuote("qqq", 1);
    addQuote("qqq", 400);
    // Leaves qqq with two live rows out of three, still a candidate.
    addQuote("qqq", 500, "manual", true);
    addQuote("one", 3);
    addQuote("gone", 1, "manual", true);  // soft-deleted rows do not count, even before a live one
    addQuote("gone", 2, "manual", true);
    // The only live row of "gone" comes after two deleted ones. A query that counted deleted rows
    // would find three and wrongly accept the asset.
    addQuote("gone", 3);
    EXPECT_EQ(candidateIds(queried()), (std::vector<std::string>{"qqq", "spy"}));
    EXPECT_EQ(candidateIds(queried()), candidateIds(countedOneByOne()));
    // The second live row lifts "gone" over the threshold, while "one" stays out with a single
    // row.
    addQuote("gone", 4);
    EXPECT_EQ(candidateIds(queried()), (std::vector<std::string>{"gone", "qqq", "spy"}));
    EXPECT_EQ(candidateIds(queried()), candidateIds(countedOneByOne()));
}

TEST_F(BenchmarkQuoteCountsTest, OneQueryCountsEachCandidatesLiveRowsAndItsLatestDay) {
    addQuote("spy", 1);
    addQuote("spy", 1, "broker");
    addQuote("spy", 7);
    addQuote("spy", 9, "manual", true);  // a deleted row is neither counted nor the latest day
    // The later day is written first, so the expected latest day can't come from taking the last
    // row written.
    addQuote("qqq", 3);
    addQuote("qqq", 2);
    addQuote("one", 3);
    addQuote("gone", 1, "manual", true);
    addQuote("gone", 2);
    const BenchmarkQuoteStats stats = await(database->run([](db::Executor& ex) { return readBenchmarkQuoteStats(ex); }));
    // For spy, days 1, 1 and 7 give three rows and 19700 + 7 = 19707. For qqq, days 3 and 2 give
    // two rows and 19703. "one" and "gone" have one live row each and must be absent.
    const BenchmarkQuoteStats expected{
        {"spy", {3, DateTime::fromEpochDay(19707, true)}},
        {"qqq", {2, DateTime::fromEpochDay(19703, true)}},
    };
    // With equal sizes and each expected id found below, no extra asset can slip through.
    ASSERT_EQ(stats.size(), expected.size());
    for (const auto& [id, want] : expected) {
        ASSERT_EQ(stats.count(id), 1u) << id;
        EXPECT_EQ(stats.at(id).count, want.count) << id;
        EXPECT_EQ(stats.at(id).lastDay.microsecondsSinceEpoch(), want.lastDay.microsecondsSinceEpoch()) << id;
    }
    // The same assets as the count the reports page uses.
    QuoteCounts counted;
    // The statistics hold full counts, so 2 is put in for each asset to give the same form as
    // readQuoteCounts.
    for (const auto& [id, s] : stats) counted.emplace(id, 2);
    EXPECT_EQ(candidateIds(counted), candidateIds(queried()));

    // The stream reads them again after a write, off the UI thread (the executor lives only on the
    // database thread).
    ProviderContainer container({databaseStateProvider.overrideWithValue(database)});
    auto listening = container.listen(benchmarkQuoteStatsProvider, [](const auto&, const auto&) {});
    // Tells apart a stream that has no value yet (-1) from one that was read but lacks the asset
    // (0), so waiting for 0 can't succeed too early.
    const auto countOf = [&](const std::string& id) -> std::int64_t {
        const auto v = container.read(benchmarkQuoteStatsProvider);
        if (!v.valueOrNull()) return -1;
        const auto it = v.valueOrNull()->find(id);
        return it == v.valueOrNull()->end() ? 0 : it->second.count;
    };
    // The first read must be in before the write below; otherwise the later count could come from
    // that first read rather than from a repeated one.
    ASSERT_TRUE(waitUntil([&] { return countOf("one") == 0 && countOf("spy") == 3; }));
    // Together with day 3 this is the second live row of "one", so its count goes from absent
    // straight to 2.
    addQuote("one", 4);
    ASSERT_TRUE(waitUntil([&] { return countOf("one") == 2; }));
}

TEST_F(BenchmarkQuoteCountsTest, TheCountsFollowWritesAndTheChoiceIsStored) {
    ProviderContainer container({databaseStateProvider.overrideWithValue(database)});
    auto counts = container.listen(benchmarkQuoteCountsProvider, [](const auto&, const auto&) {});
    auto stored = container.listen(benchmarkAssetIdProvider, [](const auto&, const auto&) {});
    // An empty optional means no value has arrived yet, which differs from an empty map, the
    // result of a read that found no candidates.
    const auto countsNow = [&] {
        const auto v = container.read(benchmarkQuoteCountsProvider);
        return v.valueOrNull() ? std::optional<QuoteCounts>(*v.valueOrNull()) : std::nullopt;
    };
    // The outer optional tells whether the setting has been loaded, the inner one whether a
    // benchmark is chosen.
    const auto storedNow = [&] {
        const auto v = container.read(benchmarkAssetIdProvider);
        return v.valueOrNull() ? std::optional<std::optional<std::string>>(*v.valueOrNull()) : std::nullopt;
    };
    // No quotes exist yet, so the first value must be an empty map.
    ASSERT_TRUE(waitUntil([&] { return countsNow() == QuoteCounts{}; }));
    addQuote("one", 1);
    addQuote("one", 2);
    ASSERT_TRUE(waitUntil([&] { return countsNow() == QuoteCounts{{"one", 2}}; }));

    AppKvStore& kv = *container.read(appKvStoreProvider);
    await(storeBenchmarkAssetId(kv, std::string("one")));
    ASSERT_TRUE(waitUntil([&] { return storedNow() == std::optional<std::optional<std::string>>(std::string("one")); }));
    // Reads the store directly, to check the saved text itself apart from what the provider makes
    // of it.
    EXPECT_EQ(await(kv.read(kBenchmarkAssetKey)), std::optional<std::string>("one"));
    // "No benchmark" stores the empty text, which reads back as none.
    await(storeBenchmarkAssetId(kv, std::nullopt));
    EXPECT_EQ(await(kv.read(kBenchmarkAssetKey)), std::optional<std::string>(""));
    // std::in_place builds a present outer value holding an empty inner one: loaded, with nothing
    // chosen. Passing std::nullopt alone would make the outer one empty, which means not loaded.
    ASSERT_TRUE(waitUntil([&] { return storedNow() == std::optional<std::optional<std::string>>(std::in_place, std::nullopt); }));
}

}  // namespace
}  // namespace qv
