/*
 * Checks that revaluing from the first changed quote day gives the same stored series as a full
 * kernel run over the new quotes. A test runs a small ledger with one late close for X, persists
 * the result, loads it back as the cache, and hands that cache, a change and a set of facts to the
 * revaluation. The other tests cover changes that give nothing, and a cache and facts altered by
 * hand so that an account or a series is missing. They share one ledger builder and the database
 * of the fixture.
 */
#include "portfolio/application/quote_revalue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/kernel_ledger.h"
#include "support/projection_store_fixture.h"
#include "support/stored_valuation_text.h"

namespace qv {
namespace {

using testing::day;
using testing::KernelLedger;
using testing::storedSeriesText;

// Two accounts in two currencies; A1 holds X (and EUR cash), A2 holds Y.
KernelLedger ledger(const std::string& lateClose) {
    // The series ends on 14 March, so a change dated the 15th finds no day to value.
    KernelLedger l(day(2024, 3, 14));
    l.account("A1").account("A2", "EUR").asset("X").asset("Y", "EUR");
    l.activity("d1", "A1", "deposit", day(2024, 3, 1), "10000");
    l.activity("b1", "A1", "buy", day(2024, 3, 4), "1000", "X", "10", "100");
    l.activity("b2", "A1", "buy", day(2024, 3, 8), "1100", "X", "10", "110");
    // The sale takes 15 of the 20 X bought in two lots, leaving 5. It falls on the 11th, inside
    // the days revalued from the 10th, so the holding changes within that stretch and not just the
    // price.
    l.activity("s1", "A1", "sell", day(2024, 3, 11), "1800", "X", "15", "120");
    l.activity("d2", "A2", "deposit", day(2024, 3, 2), "500", "", "", "", "EUR");
    l.activity("y1", "A2", "buy", day(2024, 3, 9), "300", "Y", "3", "100", "EUR");
    for (int d = 1; d <= 14; ++d) {
        // X closes at 101.123456789 on the 1st up to 109.123456789 on the 9th, then at lateClose.
        // Two ledgers built with different late closes therefore agree on every quote before 10
        // March.
        l.quote("X", day(2024, 3, d), d >= 10 ? lateClose : intText(100 + d) + ".123456789");
        l.quote("Y", day(2024, 3, d), "100", "EUR");
        // The rate also steps on the 10th, but alike in every ledger, so it is never the
        // difference between two runs.
        l.rate("EUR", "USD", day(2024, 3, d), d >= 10 ? "1.1" : "1.05");
    }
    return l;
}

class QuoteRevalueTest : public testing::ProjectionStoreTest {
protected:
    QuoteRevalueTest() : ProjectionStoreTest("America/New_York") {}

    void SetUp() override {
        // The tests persist results for these ids, so the rows are written first, and the wait
        // makes sure they are there before a test body starts.
        database
            ->run([](db::Executor& ex) {
                for (const char* id : {"A1", "A2"})
                    ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", DateTime::utc(2024, 1, 1),
                                                              DateTime::utc(2024, 1, 1)));
                for (const char* id : {"X", "Y"})
                    ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", DateTime::utc(2024, 1, 1),
                                                            DateTime::utc(2024, 1, 1)));
            })
            .waitForFinished();
    }
    // The cache of a full run, as the next run loads it.
    std::shared_ptr<const CachedProjection> cache(const KernelResult& result) {
        // Persisting and loading happen in one database task. result() blocks until it ends, so
        // the captured reference to the kernel result stays valid throughout.
        return database
            ->run([&](db::Executor& ex) {
                repo.persist(ex, "2024-03-14", "USD", std::nullopt, "clean", 1, result,
                             PersistOptions{&result.keyframes(), true, true});
                return repo.load(ex);
            })
            .result();
    }
};

// Only X's closes from 10 March differ between the two runs. On the 10th A1 holds 20 X, worth 2600
// at 130 but 1910 at 95.5; on the 14th the 5 left are worth 650 or 477.5. A stale cached point
// would therefore show up in the comparison.
TEST_F(QuoteRevalueTest, RevaluationFromTheFirstChangedDayEqualsAFullRun) {
    const KernelResult before = ledger("130").run();
    const auto cached = cache(before);
    ASSERT_TRUE(cached);
    const KernelResult full = ledger("95.5").run();

    // The cache still carries the old closes while the facts carry the new ones, which is the
    // state right after a quote update.
    auto outcome = revalueQuoteChange(*cached, QuoteChange{{"X"}, day(2024, 3, 10)}, full.facts());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->accounts, std::vector<std::string>{"A1"});
    EXPECT_EQ(outcome->from, day(2024, 3, 10));
    const KernelResult& got = *outcome->result;
    for (const char* id : {"A1", "A2"}) {
        SCOPED_TRACE(id);
        ASSERT_NE(got.accountSeries().find(id), nullptr);
        EXPECT_EQ(storedSeriesText(*got.accountSeries().find(id)), storedSeriesText(*full.accountSeries().find(id)));
    }
    EXPECT_EQ(storedSeriesText(got.scopeSeries()), storedSeriesText(full.scopeSeries()));
    // The holder's points before the change are the cached ones; an unaffected account keeps its series.
    EXPECT_EQ(storedSeriesText(*got.accountSeries().find("A1")).front(),
              storedSeriesText(*cached->seriesByAccount.find("A1")).front());
    // A2 holds Y alone, so it is not among the revalued accounts, yet its series must still be in
    // the result.
    EXPECT_EQ(storedSeriesText(*got.accountSeries().find("A2")), storedSeriesText(*cached->seriesByAccount.find("A2")));
    // Books, disposals, issues and snapshots are the cache's.
    EXPECT_EQ(got.accountStates().keys(), cached->accountStates.keys());
    EXPECT_EQ(encodeAccountState(*got.accountStates().find("A1")),
              encodeAccountState(*cached->accountStates.find("A1")));
    EXPECT_EQ(got.disposals().size(), cached->disposals.size());
    EXPECT_EQ(got.issues(), cached->issues);
    EXPECT_EQ(got.accountSnapshots().keys(), cached->accountSnapshots().keys());
    EXPECT_TRUE(got.keyframes().empty());
}

TEST_F(QuoteRevalueTest, ChangesThatCannotBeRevaluedGiveNothing) {
    KernelLedger l = ledger("130");
    // Z is a known asset without any activity, so no account can hold it.
    l.asset("Z");
    const KernelResult before = l.run();
    const auto cached = cache(before);
    ASSERT_TRUE(cached);
    struct Case {
        const char* name;
        QuoteChange change;
    };
    // A1's first activity is on 1 March, so no earlier snapshot exists to start from; the same
    // goes for A2 and the epoch day, which stands for an unknown start.
    const std::vector<Case> cases = {
        {"an asset nobody holds", {{"Z"}, day(2024, 3, 10)}},
        {"a day before the holder's first snapshot", {{"X"}, day(2024, 3, 1)}},
        {"from the beginning", {{"Y"}, LocalDate::fromEpochDay(0)}},
        {"after the last valued day", {{"X"}, day(2024, 3, 15)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(revalueQuoteChange(*cached, c.change, before.facts()).has_value());
    }
}

TEST_F(QuoteRevalueTest, DroppedAccountsLoseTheirSeriesAndAHolderWithoutSeriesGetsFreshPoints) {
    const KernelResult before = ledger("130").run();
    auto stored = cache(before);
    ASSERT_TRUE(stored);
    // The loaded cache is const, so a copy is made to take A1's series out of it.
    auto cached = std::make_shared<CachedProjection>(*stored);
    cached->accountSnapshots();  // decoded before the series is dropped below
    InsertionOrderedMap<ValuationSeries> onlyA2;
    onlyA2.put("A2", *cached->seriesByAccount.find("A2"));
    cached->seriesByAccount = std::move(onlyA2);

    // Only the account map loses A2; the other facts, its activities included, stay as they were.
    CanonicalFacts facts = before.facts();
    InsertionOrderedMap<KernelAccount> withoutA2;
    withoutA2.put("A1", *facts.accounts.find("A1"));
    facts.accounts = withoutA2;

    auto outcome = revalueQuoteChangeOnWorker(cached, QuoteChange{{"X"}, day(2024, 3, 12)}, facts);
    // The worker may read the cached projection until the future finishes, so the test looks at it
    // again only after this wait.
    ASSERT_TRUE(db::testing::waitUntil([&] { return outcome.isFinished(); }, 30000));
    const auto result = outcome.result();
    ASSERT_TRUE(result.has_value());
    const KernelResult& got = *result->result;
    EXPECT_EQ(got.accountSeries().keys(), std::vector<std::string>{"A1"});
    const auto& points = got.accountSeries().find("A1")->points;
    // With no cached series for A1 there are no older points to put in front, so its series starts
    // at the changed day.
    ASSERT_EQ(points.size(), 3u);  // 12, 13 and 14 March
    EXPECT_EQ(points.front().date, day(2024, 3, 12));
    EXPECT_EQ(storedSeriesText(got.scopeSeries()).size(), 3u);
    // A2's snapshots stay although its series is gone: dropping an account from the facts does not
    // thin out the cached snapshots.
    EXPECT_EQ(got.accountSnapshots().keys(), cached->accountSnapshots().keys());
}

}  // namespace
}  // namespace qv
