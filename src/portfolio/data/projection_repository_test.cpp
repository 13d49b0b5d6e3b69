#include "portfolio/data/projection_repository.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "core/database/app_database.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/projection_keyframe_records.h"
#include "core/database/tables/projection_snapshot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/value_codec.h"
#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/stored_text_parts.h"
#include "support/database_fixture.h"
#include "support/kernel_ledger.h"
#include "support/projection_store_fixture.h"
#include "support/stored_valuation_text.h"

namespace qv {
namespace {

using testing::day;
using testing::KernelLedger;
using testing::storedSeriesText;

// ---- Comparing results -------------------------------------------------------------------------------

std::string snapshotsText(const std::vector<DailyAccountSnapshot>& list) {
    std::vector<const DailyAccountSnapshot*> all;
    for (const auto& s : list) all.push_back(&s);
    return encodeAccountSnapshotList(all);
}

std::string disposalsText(const std::vector<LotDisposal>& list) {
    JsonWriter w;
    w.beginArray();
    for (const LotDisposal& d : list) writeDisposal(w, d);
    w.endArray();
    return w.take();
}

// What a reader of the result sees, as stored: states with their lots, series, snapshots,
// disposals and issues. `accounts` limits the comparison.
void expectSameProjection(const KernelResult& got, const KernelResult& want) {
    ASSERT_EQ(got.accountStates().keys(), want.accountStates().keys());
    for (const auto& [id, state] : want.accountStates()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(encodeAccountState(*got.accountStates().find(id)), encodeAccountState(state));
    }
    ASSERT_EQ(got.accountSeries().keys(), want.accountSeries().keys());
    for (const auto& [id, series] : want.accountSeries()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(storedSeriesText(*got.accountSeries().find(id)), storedSeriesText(series));
    }
    ASSERT_EQ(got.accountSnapshots().keys(), want.accountSnapshots().keys());
    for (const auto& [id, list] : want.accountSnapshots()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(snapshotsText(*got.accountSnapshots().find(id)), snapshotsText(list));
    }
    EXPECT_EQ(disposalsText(got.disposals()), disposalsText(want.disposals()));
    EXPECT_EQ(got.issues(), want.issues());
}

template <class Row>
std::vector<std::string> texts(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.toString());
    return out;
}

// The same with the write times left out: a partial write leaves a row it would write alike as it was.
template <class Row>
std::vector<std::string> contentTexts(std::vector<Row> rows) {
    for (Row& r : rows) {
        r.createdAt = DateTime();
        if constexpr (requires { r.updatedAt; }) r.updatedAt = DateTime();
    }
    return texts(rows);
}

// A copy of one lot row and one disposal row of account A1 under an id no result gives.
void addStrayLotRowsOfA1(db::Executor& ex) {
    for (const char* table : {"lot_records", "lot_disposal_records"}) {
        const std::string t = table;
        ex.execute("CREATE TEMP TABLE stray AS SELECT * FROM " + t + " WHERE account_id = 'A1' LIMIT 1");
        ex.execute("UPDATE stray SET id = 'A1:stray'");
        ex.execute("INSERT INTO " + t + " SELECT * FROM stray");
        ex.execute("DROP TABLE stray");
    }
}

// ---- Fixture -----------------------------------------------------------------------------------------

KernelLedger marchLedger();

class ProjectionRepositoryTest : public testing::ProjectionStoreTest {
protected:
    // Days around the New York clock change of 10 March 2024.
    ProjectionRepositoryTest() : ProjectionStoreTest("America/New_York") {}
    void SetUp() override {
        run([](db::Executor& ex) {
            for (const char* id : {"A1", "A2"}) {
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", DateTime::utc(2024, 1, 1),
                                                          DateTime::utc(2024, 1, 1)));
            }
            for (const char* id : {"X", "S", "Y"}) {
                ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", DateTime::utc(2024, 1, 1),
                                                        DateTime::utc(2024, 1, 1)));
            }
        });
    }

    template <class Row>
    std::vector<Row> rows(const char* tail = "") {
        return run([tail](db::Executor& ex) { return ex.selectRows<Row>(tail); });
    }

    // The March ledger stored whole, then run again for A1 alone as a merge takes it.
    struct RefoldOfA1 {
        std::shared_ptr<const KernelResult> refolded;
        KernelResult full;
        DirtyAccounts dirty;
    };
    RefoldOfA1 storeThenRefoldA1() {
        const KernelResult before = marchLedger().run();
        persist(before, std::nullopt, &before.keyframes());
        KernelLedger refold = marchLedger();
        std::erase_if(refold.request.input.accounts, [](const KernelAccount& a) { return a.id != "A1"; });
        std::erase_if(refold.request.input.activities, [](const KernelActivity& a) { return a.accountId != "A1"; });
        RefoldOfA1 out{std::make_shared<const KernelResult>(refold.run()), marchLedger().run(), {}};
        out.dirty.put("A1", kProjectionEpoch);
        return out;
    }
    void persist(const KernelResult& result, const std::optional<DirtyAccounts>& dirty, const KeyframeMap* keyframes,
                 bool lots = true, bool snapshots = true, std::int64_t version = 1) {
        run([&](db::Executor& ex) {
            repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", dirty, "clean", version, result,
                         PersistOptions{keyframes, lots, snapshots});
        });
    }
    std::shared_ptr<const CachedProjection> load() {
        return run([this](db::Executor& ex) { return repo.load(ex); });
    }
    // The cache text as builds before the facts row wrote it: the facts (and the states) inside it.
    std::string factsInsideCacheText() {
        const std::string text = statesInsideCacheText();
        const std::string facts = *rows<ProjectionStateRecord>("WHERE scope = '@facts'")[0].snapshotJson;
        JsonWriter w;
        w.beginObject();
        const auto members = splitJsonObject(text, false);
        for (const auto& [name, value] : *members) {
            if (name == "factsHead") w.key("facts").raw(facts);
            if (name != "factsHead" && name != "factsRow") w.key(name).raw(value);
        }
        w.endObject();
        return w.take();
    }
    // The cache text as builds before the states and disposals rows wrote it: "accountStateRows" and
    // then "disposalRows" inside it, before the issues.
    std::string statesInsideCacheText() {
        const std::string text = *rows<ProjectionStateRecord>("WHERE scope = '@cache'")[0].snapshotJson;
        const auto states = run([](db::Executor& ex) { return readPartedText(ex, "@states"); });
        const auto disposals = run([](db::Executor& ex) { return readPartedText(ex, "@disposals"); });
        EXPECT_TRUE(states);
        EXPECT_TRUE(disposals);
        JsonWriter w;
        w.beginObject();
        const auto members = splitJsonObject(text, false);
        EXPECT_TRUE(members);
        if (!members || !states || !disposals) return text;
        for (const auto& [name, value] : *members) {
            if (name == "issues") {
                w.key("accountStateRows").raw(*states);
                w.key("disposalRows").raw(*disposals);
            }
            if (name != "statesRow" && name != "disposalsRow") w.key(name).raw(value);
        }
        w.endObject();
        return w.take();
    }
    void setStateText(const char* scope, const std::optional<std::string>& text) {
        run([&](db::Executor& ex) {
            ex.execute("UPDATE projection_state_records SET snapshot_json = ? WHERE scope = ?",
                       db::SqlArgs{text ? db::SqlValue(*text) : db::SqlValue(), db::SqlValue(scope)});
        });
    }
    std::optional<KeyframeSeed> seed(const std::string& account, LocalDate before) {
        return run([&](db::Executor& ex) { return repo.keyframeSeed(ex, account, before); });
    }
};

// Two accounts over the clock change: deposits, buys, a FIFO sell, a dividend and a rejected sell.
KernelLedger marchLedger() {
    KernelLedger l(day(2024, 3, 14));
    l.account("A1").account("A2").asset("X").asset("Y");
    l.activity("d1", "A1", "deposit", day(2024, 3, 1), "10000");
    l.activity("b1", "A1", "buy", day(2024, 3, 4), "1000", "X", "10", "100");
    l.activity("b2", "A1", "buy", day(2024, 3, 8), "1100", "X", "10", "110");
    l.activity("s1", "A1", "sell", day(2024, 3, 11), "1800", "X", "15", "120");
    l.activity("v1", "A1", "dividend", day(2024, 3, 12), "7.123456789", "X");
    l.activity("d2", "A2", "deposit", day(2024, 3, 2), "500");
    l.activity("y1", "A2", "buy", day(2024, 3, 9), "300", "Y", "3", "100");
    l.activity("bad", "A2", "sell", day(2024, 3, 13), "1000", "Y", "10", "100");
    for (int d = 1; d <= 14; ++d) {
        l.quote("X", day(2024, 3, d), intText(100 + d) + ".123456789");
        l.quote("Y", day(2024, 3, d), "100");
    }
    return l;
}

// The ledger's quotes as the rows the app keeps them in, and the ledger then reading its quotes from
// those rows, as a run of the app does. A second quote of one day from another source is dropped
// by the kernel.
std::vector<QuoteRecord> storeQuotes(KernelLedger& ledger) {
    std::vector<QuoteRecord> rows;
    const auto& quotes = ledger.request.input.quotes;
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        QuoteRecord r;
        r.id = "q" + intText(i);
        r.assetId = quotes[i].assetId;
        r.day = quotes[i].day;
        r.close = quotes[i].close;
        r.currency = quotes[i].currency;
        r.source = quotes[i].source;
        r.createdAt = DateTime::utc(2024, 1, 1).addSeconds(static_cast<int>(i));
        rows.push_back(r);
    }
    QuoteRecord loser = rows.front();
    loser.id = "q-loser";
    loser.close = Decimal("1");
    loser.source = "yahoo";
    rows.push_back(loser);
    ledger.request.input.quotes = mapKernelQuotes(rows);
    return rows;
}

std::string factsText(const CanonicalFacts* facts) {
    return facts != nullptr ? encodeCanonicalFacts(*facts) : std::string("no facts");
}

TEST_F(ProjectionRepositoryTest, PersistLoadHydrateGivesTheKernelResultBack) {
    KernelLedger ledger = marchLedger();
    const std::vector<QuoteRecord> quotes = storeQuotes(ledger);
    const KernelResult result = ledger.run();
    ASSERT_FALSE(result.disposals().empty());
    ASSERT_FALSE(result.issues().empty());
    ASSERT_EQ(result.facts().quotes.size(), 28u);
    persist(result, std::nullopt, &result.keyframes());

    // The cache row leaves the quotes to the quote rows, and the facts to a row of their own, but for
    // what serving needs of them.
    const auto cacheRow = rows<ProjectionStateRecord>("WHERE scope = '@cache'");
    ASSERT_EQ(cacheRow.size(), 1u);
    EXPECT_EQ(cacheRow[0].snapshotJson->find("quoteVersions"), std::string::npos);
    EXPECT_EQ(cacheRow[0].snapshotJson->find("101.123456789"), std::string::npos);
    EXPECT_EQ(cacheRow[0].snapshotJson->find(R"("facts":)"), std::string::npos);
    EXPECT_EQ(cacheRow[0].snapshotJson->find(R"("activities":)"), std::string::npos);
    EXPECT_NE(cacheRow[0].snapshotJson->find(R"("factsHead":{"policy":)"), std::string::npos);
    const auto factsRow = rows<ProjectionStateRecord>("WHERE scope = '@facts'");
    ASSERT_EQ(factsRow.size(), 1u);
    JsonWriter factsWriter;
    writeCanonicalFacts(factsWriter, result.facts(), kQuotesFromRows);
    EXPECT_EQ(factsRow[0].snapshotJson, factsWriter.text());
    EXPECT_EQ(factsRow[0].dirtyFrom, std::nullopt);  // never a marker

    auto cached = load();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->version, 1);
    EXPECT_EQ(cached->asOfKey, "2024-03-14");
    EXPECT_EQ(cached->facts(nullptr), nullptr);  // not without the rows
    ASSERT_NE(cached->facts(quotes), nullptr);
    EXPECT_EQ(encodeCanonicalFacts(*cached->facts(quotes)), encodeCanonicalFacts(result.facts()));
    const KernelResult hydrated = hydrateCachedProjection(cached, *cached->facts(quotes));
    expectSameProjection(hydrated, result);
    // Every calendar day once, across the clock change.
    const auto& a1 = hydrated.accountSeries().find("A1")->points;
    ASSERT_EQ(a1.size(), 14u);
    for (std::size_t i = 0; i < a1.size(); ++i) EXPECT_EQ(a1[i].date, day(2024, 3, 1).addDays(static_cast<int>(i)));
    EXPECT_EQ(storedSeriesText(hydrated.scopeSeries()),
              storedSeriesText(aggregateProjectionSeries(hydrated.accountSeries(), "USD")));
    EXPECT_EQ(hydrated.scopeSeries().points.size(), 14u);
    // Loaded from another thread it reads the same, snapshots included; so does the stamped load.
    for (const auto& later : {repo.load().result(), repo.loadUnlessUnchanged(std::nullopt).result().cached}) {
        ASSERT_TRUE(later);
        expectSameProjection(hydrateCachedProjection(later, *later->facts(quotes)), result);
    }

    // The rows themselves.
    const auto valuations = rows<DailyAccountValuationRecord>("WHERE account_id = 'A1' ORDER BY date");
    EXPECT_EQ(valuations[9].id, "A1_20240310");
    EXPECT_EQ(valuations[9].date, DateTime::local(2024, 3, 10));
    EXPECT_EQ(valuations[9].baseCurrency, "USD");
    const auto lots = rows<LotRecord>("ORDER BY id");
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_EQ(lots[0].id, "A1:X:" + result.accountStates().find("A1")->positionAt(0).lots[0].id);
    const auto disposals = rows<LotDisposalRecord>();
    ASSERT_EQ(disposals.size(), result.disposals().size());
    EXPECT_EQ(disposals[0].id, "A1:" + result.disposals()[0].id);
    EXPECT_EQ(disposals[0].method, "fifo");
    EXPECT_EQ(disposals[0].disposedAt, DateTime::local(2024, 3, 11));
    const auto keyframes = rows<ProjectionKeyframeRecord>("WHERE account_id = 'A1' ORDER BY date");
    ASSERT_EQ(keyframes.size(), 2u);  // the first of the month and the as-of day
    EXPECT_EQ(keyframes[0].date, DateTime::local(2024, 3, 1));
    EXPECT_EQ(keyframes[1].date, DateTime::local(2024, 3, 14));
    const auto states = rows<ProjectionStateRecord>("WHERE scope IN ('A1', 'A2', '@cache') ORDER BY scope");
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1].activityIssues, "[]");
    EXPECT_EQ(states[2].activityIssues, encodeIssues(result.issues()));
    EXPECT_EQ(states[0].scope, "@cache");
    EXPECT_EQ(states[0].fingerprint, "clean");
    ASSERT_TRUE(repo.lastWrite());
    EXPECT_EQ(repo.lastWrite()->mode, "full");
    EXPECT_EQ(repo.lastWrite()->accounts, 2u);
    EXPECT_EQ(repo.lastWrite()->rows, valuations.size() * 2 - 1);  // A2 starts a day later
}

// Facts decoded before the quote rows are read complete to the facts a load decodes at once; a text
// that does not decode stays without facts.
TEST_F(ProjectionRepositoryTest, FactsDecodedAheadOfTheQuoteRowsAreTheSame) {
    KernelLedger ledger = marchLedger();
    const std::vector<QuoteRecord> quotes = storeQuotes(ledger);
    const KernelResult result = ledger.run();
    persist(result, std::nullopt, &result.keyframes());
    auto cached = load();
    ASSERT_TRUE(cached);
    cached->decodeFactsAhead();
    cached->decodeFactsAhead();
    EXPECT_EQ(cached->facts(nullptr), nullptr);  // still not without the rows
    const CanonicalFacts* facts = cached->facts(quotes);
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(encodeCanonicalFacts(*facts), encodeCanonicalFacts(result.facts()));
    EXPECT_EQ(cached->facts(nullptr), facts);  // completed once, then kept
    cached->decodeFactsAhead();
    EXPECT_EQ(cached->facts(quotes), facts);

    CachedProjection broken;
    broken.factsText = R"({"policy":3})";
    broken.decodeFactsAhead();
    EXPECT_EQ(broken.facts(quotes), nullptr);
}

// The payloads are encoded on the shared pool; a write must not wait for pool threads that are all
// busy with work of their own (which may itself be waiting for the database).
TEST_F(ProjectionRepositoryTest, PersistCompletesWhileEveryPoolThreadIsBusy) {
    const KernelResult result = marchLedger().run();
    QThreadPool& pool = *QThreadPool::globalInstance();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < pool.maxThreadCount(); ++i) pool.start([released] { released.wait(); });

    QFuture<void> write = database->run([&](db::Executor& ex) {
        repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 1, result,
                     PersistOptions{&result.keyframes(), true, true});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!write.isFinished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool finished = write.isFinished();
    release.set_value();
    write.waitForFinished();
    pool.waitForDone();
    EXPECT_TRUE(finished);
    expectSameProjection(hydrateCachedProjection(load(), result.facts()), result);
}

// The database thread finishes a write that nobody waits for any more, as when the application's
// state goes while a projection is being stored: the repository, and the clock its owner gave it, stay
// until the write is done.
TEST_F(ProjectionRepositoryTest, AWriteStillQueuedWhenItsOwnerGoesKeepsTheRepository) {
    struct OwnedClock final : Clock {
        std::atomic<bool> released = false;
        mutable std::atomic<bool> readAfterRelease = false;
        DateTime now() const override {
            if (released) readAfterRelease = true;
            return DateTime::utc(2024, 3, 20, 12);
        }
    };
    auto ownedClock = std::make_shared<OwnedClock>();
    // As the provider makes it: the owner of the repository keeps its clock.
    auto owned = std::shared_ptr<ProjectionRepository>(new ProjectionRepository(*database, *ownedClock),
                                                       [ownedClock](ProjectionRepository* r) {
                                                           delete r;
                                                           ownedClock->released = true;
                                                       });
    const auto result = std::make_shared<const KernelResult>(marchLedger().run());

    // The database thread is busy, so the write is still queued when its owner lets go.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    QFuture<void> busy = database->run([gate](db::Executor&) { gate.wait(); });
    QFuture<void> write = owned->persist(result->facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 1, result,
                                         std::shared_ptr<const KeyframeMap>(result, &result->keyframes()));
    owned.reset();
    EXPECT_FALSE(ownedClock->released);
    release.set_value();
    busy.waitForFinished();
    write.waitForFinished();

    EXPECT_TRUE(db::testing::waitUntil([&] { return ownedClock->released.load(); }));
    EXPECT_FALSE(ownedClock->readAfterRelease);
    expectSameProjection(hydrateCachedProjection(load(), result->facts()), *result);
}

TEST_F(ProjectionRepositoryTest, SnapshotExpansionStepsCalendarDaysAcrossTheClockChange) {
    KernelLedger l(day(2024, 3, 12));
    l.account("A1").asset("X");
    l.activity("d1", "A1", "deposit", day(2024, 3, 9), "100");
    l.activity("d2", "A1", "deposit", day(2024, 3, 11), "50");
    const KernelResult result = l.run();
    persist(result, std::nullopt, &result.keyframes());
    // Stored compacted: the 9th, the 11th and the last day.
    const auto payload = rows<ProjectionSnapshotRecord>()[0].payloadJson;
    EXPECT_EQ(decodeAccountSnapshotList(decodeJson(payload)).size(), 3u);

    auto cached = load();
    ASSERT_TRUE(cached);
    const auto& days = *cached->accountSnapshots().find("A1");
    ASSERT_EQ(days.size(), 4u);
    const char* cash[] = {"100", "100", "150", "150"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(days[i].date, day(2024, 3, 9 + i));
        EXPECT_EQ(*days[i].cash->find("USD"), Decimal(cash[i]));
    }
    // Pure expansion: a compacted list of the 9th and the 11th, as-of the 12th; in the fall too.
    for (const auto& [first, second, end] : {std::tuple{day(2024, 3, 9), day(2024, 3, 11), "2024-03-12"},
                                             std::tuple{day(2024, 11, 2), day(2024, 11, 4), "2024-11-05"}}) {
        AccountSnapshotMap compacted;
        DailyAccountSnapshot a;
        a.date = first;
        a.netContribution = Decimal(1);
        DailyAccountSnapshot b = a;
        b.date = second;
        b.netContribution = Decimal(2);
        compacted.put("A", {b, a});  // unsorted on purpose
        compacted.put("empty", {});
        const AccountSnapshotMap expanded = expandSnapshots(compacted, end);
        EXPECT_FALSE(expanded.contains("empty"));
        const auto& list = *expanded.find("A");
        ASSERT_EQ(list.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list[i].date, first.addDays(i));
            EXPECT_EQ(list[i].netContribution, Decimal(i < 2 ? 1 : 2));
        }
        EXPECT_EQ(expandSnapshots(compacted, "soon").find("A")->size(), 2u);
        // Ended before a day: the days before it, the as-of day's end coming first; a list left
        // with none stays, empty.
        for (int cut = -1; cut <= 5; ++cut) {
            const LocalDate before = first.addDays(cut);
            SCOPED_TRACE("before " + before.dayKey());
            const AccountSnapshotMap ended = expandSnapshotsBefore(compacted, end, before);
            EXPECT_FALSE(ended.contains("empty"));
            ASSERT_TRUE(ended.contains("A"));
            const auto& got = *ended.find("A");
            ASSERT_EQ(got.size(), static_cast<std::size_t>(std::clamp(cut, 0, 4)));
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].date, list[i].date);
                EXPECT_EQ(got[i].netContribution, list[i].netContribution);
            }
        }
        EXPECT_EQ(expandSnapshotsBefore(compacted, end, std::nullopt).find("A")->size(), 4u);
    }
}

// Kept days store only their position changes; payloads written whole by earlier builds read the same.
TEST_F(ProjectionRepositoryTest, SnapshotPayloadsStoreChangesAndOlderWholePayloadsStillRead) {
    const KernelResult result = marchLedger().run();
    persist(result, std::nullopt, &result.keyframes());
    const auto stored = rows<ProjectionSnapshotRecord>("WHERE account_id = 'A1'");
    ASSERT_EQ(stored.size(), 1u);
    const std::string whole = encodeAccountSnapshotList(compactSnapshots(*result.accountSnapshots().find("A1")));
    EXPECT_NE(stored[0].payloadJson.find("positionChanges"), std::string::npos);
    EXPECT_LT(stored[0].payloadJson.size(), whole.size());
    expectSameProjection(hydrateCachedProjection(load(), result.facts()), result);

    run([&](db::Executor& ex) {
        ex.execute("UPDATE projection_snapshot_records SET payload_json = ? WHERE account_id = 'A1'",
                   db::SqlArgs{whole});
    });
    expectSameProjection(hydrateCachedProjection(load(), result.facts()), result);
}

// A partial write leaves a snapshot payload that equals the stored bytes as it is, and writes one whose
// stored bytes differ, whoever wrote them (here an older form of the same days); a dirty account
// without days loses its row.
TEST_F(ProjectionRepositoryTest, APartialWriteRewritesOnlySnapshotPayloadsUnlikeTheStoredOnes) {
    const KernelResult result = marchLedger().run();
    persist(result, std::nullopt, &result.keyframes());
    const auto a2 = rows<ProjectionSnapshotRecord>("WHERE account_id = 'A2'");
    const std::string a1Payload = rows<ProjectionSnapshotRecord>("WHERE account_id = 'A1'").at(0).payloadJson;
    const std::string older = encodeAccountSnapshotList(compactSnapshots(*result.accountSnapshots().find("A1")));
    ASSERT_NE(older, a1Payload);
    run([&](db::Executor& ex) {
        ex.execute("UPDATE projection_snapshot_records SET payload_json = ? WHERE account_id = 'A1'",
                   db::SqlArgs{older});
        ProjectionSnapshotRecordsCompanion gone;
        gone.accountId = std::string("Z");
        gone.payloadJson = a1Payload;
        gone.updatedAt = clock.nowUtc();
        ex.upsert(gone);
    });

    clock.advanceDays(1);
    DirtyAccounts dirty;
    for (const char* id : {"A1", "A2", "Z"}) dirty.put(id, day(2024, 3, 10));
    persist(result, dirty, nullptr, false, true, 2);
    EXPECT_EQ(rows<ProjectionSnapshotRecord>("WHERE account_id = 'A2'"), a2);
    const auto a1 = rows<ProjectionSnapshotRecord>("WHERE account_id = 'A1'");
    ASSERT_EQ(a1.size(), 1u);
    EXPECT_EQ(a1[0].payloadJson, a1Payload);
    EXPECT_EQ(a1[0].updatedAt.toUtc(), clock.nowUtc());
    EXPECT_TRUE(rows<ProjectionSnapshotRecord>("WHERE account_id = 'Z'").empty());
    expectSameProjection(hydrateCachedProjection(load(), result.facts()), result);
}

// A loaded projection serves one run after another, and an abandoned run may still read it: readers of
// single accounts' days on other threads meet the first reader of every account's days (which keeps
// them) and get the same days. A race here shows under the thread sanitizer.
TEST_F(ProjectionRepositoryTest, SnapshotReadersOnSeveralThreadsGetTheSameDays) {
    const KernelResult result = marchLedger().run();
    persist(result, std::nullopt, &result.keyframes());
    const std::string want = snapshotsText(*result.accountSnapshots().find("A1"));
    const LocalDate from = day(2024, 3, 10);
    const std::string wantFrom = snapshotsText(snapshotsFromDayBefore(*result.accountSnapshots().find("A1"), from));
    for (int round = 0; round < 5; ++round) {
        const auto cached = load();
        ASSERT_TRUE(cached);
        std::vector<std::future<std::string>> readers;
        readers.push_back(std::async(std::launch::async, [&] {
            const auto* all = cached->accountSnapshots().find("A1");
            return all != nullptr ? snapshotsText(*all) : "missing";
        }));
        for (int i = 0; i < 3; ++i) {
            readers.push_back(std::async(std::launch::async, [&] {
                if (!cached->hasStoredSnapshots()) return std::string("none");
                const AccountSnapshotMap one = cached->accountSnapshotsOf({"A1"}, from);
                return one.contains("A1") ? snapshotsText(snapshotsFromDayBefore(*one.find("A1"), from)) : "missing";
            }));
            readers.push_back(std::async(std::launch::async, [&] {
                const AccountSnapshotMap one = cached->accountSnapshotsOf({"A1"});
                return one.contains("A1") ? snapshotsText(*one.find("A1")) : "missing";
            }));
        }
        EXPECT_EQ(readers[0].get(), want);
        for (std::size_t i = 1; i < readers.size(); ++i) EXPECT_EQ(readers[i].get(), i % 2 == 1 ? wantFrom : want);
    }
}

// A cache row of an earlier build holds the quotes twice, as quote versions and in its facts: it
// loads to the same facts as the row written now, with its own quotes and not the rows'.
TEST_F(ProjectionRepositoryTest, CacheRowsWithTheirQuotesInsideStillLoad) {
    KernelLedger ledger = marchLedger();
    const std::vector<QuoteRecord> quotes = storeQuotes(ledger);
    const KernelResult result = ledger.run();
    persist(result, std::nullopt, &result.keyframes());
    const std::string current = factsText(load()->facts(quotes));
    EXPECT_EQ(current, encodeCanonicalFacts(result.facts()));

    std::string text = factsInsideCacheText();
    run([](db::Executor& ex) { ex.execute("DELETE FROM projection_state_records WHERE scope = '@facts'"); });
    JsonWriter quoteArray;
    writeQuoteArray(quoteArray, result.facts().quotes);
    const std::string fromRows = std::string(R"("quotes":)") + std::string(kQuotesFromRows);
    const std::size_t at = text.find(fromRows);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, fromRows.size(), R"("quotes":)" + quoteArray.take());
    const std::string fixed = R"("quotesFingerprint":"",)";
    ASSERT_NE(text.find(fixed), std::string::npos);
    text.insert(text.find(fixed) + fixed.size(), R"("quoteVersions":{"X":{"2024-03-01":"101.123456789|USD|manual"}},)");
    run([&](db::Executor& ex) {
        ex.execute("UPDATE projection_state_records SET snapshot_json = ? WHERE scope = '@cache'", db::SqlArgs{text});
    });
    auto old = load();
    ASSERT_TRUE(old);
    EXPECT_EQ(factsText(old->facts(nullptr)), current);
    expectSameProjection(hydrateCachedProjection(old, *old->facts(nullptr)), result);
}

// Cache rows of earlier builds keep the states and disposals as objects; they load to the same
// projection as the row forms written now.
TEST_F(ProjectionRepositoryTest, CacheRowsWithObjectStatesAndDisposalsStillLoad) {
    KernelLedger ledger = marchLedger();
    const std::vector<QuoteRecord> quotes = storeQuotes(ledger);
    const KernelResult result = ledger.run();
    ASSERT_FALSE(result.disposals().empty());
    persist(result, std::nullopt, &result.keyframes());
    const std::string text = statesInsideCacheText();
    JsonWriter w;
    w.beginObject();
    const auto members = splitJsonObject(text, false);
    ASSERT_TRUE(members);
    for (const auto& [name, value] : *members) {
        if (name == "accountStateRows") {
            w.key("accountStates").beginObject();
            for (const auto& [id, state] : result.accountStates()) {
                w.key(id);
                writeAccountState(w, state);
            }
            w.endObject();
        } else if (name == "disposalRows") {
            w.key("disposals").beginArray();
            for (const LotDisposal& d : result.disposals()) writeDisposal(w, d);
            w.endArray();
        } else {
            w.key(name).raw(value);
        }
    }
    w.endObject();
    const auto current = load();
    ASSERT_TRUE(current);
    setStateText("@cache", w.text());
    const auto old = load();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->disposals, current->disposals);
    ASSERT_EQ(old->accountStates.size(), current->accountStates.size());
    for (const auto& [id, state] : current->accountStates) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(old->accountStates.contains(id));
        EXPECT_EQ(encodeAccountState(*old->accountStates.find(id)), encodeAccountState(state));
    }
    expectSameProjection(hydrateCachedProjection(old, *old->facts(quotes)), result);
    expectSameProjection(hydrateCachedProjection(current, *current->facts(quotes)), result);
}

// A cache row whose row forms were damaged is no stored projection: it is not served, and the next
// run computes the projection again.
TEST_F(ProjectionRepositoryTest, ACacheRowWithDamagedRowsIsNoProjection) {
    KernelLedger ledger = marchLedger();
    storeQuotes(ledger);
    const KernelResult result = ledger.run();
    persist(result, std::nullopt, &result.keyframes());
    const std::string apart = *rows<ProjectionStateRecord>("WHERE scope = '@cache'")[0].snapshotJson;
    // The states inside the cache text, as earlier builds wrote them.
    const std::string text = statesInsideCacheText();
    ASSERT_TRUE(load());
    const std::size_t states = text.find(R"("accountStateRows":)");
    const std::size_t disposals = text.find(R"("disposalRows":[[)");
    ASSERT_NE(states, std::string::npos);
    ASSERT_NE(disposals, std::string::npos);
    auto changed = [&](std::size_t from, const std::string& what, const std::string& to) {
        const std::size_t at = text.find(what, from);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? std::string() : std::string(text).replace(at, what.size(), to);
    };
    // s1 sold on 2024-03-11, epoch day 19793.
    for (const std::string& bad : {
             changed(states, R"("cash":{)", R"("cash":[)"),                     // a state's cash no object
             changed(states, R"("currency":"USD")", R"("currency":7)"),          // a state's currency no text
             changed(disposals, R"("disposalRows":[[")", R"("disposalRows":[[7,")"),  // a disposal field too many
             changed(disposals, ",19793,", R"(,"19793",)"),                      // a disposal's day a text
             text.substr(0, text.size() - 2),                                    // the text cut short
         }) {
        SCOPED_TRACE(bad.substr(0, 200));
        setStateText("@cache", bad);
        EXPECT_FALSE(load());
    }
    setStateText("@cache", text);
    EXPECT_TRUE(load());

    // Kept apart, the states and the disposals are read from their rows, which must be the ones
    // written with the text.
    setStateText("@cache", apart);
    ASSERT_TRUE(load());
    const std::string statesRow = *rows<ProjectionStateRecord>("WHERE scope = '@states'")[0].snapshotJson;
    const std::string disposalsRow = *rows<ProjectionStateRecord>("WHERE scope = '@disposals'")[0].snapshotJson;
    auto replaced = [](std::string in, const std::string& what, const std::string& to) {
        const std::size_t at = in.find(what);
        EXPECT_NE(at, std::string::npos) << what;
        return at == std::string::npos ? std::string() : in.replace(at, what.size(), to);
    };
    auto otherDigest = [&](const char* member) {
        const std::string head = std::string("\"") + member + R"(":{"digest":")";
        std::string out = apart;
        const std::size_t at = out.find(head);
        EXPECT_NE(at, std::string::npos) << member;
        if (at != std::string::npos) out[at + head.size()] = out[at + head.size()] == '0' ? '1' : '0';
        return out;
    };
    struct Case {
        const char* name;
        std::string cache;
        const char* scope;
        std::optional<std::string> row;
    };
    const Case cases[] = {
        {"a state damaged in its row", apart, "@states", replaced(statesRow, R"("cash":{)", R"("cash":[)")},
        {"the states row without its text", apart, "@states", std::nullopt},
        {"the text names another states row", otherDigest("statesRow"), "@states", statesRow},
        {"a disposal damaged in its row", apart, "@disposals", replaced(disposalsRow, ",19793,", R"(,"19793",)")},
        {"a disposal changed in its row", apart, "@disposals", replaced(disposalsRow, ",19793,", ",19794,")},
        {"the disposals row without its text", apart, "@disposals", std::nullopt},
        {"the text names another disposals row", otherDigest("disposalsRow"), "@disposals", disposalsRow},
        {"the text cut short", apart.substr(0, apart.size() - 2), "@states", statesRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStateText("@cache", c.cache);
        setStateText(c.scope, c.row);
        EXPECT_FALSE(load());
        setStateText("@states", statesRow);
        setStateText("@disposals", disposalsRow);
    }
    setStateText("@cache", apart);
    EXPECT_TRUE(load());
}

// The disposals are kept in parts: a partial write of a ledger changed on a late day writes again only
// the parts that changed, and the stored projection still gives the new result's disposals.
TEST_F(ProjectionRepositoryTest, APartialWriteLeavesTheUnchangedPartsOfTheDisposals) {
    auto ledger = [](bool changed) {
        KernelLedger l(day(2024, 12, 31));
        l.account("A1").asset("X");
        l.activity("d0", "A1", "deposit", day(2024, 1, 1), "1000000");
        // Eight disposals a day: thousands of rows, several parts of text.
        for (int i = 0; i < 360; ++i) {
            const std::string n = std::to_string(i);
            l.activity("b" + n, "A1", "buy", day(2024, 1, 2).addDays(i), "1000", "X", "10", "100");
            for (int k = 0; k < 8; ++k)
                l.activity("s" + n + "-" + std::to_string(k), "A1", "sell", day(2024, 1, 2).addDays(i), "101", "X",
                           "1", "101");
        }
        if (changed) l.activity("late", "A1", "sell", day(2024, 12, 30), "103", "X", "1", "103");
        return l;
    };
    const KernelResult before = ledger(false).run();
    persist(before, std::nullopt, &before.keyframes());
    const auto stored = rows<ProjectionStateRecord>("WHERE scope > '@disposals/' AND scope < '@disposals0'");
    ASSERT_GE(stored.size(), 3u);

    const KernelResult after = ledger(true).run();
    ASSERT_GT(after.disposals().size(), before.disposals().size());
    DirtyAccounts dirty;
    dirty.put("A1", day(2024, 12, 30));
    clock.advanceDays(1);
    persist(after, dirty, &after.keyframes(), true, true, 2);
    const auto parts = rows<ProjectionStateRecord>("WHERE scope > '@disposals/' AND scope < '@disposals0'");
    std::size_t kept = 0, written = 0;
    for (const ProjectionStateRecord& part : parts) {
        const bool wasThere = std::any_of(stored.begin(), stored.end(), [&](const ProjectionStateRecord& r) {
            return r.scope == part.scope && r.updatedAt == part.updatedAt;
        });
        (wasThere ? kept : written) += 1;
        if (!wasThere) {
            EXPECT_EQ(part.updatedAt.toUtc(), clock.nowUtc()) << part.scope;
        }
    }
    EXPECT_GE(kept, 2u);
    EXPECT_GE(written, 1u);
    const auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(disposalsText(loaded->disposals), disposalsText(after.disposals()));
}

// Two accounts' books of the refold tests: A1 buys X three times, A2 buys Y.
void addTwoAccountBooks(KernelLedger& l) {
    l.account("A1").account("A2").asset("X").asset("S").asset("Y");
    l.activity("d1", "A1", "deposit", day(2024, 1, 2), "10000");
    l.activity("b1", "A1", "buy", day(2024, 1, 3), "1000", "X", "10", "100");
    l.activity("b2", "A1", "buy", day(2024, 1, 20), "1200", "X", "10", "120");
    l.activity("b3", "A1", "buy", day(2024, 2, 3), "650", "X", "5", "130");
    l.activity("d2", "A2", "deposit", day(2024, 1, 5), "500");
    l.activity("y1", "A2", "buy", day(2024, 2, 12), "200", "Y", "2", "100");
}

// Fifty days of quotes of X (rising), S and Y from the first activity's day.
void addFiftyDaysOfQuotes(KernelLedger& l) {
    for (int d = 0; d < 50; ++d) {
        const LocalDate when = day(2024, 1, 2).addDays(d);
        l.quote("X", when, intText(100 + d)).quote("S", when, "50").quote("Y", when, "100");
    }
}

// The run of the two books with a sale of X by A1 on 10 February, over the fifty days of quotes.
KernelResult twoBooksWithASaleOfX() {
    KernelLedger ledger(day(2024, 2, 20));
    addTwoAccountBooks(ledger);
    ledger.activity("s1", "A1", "sell", day(2024, 2, 10), "2100", "X", "15", "140");
    addFiftyDaysOfQuotes(ledger);
    return ledger.run();
}

// A refold of one account seeded from its stored keyframe, after the ledger gains a FIFO sell and a
// short sale past the keyframe, gives what a full run gives; its partial write touches only that
// account, and only from its dirty day.
TEST_F(ProjectionRepositoryTest, RefoldFromStoredKeyframeEqualsFullRunAndWritesOnlyTheDirtyAccount) {
    auto ledger = [](bool changed) {
        KernelLedger l(day(2024, 2, 20));
        addTwoAccountBooks(l);
        if (changed) {
            l.activity("s1", "A1", "sell", day(2024, 2, 10), "2100", "X", "15", "140");
            l.activity("short", "A1", "sell", day(2024, 2, 12), "250", "S", "5", "50").subtype = "POSITION_OPEN";
        }
        addFiftyDaysOfQuotes(l);
        return l;
    };
    const KernelResult before = ledger(false).run();
    persist(before, std::nullopt, &before.keyframes());
    const auto a2Rows = rows<DailyAccountValuationRecord>("WHERE account_id = 'A2' ORDER BY date");
    const auto a2Snapshot = rows<ProjectionSnapshotRecord>("WHERE account_id = 'A2'");
    const auto a2Keyframes = rows<ProjectionKeyframeRecord>("WHERE account_id = 'A2' ORDER BY date");
    const auto a2Lots = rows<LotRecord>("WHERE account_id = 'A2'");
    ASSERT_FALSE(a2Rows.empty());
    ASSERT_EQ(rows<ProjectionKeyframeRecord>("WHERE account_id = 'A1'").size(), 2u);  // Feb 1 and Feb 20

    // The refold: seeded from the last keyframe before the dirty day.
    const LocalDate dirtyDay = day(2024, 2, 10);
    auto seeded = seed("A1", dirtyDay);
    ASSERT_TRUE(seeded);
    EXPECT_EQ(seeded->date, day(2024, 2, 1));
    KernelLedger refold = ledger(true);
    std::erase_if(refold.request.input.accounts, [](const KernelAccount& a) { return a.id != "A1"; });
    std::erase_if(refold.request.input.activities, [](const KernelActivity& a) { return a.accountId != "A1"; });
    refold.request.seedStates.put("A1", seeded->state);
    refold.request.startDates.put("A1", seeded->date.addDays(1));
    const auto refolded = std::make_shared<const KernelResult>(refold.run());

    auto cached = load();
    ASSERT_TRUE(cached);
    const KernelResult full = ledger(true).run();
    DirtyAccounts dirty;
    dirty.put("A1", dirtyDay);
    const KernelResult merged = mergeProjection(cached, refolded, dirty, full.sharedFacts(), {"A1"});
    expectSameProjection(merged, full);
    // FIFO: the sell took the whole first lot and half of the second; the short is kept.
    const AccountState& a1 = *merged.accountStates().find("A1");
    ASSERT_EQ(a1.findPosition("X")->lots.size(), 2u);
    EXPECT_EQ(a1.findPosition("X")->lots[0].quantity, Decimal(5));
    EXPECT_EQ(a1.findPosition("S")->quantity(), Decimal(-5));

    // The partial write.
    clock.advanceDays(1);
    persist(merged, dirty, &refolded->keyframes(), true, true, 2);
    EXPECT_EQ(rows<DailyAccountValuationRecord>("WHERE account_id = 'A2' ORDER BY date"), a2Rows);
    EXPECT_EQ(rows<ProjectionSnapshotRecord>("WHERE account_id = 'A2'"), a2Snapshot);
    EXPECT_EQ(rows<ProjectionKeyframeRecord>("WHERE account_id = 'A2' ORDER BY date"), a2Keyframes);
    EXPECT_EQ(rows<LotRecord>("WHERE account_id = 'A2'"), a2Lots);
    const DateTime earlier = clock.nowUtc().addSeconds(-86400);
    for (const auto& r : rows<DailyAccountValuationRecord>("WHERE account_id = 'A1' ORDER BY date")) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.updatedAt.toUtc(), storedDay(r.date) < dirtyDay ? earlier : clock.nowUtc());
    }
    // Keyframes of the refolded account: the one before the dirty day kept, the later ones rewritten.
    const auto a1Keyframes = rows<ProjectionKeyframeRecord>("WHERE account_id = 'A1' ORDER BY date");
    ASSERT_EQ(a1Keyframes.size(), 2u);
    EXPECT_EQ(a1Keyframes[0].date, DateTime::local(2024, 2, 1));
    EXPECT_EQ(a1Keyframes[0].createdAt.toUtc(), earlier);
    EXPECT_EQ(a1Keyframes[1].date, DateTime::local(2024, 2, 20));
    EXPECT_EQ(a1Keyframes[1].createdAt.toUtc(), clock.nowUtc());
    auto later = seed("A1", day(2024, 2, 21));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->date, day(2024, 2, 20));
    EXPECT_EQ(encodeAccountState(later->state),
              encodeAccountState(full.keyframes().find("A1")->at(day(2024, 2, 20).epochDay())));
    ASSERT_TRUE(repo.lastWrite());
    EXPECT_EQ(repo.lastWrite()->mode, "dirty");
    EXPECT_EQ(repo.lastWrite()->accounts, 1u);
    EXPECT_EQ(repo.lastWrite()->rows, 11u);  // 10 to 20 February

    // And what was stored reads back as the full run.
    auto reloaded = load();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->version, 2);
    expectSameProjection(hydrateCachedProjection(reloaded, full.facts()), full);

    // The refolded account's lot rows are the ones a full write stores: the lot the sell used up
    // is gone, the one it halved rewritten, the short added; the lot it left alone is not written again.
    const char* a1Only = "WHERE account_id = 'A1' ORDER BY id";
    const auto partialLots = rows<LotRecord>(a1Only);
    const auto partialDisposals = rows<LotDisposalRecord>(a1Only);
    ASSERT_EQ(partialLots.size(), 3u);
    EXPECT_EQ(partialDisposals.size(), 1u);
    for (const LotRecord& lot : partialLots) {
        SCOPED_TRACE(lot.id);
        EXPECT_EQ(lot.updatedAt.toUtc(), lot.id == "A1:X:b3:event:0" ? earlier : clock.nowUtc());
    }
    persist(full, std::nullopt, &full.keyframes(), true, true, 3);
    EXPECT_EQ(contentTexts(rows<LotRecord>(a1Only)), contentTexts(partialLots));
    EXPECT_EQ(contentTexts(rows<LotDisposalRecord>(a1Only)), contentTexts(partialDisposals));
}

// A partial write keeps a dirty account's stored text up to its last stored day before the dirty day
// and encodes only the days after it. What it stores is what a full write of the same merged result
// stores: for an account changed from its dirty day, one changed only on a late day, one the refold
// gives back unchanged, and one whose dirty day lies before its first stored day (encoded whole).
// The merged result read from a day on gives the full run's days too.
TEST_F(ProjectionRepositoryTest, APartialWriteStoresTheSnapshotPayloadsOfAFullWrite) {
    using Change = void (*)(KernelLedger&);
    auto ledger = [](Change change) {
        KernelLedger l(day(2024, 2, 20));
        addTwoAccountBooks(l);
        if (change != nullptr) change(l);
        addFiftyDaysOfQuotes(l);
        return l;
    };
    struct Case {
        const char* name;
        LocalDate dirtyDay;
        Change change;
    };
    const Case cases[] = {
        {"changed from the dirty day", day(2024, 2, 10),
         [](KernelLedger& l) {
             l.activity("s1", "A1", "sell", day(2024, 2, 10), "2100", "X", "15", "140");
             l.activity("s2", "A2", "sell", day(2024, 2, 14), "101", "Y", "1", "101");
         }},
        {"changed on a late day", day(2024, 2, 6),
         [](KernelLedger& l) { l.activity("v1", "A1", "dividend", day(2024, 2, 19), "7.123456789", "X"); }},
        {"changed on the last day", day(2024, 2, 20),
         [](KernelLedger& l) { l.activity("w1", "A2", "withdrawal", day(2024, 2, 20), "50"); }},
        {"unchanged", day(2024, 2, 8), nullptr},
        {"before the first stored day", day(2024, 1, 1),
         [](KernelLedger& l) { l.activity("b0", "A1", "buy", day(2024, 1, 2), "500", "S", "10", "50"); }},
    };
    std::int64_t version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run([&](db::Executor& ex) { repo.clear(ex); });
        const KernelResult before = ledger(nullptr).run();
        persist(before, std::nullopt, &before.keyframes(), true, true, version++);

        KernelLedger refold = ledger(c.change);
        DirtyAccounts dirty;
        for (const char* id : {"A1", "A2"}) {
            dirty.put(id, c.dirtyDay);
            if (auto seeded = seed(id, c.dirtyDay)) {
                refold.request.seedStates.put(id, seeded->state);
                refold.request.startDates.put(id, seeded->date.addDays(1));
            }
        }
        const auto refolded = std::make_shared<const KernelResult>(refold.run());
        const KernelResult full = ledger(c.change).run();
        const KernelResult merged = mergeProjection(load(), refolded, dirty, full.sharedFacts(), {"A1", "A2"});
        // Read from a day on before they are read whole (as the write and the next quote step read
        // them), the merged days are the full run's: from before, at and after the dirty day.
        for (const int offset : {-30, -9, -1, 0, 1, 7, 40}) {
            const LocalDate from = c.dirtyDay.addDays(offset);
            for (const auto& [id, list] : full.accountSnapshots()) {
                SCOPED_TRACE(id + " from " + from.dayKey());
                const AccountSnapshotMap some = merged.accountSnapshotsFrom({id}, from);
                const std::vector<DailyAccountSnapshot>* got = some.find(id);
                EXPECT_EQ(snapshotsText(got ? snapshotsFromDayBefore(*got, from) : std::vector<DailyAccountSnapshot>()),
                          snapshotsText(snapshotsFromDayBefore(list, from)));
            }
        }
        expectSameProjection(merged, full);

        persist(merged, dirty, &refolded->keyframes(), true, true, version++);
        const auto partial = rows<ProjectionSnapshotRecord>("ORDER BY account_id");
        persist(merged, std::nullopt, &full.keyframes(), true, true, version++);
        const auto whole = rows<ProjectionSnapshotRecord>("ORDER BY account_id");
        ASSERT_EQ(partial.size(), 2u);
        ASSERT_EQ(whole.size(), partial.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            SCOPED_TRACE(whole[i].accountId);
            EXPECT_EQ(partial[i].accountId, whole[i].accountId);
            EXPECT_EQ(partial[i].payloadJson, whole[i].payloadJson);
        }
    }
}

// An account the refold no longer books (here archived) keeps nothing of the cache: no state, series,
// snapshots, disposals or stored rows, as in a full run.
TEST_F(ProjectionRepositoryTest, ARefoldThatNoLongerBooksAnAccountDropsItsCachedParts) {
    const KernelResult before = marchLedger().run();
    persist(before, std::nullopt, &before.keyframes());
    ASSERT_TRUE(before.accountStates().contains("A1"));
    ASSERT_FALSE(before.disposals().empty());
    ASSERT_FALSE(rows<ProjectionKeyframeRecord>("WHERE account_id = 'A1'").empty());

    auto archived = [] {
        KernelLedger l = marchLedger();
        for (KernelAccount& a : l.request.input.accounts) a.isArchived = a.id == "A1";
        return l;
    };
    KernelLedger refold = archived();
    std::erase_if(refold.request.input.accounts, [](const KernelAccount& a) { return a.id != "A1"; });
    std::erase_if(refold.request.input.activities, [](const KernelActivity& a) { return a.accountId != "A1"; });
    const auto refolded = std::make_shared<const KernelResult>(refold.run());
    const KernelResult full = archived().run();
    ASSERT_FALSE(full.accountStates().contains("A1"));

    DirtyAccounts dirty;
    dirty.put("A1", kProjectionEpoch);
    const KernelResult merged = mergeProjection(load(), refolded, dirty, full.sharedFacts(), {"A1"});
    expectSameProjection(merged, full);
    EXPECT_EQ(merged.scopeSeries().points.size(), full.scopeSeries().points.size());
    EXPECT_EQ(storedSeriesText(merged.scopeSeries()), storedSeriesText(full.scopeSeries()));

    persist(merged, dirty, &refolded->keyframes(), true, true, 2);
    const char* a1 = "WHERE account_id = 'A1'";
    EXPECT_TRUE(rows<DailyAccountValuationRecord>(a1).empty());
    EXPECT_TRUE(rows<ProjectionKeyframeRecord>(a1).empty());
    EXPECT_TRUE(rows<LotRecord>(a1).empty());
    EXPECT_TRUE(rows<LotDisposalRecord>(a1).empty());
    const auto reloaded = hydrateCachedProjection(load(), full.facts());
    EXPECT_FALSE(reloaded.accountStates().contains("A1"));
    EXPECT_FALSE(reloaded.accountSeries().contains("A1"));
    const auto* snapshots = reloaded.accountSnapshots().find("A1");
    EXPECT_TRUE(snapshots == nullptr || snapshots->empty());
    EXPECT_EQ(disposalsText(reloaded.disposals()), disposalsText(full.disposals()));
}

// A partial write compares its accounts' lots and disposals with the stored rows it read itself: rows
// that another writer changed, and rows no longer given, are mended; rows that are as given keep
// their write time; accounts outside the write keep what they hold, even when it was changed.
TEST_F(ProjectionRepositoryTest, APartialWriteMendsItsAccountsLotRowsThatAnotherWriterChanged) {
    const KernelResult before = twoBooksWithASaleOfX();
    persist(before, std::nullopt, &before.keyframes());
    const char* a1Only = "WHERE account_id = 'A1' ORDER BY id";
    const auto a1Lots = rows<LotRecord>(a1Only);
    const auto a1Disposals = rows<LotDisposalRecord>(a1Only);
    const auto a2Lots = rows<LotRecord>("WHERE account_id = 'A2' ORDER BY id");
    ASSERT_GE(a1Lots.size(), 2u);
    ASSERT_FALSE(a1Disposals.empty());
    ASSERT_FALSE(a2Lots.empty());
    const std::string changedLot = a1Lots[0].id;
    // The same bytes as another type: a change all the same.
    const std::string retypedLot = a1Lots[1].id;
    const std::string changedDisposal = a1Disposals[0].id;
    run([&](db::Executor& ex) {
        ex.execute("UPDATE lot_records SET remaining_quantity = '999' WHERE id = ? OR id = ?",
                   db::SqlArgs{changedLot, a2Lots[0].id});
        ex.execute("UPDATE lot_records SET remaining_quantity = CAST(remaining_quantity AS BLOB) WHERE id = ?",
                   db::SqlArgs{retypedLot});
        ex.execute("UPDATE lot_disposal_records SET realized = 1 WHERE id = ?", db::SqlArgs{changedDisposal});
        // Rows of the account that the result does not give.
        addStrayLotRowsOfA1(ex);
    });

    clock.advanceDays(1);
    DirtyAccounts dirty;
    dirty.put("A1", kProjectionEpoch);
    persist(before, dirty, &before.keyframes(), true, true, 2);
    EXPECT_EQ(contentTexts(rows<LotRecord>(a1Only)), contentTexts(a1Lots));
    EXPECT_EQ(contentTexts(rows<LotDisposalRecord>(a1Only)), contentTexts(a1Disposals));
    const DateTime earlier = clock.nowUtc().addSeconds(-86400);
    for (const LotRecord& lot : rows<LotRecord>(a1Only)) {
        SCOPED_TRACE(lot.id);
        EXPECT_EQ(lot.updatedAt.toUtc(), lot.id == changedLot || lot.id == retypedLot ? clock.nowUtc() : earlier);
    }
    for (const LotDisposalRecord& d : rows<LotDisposalRecord>(a1Only)) {
        SCOPED_TRACE(d.id);
        EXPECT_EQ(d.createdAt.toUtc(), d.id == changedDisposal ? clock.nowUtc() : earlier);
    }
    const auto a2After = rows<LotRecord>("WHERE account_id = 'A2' ORDER BY id");
    ASSERT_EQ(a2After.size(), a2Lots.size());
    EXPECT_EQ(normalizeKernelDecimal(a2After[0].remainingQuantity), Decimal(999));
}

// The rows a partial write compares with may be read ahead of it. They stand in for its own reads only
// while nothing was written in between: a change of those rows by this connection or another one, a
// read-ahead for other days, or one that failed makes the write read them itself, and it mends the
// changed rows as it does without a read-ahead.
TEST_F(ProjectionRepositoryTest, APartialWriteTakesRowsReadAheadOnlyWhileNothingWasWrittenSince) {
    const KernelResult before = twoBooksWithASaleOfX();
    const char* a1Only = "WHERE account_id = 'A1' ORDER BY id";
    const char* a1ByDate = "WHERE account_id = 'A1' ORDER BY date";
    auto payloads = [](const auto& list) {
        std::vector<std::optional<std::string>> out;
        for (const auto& r : list) out.push_back(r.payloadJson);
        return out;
    };
    // Every compared table of the refolded account, as another writer might leave it.
    const auto changeTheComparedRows = [](db::Executor& ex) {
        ex.execute("UPDATE lot_records SET remaining_quantity = '999' WHERE account_id = 'A1'");
        ex.execute("UPDATE lot_disposal_records SET realized = 1 WHERE account_id = 'A1'");
        ex.execute("UPDATE projection_snapshot_records SET payload_json = payload_json || ' ' WHERE account_id = 'A1'");
        ex.execute("UPDATE projection_keyframe_records SET payload_json = payload_json || ' ' WHERE account_id = 'A1'");
    };
    DirtyAccounts dirty;
    dirty.put("A1", kProjectionEpoch);
    DirtyAccounts laterDays;
    laterDays.put("A1", day(2024, 2, 10));
    enum class Between { Nothing, ThisConnection, OtherConnection, OtherDays, FailedRead };
    struct Case {
        const char* name;
        Between between;
        bool taken;
    };
    const Case cases[] = {
        {"nothing written", Between::Nothing, true},
        {"this connection changed the rows", Between::ThisConnection, false},
        {"another connection changed the rows", Between::OtherConnection, false},
        {"read ahead for other days", Between::OtherDays, false},
        {"the read-ahead failed", Between::FailedRead, false},
    };
    std::int64_t version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        persist(before, std::nullopt, &before.keyframes(), true, true, version++);
        const auto lots = contentTexts(rows<LotRecord>(a1Only));
        const auto disposals = contentTexts(rows<LotDisposalRecord>(a1Only));
        const auto snapshots = payloads(rows<ProjectionSnapshotRecord>("WHERE account_id = 'A1'"));
        const auto keyframes = payloads(rows<ProjectionKeyframeRecord>(a1ByDate));
        ASSERT_FALSE(lots.empty());
        ASSERT_FALSE(disposals.empty());
        ASSERT_FALSE(keyframes.empty());
        ASSERT_EQ(snapshots.size(), 1u);

        // A table of this connection alone by the name of a compared one makes the read fail there.
        if (c.between == Between::FailedRead)
            run([](db::Executor& ex) { ex.execute("CREATE TEMP TABLE projection_snapshot_records (account_id TEXT)"); });
        auto ahead = repo.readAhead(c.between == Between::OtherDays ? laterDays : dirty);
        run([](db::Executor&) {});  // the read-ahead has run
        if (c.between == Between::FailedRead)
            run([](db::Executor& ex) { ex.execute("DROP TABLE temp.projection_snapshot_records"); });
        if (c.between == Between::ThisConnection) run(changeTheComparedRows);
        if (c.between == Between::OtherConnection) {
            auto other = db::testing::openDatabase(dir.file("projection.sqlite"));
            other->run(changeTheComparedRows).waitForFinished();
            other->close().waitForFinished();
        }

        clock.advanceDays(1);
        std::size_t ownReads = 0;
        run([&](db::Executor& ex) {
            ex.observeStatements([&](std::string_view sql) {
                if (sql.find("FROM projection_snapshot_records WHERE account_id") != std::string_view::npos) ++ownReads;
            });
            PersistOptions options{&before.keyframes(), true, true};
            options.readAhead = ahead;
            repo.persist(ex, before.facts().policy.asOf.dayKey(), "USD", dirty, "clean", version++, before, options);
            ex.observeStatements({});
        });
        EXPECT_EQ(ownReads == 0, c.taken);
        EXPECT_EQ(contentTexts(rows<LotRecord>(a1Only)), lots);
        EXPECT_EQ(contentTexts(rows<LotDisposalRecord>(a1Only)), disposals);
        EXPECT_EQ(payloads(rows<ProjectionSnapshotRecord>("WHERE account_id = 'A1'")), snapshots);
        EXPECT_EQ(payloads(rows<ProjectionKeyframeRecord>(a1ByDate)), keyframes);
        ASSERT_TRUE(load());
    }
}

// Given the projection its result is merged into, a partial write compares its snapshot payloads with
// the rows as they are when it reads them, not with that projection's: a row still holding the bytes of
// the new payload is left alone (its write time too), and a row another writer changed since the
// projection was loaded is written again, whether the change came before the read-ahead or after it,
// and whether it lies in the days the write encodes again or leaves the stored text unreadable for them.
TEST_F(ProjectionRepositoryTest, APartialWriteGivenTheMergedProjectionRewritesOnlyRowsUnlikeTheNewPayloads) {
    const KernelResult result = marchLedger().run();
    DirtyAccounts dirty;
    for (const char* id : {"A1", "A2"}) dirty.put(id, day(2024, 3, 10));
    // Another writer's bytes for A2: the days in an older form, or the last day's taxes changed.
    const std::string older = encodeAccountSnapshotList(compactSnapshots(*result.accountSnapshots().find("A2")));
    auto lastTaxesChanged = [](std::string text) {
        const std::size_t at = text.rfind("\"taxes\":\"");
        if (at == std::string::npos) return std::string();
        const std::size_t from = at + 9;
        return text.replace(from, text.find('"', from) - from, "99");
    };
    enum class When { Never, BeforeReadAhead, AfterReadAhead };
    struct Case {
        const char* name;
        When when;
        bool lastDayOnly;  // else the older form
        bool taken;        // the rows read ahead stand in for the write's own reads
    };
    const Case cases[] = {
        {"no row changed", When::Never, false, true},
        {"A2 in an older form before the read-ahead", When::BeforeReadAhead, false, true},
        {"A2 in an older form after the read-ahead", When::AfterReadAhead, false, false},
        {"A2's last day changed before the read-ahead", When::BeforeReadAhead, true, true},
        {"A2's last day changed after the read-ahead", When::AfterReadAhead, true, false},
    };
    std::int64_t version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        persist(result, std::nullopt, &result.keyframes(), true, true, version++);
        const auto merged = load();
        ASSERT_TRUE(merged);
        const auto stored = rows<ProjectionSnapshotRecord>("ORDER BY account_id");
        ASSERT_EQ(stored.size(), 2u);
        const std::string changed = c.lastDayOnly ? lastTaxesChanged(stored[1].payloadJson) : older;
        ASSERT_FALSE(changed.empty());
        ASSERT_NE(changed, stored[1].payloadJson);
        clock.advanceDays(1);
        auto changeA2 = [&] {
            run([&](db::Executor& ex) {
                ex.execute("UPDATE projection_snapshot_records SET payload_json = ? WHERE account_id = 'A2'",
                           db::SqlArgs{changed});
            });
        };
        if (c.when == When::BeforeReadAhead) changeA2();
        auto ahead = repo.readAhead(dirty, merged);
        run([](db::Executor&) {});  // the read-ahead has run
        if (c.when == When::AfterReadAhead) changeA2();

        clock.advanceDays(1);
        std::size_t ownReads = 0;
        run([&](db::Executor& ex) {
            ex.observeStatements([&](std::string_view sql) {
                if (sql.find("FROM projection_snapshot_records WHERE account_id") != std::string_view::npos) ++ownReads;
            });
            PersistOptions options{nullptr, false, true};
            options.readAhead = ahead;
            repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", dirty, "clean", version++, result, options);
            ex.observeStatements({});
        });
        EXPECT_EQ(ownReads == 0, c.taken);
        const auto after = rows<ProjectionSnapshotRecord>("ORDER BY account_id");
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].toString(), stored[0].toString());  // A1 left alone
        EXPECT_EQ(after[1].payloadJson, stored[1].payloadJson);
        EXPECT_EQ(after[1].updatedAt.toUtc(), c.when == When::Never ? stored[1].updatedAt.toUtc() : clock.nowUtc());
    }
}

// The projection kept after a refold's write reads its snapshots through the merged result, and each
// later step's through the one before. That chain must hold the snapshots alone: not the merged
// result's facts, nor the cache it was merged into (its facts and texts), which later steps replace.
TEST_F(ProjectionRepositoryTest, AProjectionKeptAfterAMergeHoldsItsSnapshotsButNotTheFactsOrTheCache) {
    auto [refolded, full, dirty] = storeThenRefoldA1();

    // As a launch loads it: the snapshot payloads come after the rest.
    auto cached = repo.loadUnlessUnchanged(std::nullopt).result().cached;
    ASSERT_TRUE(cached && cached->rest);
    auto facts = std::make_shared<const CanonicalFacts>(full.facts());
    const std::weak_ptr<const CanonicalFacts> factsAlive = facts;
    const std::weak_ptr<const CachedProjection> cacheAlive = cached;
    auto merged = std::make_shared<const KernelResult>(mergeProjection(cached, refolded, dirty, facts, {"A1"}));
    auto held = heldProjection(merged, 2, cached->asOfKey, nullptr);
    facts.reset();
    merged.reset();
    cached.reset();
    QThreadPool::globalInstance()->waitForDone();  // the load's own tasks let go of their copies
    EXPECT_TRUE(factsAlive.expired());
    EXPECT_TRUE(cacheAlive.expired());

    // The snapshots read as the full run's: the refolded account's and the cached one's, from a day
    // on (the days before the last one before it do not count) and whole.
    const LocalDate from = day(2024, 3, 10);
    for (const auto& [id, list] : full.accountSnapshots()) {
        SCOPED_TRACE(id);
        const auto some = held->accountSnapshotsOf({id}, from);
        ASSERT_TRUE(some.contains(id));
        EXPECT_EQ(snapshotsText(snapshotsFromDayBefore(*some.find(id), from)),
                  snapshotsText(snapshotsFromDayBefore(list, from)));
    }
    ASSERT_EQ(held->accountSnapshots().keys(), full.accountSnapshots().keys());
    for (const auto& [id, list] : full.accountSnapshots()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(snapshotsText(*held->accountSnapshots().find(id)), snapshotsText(list));
    }
}

// Kept after a merge, the projection shares the series the merge took over from the cache (the
// cache's own entries, not copies) without holding the cache itself; the series read as those of a
// projection kept after the full run.
TEST_F(ProjectionRepositoryTest, AProjectionKeptAfterAMergeSharesTheCachedSeriesWithoutHoldingTheCache) {
    auto [refolded, full, dirty] = storeThenRefoldA1();

    auto cached = repo.loadUnlessUnchanged(std::nullopt).result().cached;
    ASSERT_TRUE(cached);
    const std::weak_ptr<const CachedProjection> cacheAlive = cached;
    const ValuationSeries* untouched = cached->seriesByAccount.find("A2");
    ASSERT_NE(untouched, nullptr);
    auto merged = std::make_shared<const KernelResult>(
        mergeProjection(cached, refolded, dirty, std::make_shared<const CanonicalFacts>(full.facts()), {"A1"}));
    auto shared = heldProjection(merged, 2, cached->asOfKey, nullptr);
    EXPECT_EQ(shared->seriesByAccount.find("A2"), untouched);
    EXPECT_EQ(shared->accountStates.find("A2"), cached->accountStates.find("A2"));
    const auto whole = std::make_shared<const KernelResult>(marchLedger().run());
    auto copied = heldProjection(whole, 2, cached->asOfKey, nullptr);
    merged.reset();
    cached.reset();
    QThreadPool::globalInstance()->waitForDone();  // the load's own tasks let go of their copies
    EXPECT_TRUE(cacheAlive.expired());

    auto seriesOf = [](const CachedProjection& held) {
        std::vector<std::string> out;
        for (const auto& [id, series] : held.seriesByAccount) {
            out.push_back(id + " " + series.scopeId + " " + series.currency);
            for (std::string& point : storedSeriesText(series)) out.push_back(std::move(point));
        }
        for (std::string& point : storedSeriesText(held.scopeSeries)) out.push_back(std::move(point));
        return out;
    };
    EXPECT_EQ(shared->seriesByAccount.keys(), full.accountSeries().keys());
    EXPECT_EQ(seriesOf(*shared), seriesOf(*copied));
}

// A merged result is what the pages hold until the next step: it keeps the parts it took over (the
// cache's own entries, a recent refold's days) but neither the cache it was merged into (its facts and
// the stored facts text), nor the refold (its facts and ledger). Its snapshots and parts read as the
// full run's all the same.
TEST_F(ProjectionRepositoryTest, AMergedResultKeepsNeitherTheCacheNorTheRefoldItWasMadeFrom) {
    auto [refolded, full, dirty] = storeThenRefoldA1();
    const QuoteRows noRows;

    // As a launch loads it: the snapshot payloads and the facts row come after the rest.
    auto cached = repo.loadUnlessUnchanged(std::nullopt).result().cached;
    ASSERT_TRUE(cached && cached->rest);
    ASSERT_NE(cached->facts(noRows), nullptr);
    const std::weak_ptr<const std::string> textAlive = cached->sharedStoredFactsText();
    ASSERT_FALSE(textAlive.expired());
    const std::weak_ptr<const CachedProjection> cacheAlive = cached;
    const std::weak_ptr<const KernelResult> refoldAlive = refolded;
    auto merged = std::make_shared<const KernelResult>(
        mergeProjection(cached, refolded, dirty, std::make_shared<const CanonicalFacts>(full.facts()), {"A1"}));
    EXPECT_EQ(merged->accountStates().find("A2"), cached->accountStates.find("A2"));
    EXPECT_EQ(merged->accountSeries().find("A2"), cached->seriesByAccount.find("A2"));
    cached.reset();
    refolded.reset();
    QThreadPool::globalInstance()->waitForDone();  // the load's own tasks let go of their copies
    EXPECT_TRUE(cacheAlive.expired());
    EXPECT_TRUE(refoldAlive.expired());
    EXPECT_TRUE(textAlive.expired());

    ASSERT_EQ(merged->accountSnapshots().keys(), full.accountSnapshots().keys());
    for (const auto& [id, list] : full.accountSnapshots()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(snapshotsText(*merged->accountSnapshots().find(id)), snapshotsText(list));
        EXPECT_EQ(encodeAccountState(*merged->accountStates().find(id)),
                  encodeAccountState(*full.accountStates().find(id)));
    }
}

// The stored facts text of a projection about to be replaced is let go once nothing of it reads the
// text: later readers find none (and encode the facts themselves), the facts stay, and a reader's own
// hold of the text stays good. Facts not asked for yet are still given, as they decode.
TEST_F(ProjectionRepositoryTest, LettingAStoredFactsTextGoKeepsItsFacts) {
    const KernelResult result = marchLedger().run();
    persist(result, std::nullopt, &result.keyframes());
    const QuoteRows noRows;

    auto undecoded = repo.loadUnlessUnchanged(std::nullopt).result().cached;
    ASSERT_TRUE(undecoded && undecoded->rest);
    undecoded->letStoredFactsTextGo();
    const CanonicalFacts* late = undecoded->facts(noRows);
    ASSERT_NE(late, nullptr);

    auto cached = repo.loadUnlessUnchanged(std::nullopt).result().cached;
    ASSERT_TRUE(cached && cached->rest);
    const CanonicalFacts* facts = cached->facts(noRows);
    ASSERT_NE(facts, nullptr);
    const std::string encoded = encodeCanonicalFacts(*facts);
    const std::shared_ptr<const std::string> held = cached->sharedStoredFactsText();
    ASSERT_TRUE(held);
    const std::string text = *held;
    cached->letStoredFactsTextGo();
    EXPECT_EQ(cached->storedFactsText(), nullptr);
    EXPECT_EQ(cached->sharedStoredFactsText(), nullptr);
    ASSERT_EQ(cached->facts(noRows), facts);
    EXPECT_EQ(encodeCanonicalFacts(*facts), encoded);
    EXPECT_EQ(encodeCanonicalFacts(*late), encoded);
    EXPECT_EQ(*held, text);
}

TEST_F(ProjectionRepositoryTest, FactsOnlyWriteTouchesOnlyTheCacheAndIssueRows) {
    const KernelResult result = marchLedger().run();
    persist(result, std::nullopt, &result.keyframes());
    const auto valuations = rows<DailyAccountValuationRecord>();
    const auto lots = rows<LotRecord>();
    const auto keyframes = rows<ProjectionKeyframeRecord>();
    const auto snapshots = rows<ProjectionSnapshotRecord>();
    clock.advanceDays(1);
    persist(result, DirtyAccounts{}, nullptr, false, false, 7);
    EXPECT_EQ(rows<DailyAccountValuationRecord>(), valuations);
    EXPECT_EQ(rows<LotRecord>(), lots);
    EXPECT_EQ(rows<ProjectionKeyframeRecord>(), keyframes);
    EXPECT_EQ(rows<ProjectionSnapshotRecord>(), snapshots);
    EXPECT_EQ(repo.lastWrite()->mode, "dirty");
    EXPECT_EQ(repo.lastWrite()->rows, 0u);
    const auto cache = rows<ProjectionStateRecord>("WHERE scope = '@cache'");
    EXPECT_EQ(cache[0].version, 7);
    EXPECT_EQ(cache[0].updatedAt.toUtc(), clock.nowUtc());
    EXPECT_EQ(rows<ProjectionStateRecord>("WHERE scope = 'A1'")[0].updatedAt.toUtc(), clock.nowUtc());

    // A full write whose run emitted no keyframes leaves none behind.
    persist(result, std::nullopt, nullptr);
    EXPECT_TRUE(rows<ProjectionKeyframeRecord>().empty());
}

// Keyframes are written a few per account at a time: with many accounts of uneven length every
// keyframe is stored once, under its own account and day, and seeds its account's state.
TEST_F(ProjectionRepositoryTest, ManyAccountsKeyframesAreEachStoredOnce) {
    const KernelResult result = marchLedger().run();
    const AccountState& a1 = *result.accountStates().find("A1");
    KeyframeMap keyframes;
    std::size_t expected = 0;
    run([&](db::Executor& ex) {
        ex.transaction([&] {
            for (int a = 0; a < 40; ++a) {  // three keyframes per account in a slice: four slices, fewer later
                const std::string id = "K" + intText(a);
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", DateTime::utc(2024, 1, 1),
                                                          DateTime::utc(2024, 1, 1)));
                auto& days = keyframes.put(id, {});
                for (int d = 0; d < 1 + a % 10; ++d) {
                    AccountState state = a1;
                    state.netContribution = Decimal(a * 10 + d);
                    days.emplace(day(2024, 1, 1 + d).epochDay(), std::move(state));
                    ++expected;
                }
            }
        });
    });
    persist(result, std::nullopt, &keyframes);
    const auto stored = rows<ProjectionKeyframeRecord>();
    ASSERT_EQ(stored.size(), expected);
    for (const auto& r : stored) {
        SCOPED_TRACE(r.accountId);
        const auto days = keyframes.find(r.accountId);
        ASSERT_NE(days, nullptr);
        const auto state = days->find(storedDay(r.date).epochDay());
        ASSERT_NE(state, days->end());
        const AccountState back = decodeAccountState(r.accountId, decodeJson(r.payloadJson));
        EXPECT_EQ(back.netContribution, state->second.netContribution);
        EXPECT_EQ(encodeAccountState(back), encodeAccountState(state->second));
    }
}

// A partial write leaves a stored keyframe alone when it gives the same payload for its day; what it
// stores is what a full write of the same keyframes stores, whatever another writer did to the rows
// from the dirty day on: a changed payload or version, a day no longer given, a day missing.
TEST_F(ProjectionRepositoryTest, APartialWriteStoresTheKeyframesOfAFullWriteAndLeavesEqualOnesAlone) {
    const KernelResult result = marchLedger().run();
    const DateTime march1 = DateTime::local(2024, 3, 1);
    const DateTime march14 = DateTime::local(2024, 3, 14);
    using Keyframe = std::pair<std::string, DateTime>;
    struct Case {
        const char* name;
        const char* sql;  // run on the stored rows before the partial write, bound to the day
        DateTime day;
        bool changeState;  // the write gives another state for A1 on 14 March
        std::vector<Keyframe> rewritten;
    };
    const Case cases[] = {
        {"as stored", "", march14, false, {}},
        {"payload changed by another writer",
         "UPDATE projection_keyframe_records SET payload_json = '{}' WHERE account_id = 'A1' AND date = ?", march14,
         false, {{"A1", march14}}},
        {"another version", "UPDATE projection_keyframe_records SET version = 2 WHERE account_id = 'A1' AND date = ?",
         march1, false, {{"A1", march1}}},
        {"a day no longer given",
         "INSERT INTO projection_keyframe_records (account_id, date, payload_json, created_at) "
         "SELECT account_id, ?, payload_json, created_at FROM projection_keyframe_records "
         "WHERE account_id = 'A1' LIMIT 1",
         DateTime::local(2024, 3, 10), false, {}},
        {"a day missing", "DELETE FROM projection_keyframe_records WHERE account_id = 'A2' AND date = ?", march14, false,
         {{"A2", march14}}},
        {"a changed state", "", march14, true, {{"A1", march14}}},
    };
    std::int64_t version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run([&](db::Executor& ex) { repo.clear(ex); });
        persist(result, std::nullopt, &result.keyframes(), true, true, version++);
        ASSERT_EQ(rows<ProjectionKeyframeRecord>().size(), 3u);  // A1's two days, A2's as-of day
        if (*c.sql) run([&](db::Executor& ex) { ex.execute(c.sql, db::SqlArgs{db::codec::toSql(c.day)}); });
        KeyframeMap given = result.keyframes();
        if (c.changeState) given.find("A1")->at(day(2024, 3, 14).epochDay()).netContribution = Decimal("1.5");

        clock.advanceDays(1);
        DirtyAccounts dirty;
        dirty.put("A1", day(2024, 3, 1));
        dirty.put("A2", day(2024, 3, 1));
        persist(result, dirty, &given, true, true, version++);
        const auto partial = rows<ProjectionKeyframeRecord>("ORDER BY account_id, date");
        for (const ProjectionKeyframeRecord& r : partial) {
            SCOPED_TRACE(r.accountId + " " + r.date.toIso8601String());
            const bool rewritten = std::find(c.rewritten.begin(), c.rewritten.end(),
                                             Keyframe{r.accountId, r.date}) != c.rewritten.end();
            EXPECT_EQ(r.createdAt.toUtc(), rewritten ? clock.nowUtc() : clock.nowUtc().addSeconds(-86400));
        }
        persist(result, std::nullopt, &given, true, true, version++);
        EXPECT_EQ(contentTexts(partial), contentTexts(rows<ProjectionKeyframeRecord>("ORDER BY account_id, date")));
    }
}

// A partial write of more keyframes than it holds stored ones for writes them as given: what it stores
// is still what a full write stores, and a stored day it no longer gives goes.
TEST_F(ProjectionRepositoryTest, APartialWriteOfManyKeyframesStoresThoseOfAFullWrite) {
    const KernelResult result = marchLedger().run();
    const AccountState& a1 = *result.accountStates().find("A1");
    KeyframeMap keyframes;
    run([&](db::Executor& ex) {
        ex.transaction([&] {
            for (int a = 0; a < 30; ++a) {  // ten days each: 300 keyframes
                const std::string id = "M" + intText(a);
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", DateTime::utc(2024, 1, 1),
                                                          DateTime::utc(2024, 1, 1)));
                auto& days = keyframes.put(id, {});
                for (int d = 0; d < 10; ++d) {
                    AccountState state = a1;
                    state.netContribution = Decimal(a * 10 + d);
                    days.emplace(day(2024, 1, 1 + d).epochDay(), std::move(state));
                }
            }
        });
    });
    DirtyAccounts dirty;
    for (const auto& [id, days] : keyframes) dirty.put(id, day(2024, 1, 1));
    // Many given; few given over many stored (the accounts past the third give none).
    KeyframeMap many = keyframes;
    many.find("M3")->begin()->second.netContribution = Decimal("0.5");
    many.find("M4")->erase(day(2024, 1, 10).epochDay());
    KeyframeMap few;
    for (const char* id : {"M0", "M1", "M2"}) few.put(id, *keyframes.find(id));
    few.find("M1")->begin()->second.netContribution = Decimal("0.5");
    const std::pair<const char*, const KeyframeMap*> cases[] = {{"many given", &many}, {"few given", &few}};
    std::int64_t version = 1;
    for (const auto& [name, given] : cases) {
        SCOPED_TRACE(name);
        persist(result, std::nullopt, &keyframes, true, true, version++);
        clock.advanceDays(1);
        persist(result, dirty, given, true, true, version++);
        const auto partial = rows<ProjectionKeyframeRecord>("ORDER BY account_id, date");
        persist(result, std::nullopt, given, true, true, version++);
        EXPECT_EQ(contentTexts(partial), contentTexts(rows<ProjectionKeyframeRecord>("ORDER BY account_id, date")));
    }
}

// Keyframe payloads encoded ahead of a partial write are taken only when made from the very keyframes the
// write is given: made from a copy whose state changed since, for other accounts, not made or failed,
// the write encodes its own, and what it stores is always what it stores without them.
TEST_F(ProjectionRepositoryTest, KeyframesEncodedAheadAreTakenOnlyWhenMadeFromTheGivenKeyframes) {
    const KernelResult result = marchLedger().run();
    const auto given = std::make_shared<const KeyframeMap>(result.keyframes());
    KeyframeMap changedState = result.keyframes();
    changedState.find("A1")->at(day(2024, 3, 14).epochDay()).netContribution = Decimal("1.5");
    const auto changed = std::make_shared<const KeyframeMap>(std::move(changedState));
    DirtyAccounts both;
    both.put("A1", day(2024, 3, 1));
    both.put("A2", day(2024, 3, 1));
    DirtyAccounts a1Only;
    a1Only.put("A1", day(2024, 3, 1));
    using Ahead = std::function<std::shared_ptr<const EncodedKeyframes>()>;
    struct Case {
        const char* name;
        Ahead ahead;
    };
    const Case cases[] = {
        {"without", nullptr},
        {"made from the given keyframes", [&] { return encodeKeyframesAhead(given, both); }},
        {"made from a copy whose state changed", [&] { return encodeKeyframesAhead(changed, both); }},
        {"made for another account only", [&] { return encodeKeyframesAhead(given, a1Only); }},
        {"none made", [] { return std::shared_ptr<const EncodedKeyframes>(); }},
        {"failed", []() -> std::shared_ptr<const EncodedKeyframes> { throw std::runtime_error("no payloads"); }},
    };
    // Stored from the changed state first, so that the partial write must write A1's as-of day again.
    std::optional<std::vector<std::string>> without;
    std::int64_t version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run([&](db::Executor& ex) { repo.clear(ex); });
        persist(result, std::nullopt, changed.get(), true, true, version++);
        clock.advanceDays(1);
        int asked = 0;
        PersistOptions options{given.get(), true, true};
        if (c.ahead) {
            options.keyframesAhead = [&]() {
                ++asked;
                return c.ahead();
            };
        }
        run([&](db::Executor& ex) {
            repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", both, "clean", version++, result, options);
        });
        EXPECT_EQ(asked, c.ahead ? 1 : 0);
        // The contents, and which rows this write wrote.
        std::vector<std::string> stored = contentTexts(rows<ProjectionKeyframeRecord>("ORDER BY account_id, date"));
        for (const ProjectionKeyframeRecord& r : rows<ProjectionKeyframeRecord>("ORDER BY account_id, date"))
            stored.push_back(r.createdAt.toUtc() == clock.nowUtc() ? "written" : "kept");
        if (!without) {
            without = stored;
            EXPECT_EQ(std::count(stored.begin(), stored.end(), "written"), 1);
        } else {
            EXPECT_EQ(stored, *without);
        }
    }
    persist(result, std::nullopt, given.get(), true, true, version++);
    const auto full = rows<ProjectionKeyframeRecord>("ORDER BY account_id, date");
    ASSERT_TRUE(without);
    EXPECT_EQ(std::vector<std::string>(without->begin(), without->begin() + static_cast<std::ptrdiff_t>(full.size())),
              contentTexts(full));
}

// Lots and disposals past a few dozen positions and a thousand disposals are made in chunks: a full write
// stores them in the result's order (accounts, positions, lots; the disposals as listed), and a partial
// write of their account leaves them as they are.
TEST_F(ProjectionRepositoryTest, ManyLotsAndDisposalsAreStoredInTheResultsOrder) {
    constexpr int kAssets = 40;
    constexpr int kSellsEach = 28;
    KernelLedger ledger(day(2024, 3, 1));
    ledger.account("A1").account("A2");
    ledger.activity("d1", "A1", "deposit", day(2024, 1, 1), "1000000");
    ledger.activity("d2", "A2", "deposit", day(2024, 1, 1), "1000");
    run([&](db::Executor& ex) {
        ex.transaction([&] {
            for (int a = 0; a < kAssets; ++a) {
                const std::string id = "Q" + intText(a);
                ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", DateTime::utc(2024, 1, 1),
                                                        DateTime::utc(2024, 1, 1)));
            }
        });
    });
    for (int a = 0; a < kAssets; ++a) {
        const std::string id = "Q" + intText(a);
        ledger.asset(id);
        // Two lots each, the later one first in the position's list of days.
        ledger.activity("b" + intText(a), "A1", "buy", day(2024, 1, 2), "1000", id, "100", "10");
        ledger.activity("c" + intText(a), "A1", "buy", day(2024, 1, 3), "1000", id, "100", "10");
        for (int s = 0; s < kSellsEach; ++s)
            ledger.activity("s" + intText(a) + "_" + intText(s), "A1", "sell", day(2024, 1, 4).addDays(s), "11", id,
                            "1", "11");
    }
    const KernelResult result = ledger.run();
    ASSERT_GT(result.disposals().size(), 1024u);
    persist(result, std::nullopt, &result.keyframes());

    std::vector<std::string> lotOrder;
    for (const auto& [account, state] : result.accountStates()) {
        for (const PositionState& position : state.positions()) {
            for (const Lot& lot : position.lots)
                lotOrder.push_back(account + ":" + std::string(position.assetId) + ":" + lot.id);
        }
    }
    std::vector<std::string> disposalOrder;
    for (const LotDisposal& d : result.disposals()) disposalOrder.push_back(d.accountId + ":" + d.id);
    ASSERT_GT(lotOrder.size(), static_cast<std::size_t>(kAssets));
    auto ids = [](const auto& stored) {
        std::vector<std::string> out;
        for (const auto& r : stored) out.push_back(r.id);
        return out;
    };
    const auto lots = rows<LotRecord>("ORDER BY rowid");
    const auto disposals = rows<LotDisposalRecord>("ORDER BY rowid");
    EXPECT_EQ(ids(lots), lotOrder);
    EXPECT_EQ(ids(disposals), disposalOrder);

    clock.advanceDays(1);
    DirtyAccounts dirty;
    dirty.put("A1", kProjectionEpoch);
    persist(result, dirty, &result.keyframes(), true, true, 2);
    EXPECT_EQ(texts(rows<LotRecord>("ORDER BY rowid")), texts(lots));
    EXPECT_EQ(texts(rows<LotDisposalRecord>("ORDER BY rowid")), texts(disposals));

    // Rows another writer changed far into the lists and rows the result does not give: the next
    // partial write mends and drops those alone.
    const auto lotsById = rows<LotRecord>("ORDER BY id");
    const auto disposalsById = rows<LotDisposalRecord>("ORDER BY id");
    run([&](db::Executor& ex) {
        ex.execute("UPDATE lot_records SET remaining_quantity = '999' WHERE id = ?", db::SqlArgs{lotOrder.back()});
        ex.execute("UPDATE lot_disposal_records SET realized = '999' WHERE id = ?", db::SqlArgs{disposalOrder.back()});
        addStrayLotRowsOfA1(ex);
    });
    clock.advanceDays(1);
    persist(result, dirty, &result.keyframes(), true, true, 3);
    EXPECT_EQ(contentTexts(rows<LotRecord>("ORDER BY id")), contentTexts(lotsById));
    EXPECT_EQ(contentTexts(rows<LotDisposalRecord>("ORDER BY id")), contentTexts(disposalsById));
    for (const LotRecord& lot : rows<LotRecord>("WHERE account_id = 'A1'")) {
        SCOPED_TRACE(lot.id);
        EXPECT_EQ(lot.updatedAt.toUtc() == clock.nowUtc(), lot.id == lotOrder.back());
    }
    for (const LotDisposalRecord& d : rows<LotDisposalRecord>("WHERE account_id = 'A1'")) {
        SCOPED_TRACE(d.id);
        EXPECT_EQ(d.createdAt.toUtc() == clock.nowUtc(), d.id == disposalOrder.back());
    }
}

// Valuation rows are written many statements at a time while the next ones are made: every row of a
// long series lands once, in its place, in a full write and in a partial one from a day on.
TEST_F(ProjectionRepositoryTest, LongValuationSeriesAreStoredRowForRow) {
    const KernelResult run = marchLedger().run();
    const LocalDate first = day(2020, 1, 1);
    struct Account {
        const char* id;
        int days;
    };
    const Account accounts[] = {{"A1", 2500}, {"A2", 700}};  // many blocks with a short last one; one block
    auto resultWith = [&](int changedFrom, const char* extra) {
        KernelResult::Parts parts;
        for (const Account& a : accounts) {
            ValuationSeries series = *run.accountSeries().find(a.id);
            const DailyValuation model = series.points.front();
            series.points.clear();
            for (int d = 0; d < a.days; ++d) {
                DailyValuation v = model;
                v.date = first.addDays(d);
                v.totalValue = Decimal(intText(d) + (d >= changedFrom ? extra : ""));
                series.points.push_back(std::move(v));
            }
            parts.accountSeries.put(a.id, std::move(series));
            parts.accountStates.put(a.id, *run.accountStates().find(a.id));
        }
        parts.sharedFacts = std::shared_ptr<const CanonicalFacts>(std::shared_ptr<const void>(), &run.facts());
        parts.scopeSeries = run.scopeSeries();
        return KernelResult(std::move(parts));
    };
    auto expectStored = [&](int changedFrom, const char* extra) {
        for (const Account& a : accounts) {
            SCOPED_TRACE(a.id);
            const auto stored = rows<DailyAccountValuationRecord>(
                ("WHERE account_id = '" + std::string(a.id) + "' ORDER BY date").c_str());
            ASSERT_EQ(stored.size(), static_cast<std::size_t>(a.days));
            for (int d = 0; d < a.days; ++d) {
                const std::size_t i = static_cast<std::size_t>(d);
                ASSERT_EQ(stored[i].id, std::string(a.id) + "_" + compactDayKey(first.addDays(d)));
                const std::string want =
                    intText(d) + (d >= changedFrom && a.id == std::string("A1") ? extra : "");
                ASSERT_EQ(stored[i].totalValue, Decimal(want)) << d;
            }
        }
    };

    persist(resultWith(1 << 30, ""), std::nullopt, nullptr, false, false);
    expectStored(1 << 30, "");
    EXPECT_EQ(repo.lastWrite()->rows, 3200u);

    // A1 again from day 100 on: more than a block of upserts after the rows it keeps.
    DirtyAccounts dirty;
    dirty.put("A1", first.addDays(100));
    persist(resultWith(100, ".5"), dirty, nullptr, false, false);
    expectStored(100, ".5");
    EXPECT_EQ(repo.lastWrite()->rows, 2400u);
}

// A load reads the account series from the series text the cache text names, and gets what the
// valuation rows give: after a full write and after a partial one. Without that text (a cache text of
// earlier builds), or with one that is not the text written (a damaged part), it reads the rows; a
// text that is the one named but does not decode is no projection, which a run then makes again.
TEST_F(ProjectionRepositoryTest, SeriesTextLoadsWhatTheValuationRowsGive) {
    const KernelResult result = marchLedger().run();
    auto withA1From = [&](LocalDate from, const char* extra) {
        KernelResult::Parts parts;
        // In the other order: a load gives the accounts in the order of their first day, then id.
        std::vector<const SharedPartsMap<ValuationSeries>::Entry*> entries;
        for (const auto& entry : result.accountSeries()) entries.insert(entries.begin(), &entry);
        for (const auto* entry : entries) {
            const std::string& id = entry->first;
            ValuationSeries series = entry->second;
            for (DailyValuation& v : series.points) {
                if (id == "A1" && !(v.date < from)) v.totalValueBase = v.totalValueBase + Decimal(extra);
            }
            parts.accountSeries.put(id, std::move(series));
        }
        for (const auto& [id, state] : result.accountStates()) parts.accountStates.put(id, state);
        parts.sharedFacts = std::shared_ptr<const CanonicalFacts>(std::shared_ptr<const void>(), &result.facts());
        parts.scopeSeries = result.scopeSeries();
        return KernelResult(std::move(parts));
    };
    const std::string member = R"(,"seriesRow":{"digest":")";
    auto cacheText = [&] { return *rows<ProjectionStateRecord>("WHERE scope = '@cache'")[0].snapshotJson; };
    auto seriesOf = [](const std::shared_ptr<const CachedProjection>& cached) {
        std::vector<std::string> out;
        if (!cached) return out;
        for (const auto& [id, series] : cached->seriesByAccount) {
            out.push_back(id + " " + series.scopeId + " " + series.currency);
            for (std::string& point : storedSeriesText(series)) out.push_back(std::move(point));
        }
        out.push_back(cached->scopeSeries.scopeId + " " + cached->scopeSeries.currency);
        for (std::string& point : storedSeriesText(cached->scopeSeries)) out.push_back(std::move(point));
        return out;
    };
    // The load from the rows alone: the cache text without the member that names the series text.
    auto fromRows = [&] {
        const std::string text = cacheText();
        const std::size_t at = text.rfind(member);
        EXPECT_NE(at, std::string::npos);
        setStateText("@cache", text.substr(0, at) + "}");
        auto loaded = load();
        setStateText("@cache", text);
        return seriesOf(loaded);
    };

    persist(result, std::nullopt, &result.keyframes());
    ASSERT_EQ(rows<ProjectionStateRecord>("WHERE scope = '@series'").size(), 1u);
    EXPECT_EQ(rows<ProjectionStateRecord>("WHERE scope = '@series'")[0].dirtyFrom, std::nullopt);  // no marker
    const auto full = seriesOf(load());
    ASSERT_GT(full.size(), 30u);
    EXPECT_EQ(full, fromRows());
    expectSameProjection(hydrateCachedProjection(load(), result.facts()), result);

    DirtyAccounts dirty;
    dirty.put("A1", day(2024, 3, 9));
    persist(withA1From(day(2024, 3, 9), "0.5"), dirty, nullptr, false, false, 2);
    const auto partial = seriesOf(load());
    EXPECT_NE(partial, full);
    EXPECT_EQ(partial, fromRows());

    // A part that is not the one written: the rows are read.
    run([](db::Executor& ex) {
        ex.execute(
            "UPDATE projection_state_records SET snapshot_json = replace(snapshot_json, 'complete', 'complexe') "
            "WHERE scope = '@series'");
    });
    EXPECT_EQ(seriesOf(load()), partial);

    // The text named, but not one the writer writes.
    const std::string bad = "qv-series 1\nUSD\na\tA1\t1\t2\nx\nend\n";
    const std::string text = cacheText();
    setStateText("@series", bad);
    setStateText("@cache", text.substr(0, text.rfind(member)) + member + storedTextDigest(bad) + "\"}}");
    EXPECT_FALSE(load());
}

// The stored facts text given back gives the cache text an encoding gives, and the facts row, holding
// that text already, is not written again.
TEST_F(ProjectionRepositoryTest, StoredFactsTextGivesTheCacheTextAnEncodingGives) {
    const KernelResult result = marchLedger().run();
    persist(result, std::nullopt, &result.keyframes());
    const auto written = rows<ProjectionStateRecord>("WHERE scope = '@cache'");
    const auto factsRow = rows<ProjectionStateRecord>("WHERE scope = '@facts'");
    const auto cached = load();
    ASSERT_TRUE(cached);
    ASSERT_TRUE(cached->factsText.empty());  // in its own row
    const std::string* stored = cached->storedFactsText();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(*stored, factsRow[0].snapshotJson);
    clock.advanceDays(1);
    std::string writtenFacts = "untouched";
    run([&](db::Executor& ex) {
        PersistOptions options{nullptr, false, false};
        options.storedFactsText = stored;
        options.writtenFactsText = &writtenFacts;
        repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", DirtyAccounts{}, "clean", 1, result, options);
    });
    EXPECT_EQ(writtenFacts, "untouched");  // the caller has the text already
    const auto kept = rows<ProjectionStateRecord>("WHERE scope = '@cache'");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].snapshotJson, written[0].snapshotJson);
    EXPECT_EQ(kept[0].updatedAt.toUtc(), clock.nowUtc());
    EXPECT_EQ(rows<ProjectionStateRecord>("WHERE scope = '@facts'"), factsRow);

    // Facts made here are given back as written, and a changed text rewrites the row.
    run([&](db::Executor& ex) {
        PersistOptions options{nullptr, false, false};
        options.writtenFactsText = &writtenFacts;
        repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", DirtyAccounts{}, "clean", 2, result, options);
    });
    EXPECT_EQ(writtenFacts, factsRow[0].snapshotJson);
    EXPECT_EQ(rows<ProjectionStateRecord>("WHERE scope = '@facts'")[0].snapshotJson, factsRow[0].snapshotJson);
    KernelLedger other = marchLedger();
    other.activity("d9", "A2", "deposit", day(2024, 3, 13), "1");
    const KernelResult changed = other.run();
    persist(changed, std::nullopt, &changed.keyframes(), true, true, 3);
    const auto rewritten = rows<ProjectionStateRecord>("WHERE scope = '@facts'");
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_NE(rewritten[0].snapshotJson, factsRow[0].snapshotJson);
    EXPECT_EQ(rewritten[0].version, 3);
    const auto reloaded = load();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(*reloaded->storedFactsText(), *rewritten[0].snapshotJson);
}

// The facts row is read after what serving needs and checked against the digest the cache text names:
// a row missing, damaged or written with another cache text leaves the projection without facts (the
// run then builds them from the ledger), never with other facts.
TEST_F(ProjectionRepositoryTest, AFactsRowThatIsNotTheOneWrittenGivesNoFacts) {
    KernelLedger ledger = marchLedger();
    const std::vector<QuoteRecord> quotes = storeQuotes(ledger);
    const KernelResult result = ledger.run();
    persist(result, std::nullopt, &result.keyframes());
    const std::string cacheText = *rows<ProjectionStateRecord>("WHERE scope = '@cache'")[0].snapshotJson;
    const std::string factsText = *rows<ProjectionStateRecord>("WHERE scope = '@facts'")[0].snapshotJson;
    KernelLedger other = marchLedger();
    other.activity("d9", "A2", "deposit", day(2024, 3, 13), "1");
    JsonWriter otherFacts;
    writeCanonicalFacts(otherFacts, other.run().facts(), kQuotesFromRows);
    std::string oneDigit = factsText;
    oneDigit.replace(oneDigit.find(R"("amount":"10000")"), 16, R"("amount":"10001")");

    struct Case {
        const char* name;
        std::optional<std::string> factsRow;  // none: the row deleted
        bool nullText = false;
    };
    for (const Case& c : {Case{"missing", std::nullopt}, Case{"null text", std::string(), true},
                          Case{"one digit changed", oneDigit}, Case{"truncated", factsText.substr(0, 200)},
                          Case{"another write's", otherFacts.text()}}) {
        SCOPED_TRACE(c.name);
        persist(result, std::nullopt, &result.keyframes());
        if (!c.factsRow && !c.nullText) {
            run([](db::Executor& ex) { ex.execute("DELETE FROM projection_state_records WHERE scope = '@facts'"); });
        } else {
            setStateText("@facts", c.nullText ? std::nullopt : c.factsRow);
        }
        for (int ahead = 0; ahead < 2; ++ahead) {
            auto cached = ahead ? repo.loadUnlessUnchanged(std::nullopt).result().cached : load();
            ASSERT_TRUE(cached);
            EXPECT_EQ(cached->storedFactsText(), nullptr);
            if (ahead) {
                // Served from the head, the lists then turn out unusable.
                auto [facts, maker] = cached->factsQuotedLater(std::this_thread::get_id(), nullptr);
                ASSERT_NE(facts, nullptr);
                EXPECT_TRUE(cached->factsListsFailed());
                EXPECT_EQ(cached->facts(quotes), nullptr);
            } else {
                EXPECT_EQ(cached->facts(quotes), nullptr);
            }
            // What serving reads is all there.
            expectSameProjection(hydrateCachedProjection(cached, result.facts()), result);
        }
    }
    // Put back, it loads again.
    persist(result, std::nullopt, &result.keyframes());
    auto cached = repo.loadUnlessUnchanged(std::nullopt).result().cached;
    ASSERT_TRUE(cached);
    auto [facts, maker] = cached->factsQuotedLater(std::this_thread::get_id(), nullptr);
    ASSERT_NE(facts, nullptr);
    EXPECT_FALSE(cached->factsListsFailed());
    const QuoteRows quoteRows(quotes);
    maker->make(&quoteRows);
    EXPECT_EQ(facts->activities.size(), result.facts().activities.size());
    EXPECT_EQ(encodeCanonicalFacts(*cached->facts(quotes)), encodeCanonicalFacts(result.facts()));
    EXPECT_EQ(rows<ProjectionStateRecord>("WHERE scope = '@cache'")[0].snapshotJson, cacheText);
}

// What is read after serving is read by a task of its own: a write of the cache row that comes
// between the two reads leaves the loaded projection unusable past serving, never mixed with the
// newer rows.
TEST_F(ProjectionRepositoryTest, AWriteBetweenTheTwoReadsOfALoadIsNotMixedIn) {
    KernelLedger ledger = marchLedger();
    const std::vector<QuoteRecord> quotes = storeQuotes(ledger);
    const KernelResult result = ledger.run();
    persist(result, std::nullopt, &result.keyframes());
    auto loaded = repo.loadUnlessUnchanged(std::nullopt, [&] {
        database->run([&](db::Executor& ex) {
            repo.persist(ex, result.facts().policy.asOf.dayKey(), "USD", std::nullopt, "clean", 2, result,
                         PersistOptions{&result.keyframes()});
        });
    });
    auto cached = loaded.result().cached;
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->version, 1);
    EXPECT_TRUE(cached->factsListsFailed());
    EXPECT_EQ(cached->facts(quotes), nullptr);
    EXPECT_EQ(cached->storedFactsText(), nullptr);
    EXPECT_TRUE(hydrateCachedProjection(cached, result.facts()).accountSnapshots().empty());

    // Without a write between them the same load is whole, from another thread too.
    auto again = repo.loadUnlessUnchanged(std::nullopt, [] {}).result().cached;
    ASSERT_TRUE(again);
    EXPECT_EQ(again->version, 2);
    EXPECT_FALSE(again->factsListsFailed());
    expectSameProjection(hydrateCachedProjection(again, *again->facts(quotes)), result);
}

TEST_F(ProjectionRepositoryTest, UnusableCacheIsAbsentAndStoredWordsFallBack) {
    EXPECT_FALSE(load());
    auto cacheRow = [&](std::optional<std::string> text) {
        run([&](db::Executor& ex) {
            ProjectionStateRecordsCompanion c;
            c.scope = std::string("@cache");
            c.snapshotJson = text;
            c.updatedAt = DateTime::utc(2024, 1, 1);
            ex.upsert(c);
        });
    };
    cacheRow("{}");
    EXPECT_FALSE(load());  // no valuation rows
    run([](db::Executor& ex) {
        auto c = DailyAccountValuationRecordsCompanion::insert(
            "A1_20240310", "A1", DateTime::local(2024, 3, 10), "USD", "USD", Decimal(1), Decimal(1), Decimal(0),
            Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0), Decimal(0),
            Decimal(0), Decimal(0), "shiny", "", Decimal(0), Decimal(0), "lost", DateTime::utc(2024, 1, 1),
            DateTime::utc(2024, 1, 1));
        ex.insert(c);
    });
    for (const char* bad : {"", "[1]", "{\"accountStates\":"}) {
        cacheRow(std::string(bad));
        EXPECT_FALSE(load()) << bad;
    }
    cacheRow(std::nullopt);
    EXPECT_FALSE(load());
    cacheRow(R"({"accountStates":[],"disposals":{},"issues":7,"asOfKey":"x","facts":{"policy":3}})");
    auto cached = load();
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->accountStates.empty());
    EXPECT_TRUE(cached->disposals.empty());
    EXPECT_EQ(cached->facts(std::vector<QuoteRecord>()), nullptr);
    const DailyValuation& v = cached->seriesByAccount.find("A1")->points[0];
    EXPECT_EQ(v.date, day(2024, 3, 10));
    EXPECT_EQ(v.valueStatus, ValueStatus::complete);
    EXPECT_EQ(v.basisStatus, BasisStatus::notApplicable);
    EXPECT_EQ(v.flow.source, FlowSource::noFlow);
    EXPECT_EQ(cached->scopeSeries.points.size(), 1u);
}

// The rows come in table order and are taken by day, then account: the first account of the first day
// leads the series and gives the sums their currency.
TEST_F(ProjectionRepositoryTest, ValuationRowsLoadByDayThenAccount) {
    struct Row {
        const char* account;
        int day;
        const char* base;
        int cash;
    };
    run([](db::Executor& ex) {
        ProjectionStateRecordsCompanion c;
        c.scope = std::string("@cache");
        c.snapshotJson = std::string(R"({"accountStates":[]})");
        c.updatedAt = DateTime::utc(2024, 1, 1);
        ex.upsert(c);
        for (const Row& r :
             {Row{"B", 11, "EUR", 4}, Row{"A", 11, "USD", 3}, Row{"B", 10, "CHF", 2}, Row{"A", 10, "GBP", 1}}) {
            const Decimal z(0);
            ex.insert(DailyAccountValuationRecordsCompanion::insert(
                std::string(r.account) + "_202403" + intText(r.day), r.account, DateTime::local(2024, 3, r.day),
                "USD", r.base, Decimal(1), Decimal(r.cash), z, Decimal(r.cash), z, z, z, Decimal(r.cash), z,
                Decimal(r.cash), z, z, z, z, "complete", "", z, z, "noFlow", DateTime::utc(2024, 1, 1),
                DateTime::utc(2024, 1, 1)));
        }
    });
    auto cached = load();
    ASSERT_TRUE(cached);
    std::vector<std::string> order;
    for (const auto& [id, series] : cached->seriesByAccount) order.push_back(id);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    for (const auto& [id, cash] : {std::pair<std::string, std::vector<int>>{"A", {1, 3}}, {"B", {2, 4}}}) {
        const auto& points = cached->seriesByAccount.find(id)->points;
        ASSERT_EQ(points.size(), 2u) << id;
        EXPECT_EQ(points[0].date, day(2024, 3, 10)) << id;
        EXPECT_EQ(points[1].date, day(2024, 3, 11)) << id;
        EXPECT_EQ(points[0].cashBalance, Decimal(cash[0])) << id;
        EXPECT_EQ(points[1].cashBalance, Decimal(cash[1])) << id;
    }
    EXPECT_EQ(cached->scopeSeries.currency, "GBP");
    ASSERT_EQ(cached->scopeSeries.points.size(), 2u);
    EXPECT_EQ(cached->scopeSeries.points[0].totalValueBase, Decimal(3));
    EXPECT_EQ(cached->scopeSeries.points[1].totalValueBase, Decimal(7));
}

// The seeds of stored keyframes, read straight from their text, one by one or chosen in one task, are
// the states the tree reader gives of the same rows; an older build's object payload still reads.
TEST_F(ProjectionRepositoryTest, SeedsReadFromTheirTextAreTheStatesTheTreeReaderGives) {
    const KernelResult before = marchLedger().run();
    persist(before, std::nullopt, &before.keyframes());
    const auto stored = rows<ProjectionKeyframeRecord>("ORDER BY account_id, date");
    ASSERT_GE(stored.size(), 3u);
    auto treeSeed = [](const ProjectionKeyframeRecord& row) {
        return encodeAccountState(decodeAccountState(row.accountId, decodeJson(row.payloadJson)));
    };
    std::vector<std::pair<std::string, LocalDate>> asked;
    for (const ProjectionKeyframeRecord& row : stored) {
        SCOPED_TRACE(row.accountId + " " + storedDay(row.date).dayKey());
        const auto s = seed(row.accountId, storedDay(row.date).addDays(1));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->date, storedDay(row.date));
        EXPECT_EQ(s->state.id(), row.accountId);
        EXPECT_EQ(encodeAccountState(s->state), treeSeed(row));
        asked.emplace_back(row.accountId, storedDay(row.date).addDays(1));
    }
    const auto chosen = repo.keyframeSeedsChosen([&](const ProjectionRepository::SeedDayOf&) { return asked; }).result();
    ASSERT_EQ(chosen.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        ASSERT_TRUE(chosen[i]);
        EXPECT_EQ(chosen[i]->date, storedDay(stored[i].date));
        EXPECT_EQ(encodeAccountState(chosen[i]->state), treeSeed(stored[i]));
    }

    // The object form of the same state, as builds before the keyframe form wrote it.
    const ProjectionKeyframeRecord& last = stored.back();
    const std::string objectForm = encodeAccountState(decodeAccountState(last.accountId, decodeJson(last.payloadJson)));
    run([&](db::Executor& ex) {
        ex.execute("UPDATE projection_keyframe_records SET payload_json = ? WHERE account_id = ? AND date = ?",
                   db::SqlArgs{objectForm, last.accountId, db::SqlValue(last.date.toUnixSeconds())});
    });
    const auto fromObject = seed(last.accountId, storedDay(last.date).addDays(1));
    ASSERT_TRUE(fromObject);
    EXPECT_EQ(encodeAccountState(fromObject->state), treeSeed(last));
}

// A partial write's valuations go in account by account, each in its own transaction: a failure at
// the second account keeps the first account's new rows and leaves the second's and the cache row as
// they were; what came before (the keyframes) stays written.
TEST_F(ProjectionRepositoryTest, APartialWritesValuationsCommitAccountByAccount) {
    const KernelResult before = marchLedger().run();
    persist(before, std::nullopt, &before.keyframes());
    const auto a2 = rows<DailyAccountValuationRecord>("WHERE account_id = 'A2' ORDER BY date");
    const auto cache = rows<ProjectionStateRecord>("WHERE scope = '@cache'");
    ASSERT_FALSE(a2.empty());
    ASSERT_FALSE(rows<DailyAccountValuationRecord>("WHERE account_id = 'A1'").empty());
    ASSERT_EQ(cache.size(), 1u);
    run([](db::Executor& ex) {
        ex.execute("DELETE FROM projection_keyframe_records");
        ex.execute(
            "CREATE TEMP TRIGGER refuse_a2 BEFORE INSERT ON daily_account_valuation_records "
            "WHEN NEW.account_id = 'A2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });

    clock.advanceDays(1);
    DirtyAccounts dirty;
    dirty.put("A1", day(2024, 3, 5));
    dirty.put("A2", day(2024, 3, 5));
    auto writtenNow = [&](const char* account) {
        for (const DailyAccountValuationRecord& r :
             rows<DailyAccountValuationRecord>((std::string("WHERE account_id = '") + account + "' ORDER BY date").c_str())) {
            SCOPED_TRACE(r.id);
            EXPECT_EQ(r.updatedAt.toUtc() == clock.nowUtc(), !(storedDay(r.date) < day(2024, 3, 5)));
        }
    };
    EXPECT_THROW(persist(before, dirty, &before.keyframes(), true, true, 2), std::exception);
    writtenNow("A1");
    EXPECT_EQ(texts(rows<DailyAccountValuationRecord>("WHERE account_id = 'A2' ORDER BY date")), texts(a2));
    EXPECT_EQ(texts(rows<ProjectionStateRecord>("WHERE scope = '@cache'")), texts(cache));
    EXPECT_FALSE(rows<ProjectionKeyframeRecord>("WHERE account_id = 'A1'").empty());

    // Let through, the same write replaces both accounts' rows from the day.
    run([](db::Executor& ex) { ex.execute("DROP TRIGGER refuse_a2"); });
    persist(before, dirty, &before.keyframes(), true, true, 2);
    writtenNow("A1");
    writtenNow("A2");
}

// A full write makes its texts once its rows are written: one whose snapshot rows are refused leaves
// the cache row and every text it names as they were, and the stored projection still loads.
TEST_F(ProjectionRepositoryTest, AFullWriteWhoseSnapshotRowsAreRefusedLeavesTheCacheRowAndItsTexts) {
    const KernelResult before = marchLedger().run();
    persist(before, std::nullopt, &before.keyframes());
    const auto states = texts(rows<ProjectionStateRecord>("ORDER BY scope"));
    const auto snapshots = texts(rows<ProjectionSnapshotRecord>("ORDER BY account_id"));
    ASSERT_FALSE(snapshots.empty());
    KernelLedger changed = marchLedger();
    changed.activity("d3", "A2", "deposit", day(2024, 3, 6), "250");
    const KernelResult after = changed.run();
    run([](db::Executor& ex) {
        ex.execute(
            "CREATE TEMP TRIGGER refuse_snapshots BEFORE INSERT ON projection_snapshot_records "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    });

    clock.advanceDays(1);
    EXPECT_THROW(persist(after, std::nullopt, &after.keyframes(), true, true, 2), std::exception);
    EXPECT_EQ(texts(rows<ProjectionStateRecord>("ORDER BY scope")), states);
    EXPECT_EQ(texts(rows<ProjectionSnapshotRecord>("ORDER BY account_id")), snapshots);
    const auto kept = load();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->version, 1);

    // Let through, the same write replaces them all and loads as the new result.
    run([](db::Executor& ex) { ex.execute("DROP TRIGGER refuse_snapshots"); });
    persist(after, std::nullopt, &after.keyframes(), true, true, 2);
    EXPECT_NE(texts(rows<ProjectionStateRecord>("ORDER BY scope")), states);
    const auto loaded = load();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->version, 2);
    const ValuationSeries* a2 = loaded->seriesByAccount.find("A2");
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(storedSeriesText(*a2), storedSeriesText(*after.accountSeries().find("A2")));
}

TEST_F(ProjectionRepositoryTest, KeyframeSeedIsStrictlyBeforeTheDay) {
    run([](db::Executor& ex) {
        for (const auto& [d, payload] : {std::pair{day(2024, 2, 1), R"({"currency":"USD","netContribution":"1"})"},
                                         std::pair{day(2024, 3, 1), R"({"currency":"USD","netContribution":"2"})"},
                                         std::pair{day(2024, 3, 5), "not json"}}) {
            ProjectionKeyframeRecordsCompanion c;
            c.accountId = std::string("A1");
            c.date = localMidnight(d);
            c.payloadJson = std::string(payload);
            c.createdAt = DateTime::utc(2024, 1, 1);
            ex.insert(c);
        }
    });
    auto s = seed("A1", day(2024, 3, 1));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->date, day(2024, 2, 1));
    EXPECT_EQ(s->state.netContribution, Decimal(1));
    EXPECT_EQ(seed("A1", day(2024, 3, 2))->state.netContribution, Decimal(2));
    EXPECT_FALSE(seed("A1", day(2024, 3, 6)));  // the latest payload is not JSON
    EXPECT_FALSE(seed("A1", day(2024, 2, 1)));
    EXPECT_FALSE(seed("A2", day(2025, 1, 1)));

    // Chosen from the days read in rounds: each day is that of the seed a single read gives, the chosen
    // ones decode as single reads do, and a day whose state cannot be read decodes as none.
    std::vector<std::pair<std::string, std::optional<LocalDate>>> days;
    const auto chosen =
        repo.keyframeSeedsChosen([&](const ProjectionRepository::SeedDayOf& dayOf) {
                for (const auto& [id, before] : {std::pair{"A1", day(2024, 3, 6)}, std::pair{"A1", day(2024, 3, 2)},
                                                 std::pair{"A1", day(2024, 3, 2)}, std::pair{"A2", day(2025, 1, 1)},
                                                 std::pair{"A1", day(2024, 2, 1)}}) {
                    days.emplace_back(id, dayOf(id, before));
                }
                return std::vector<std::pair<std::string, LocalDate>>{
                    {"A1", day(2024, 3, 2)}, {"A1", day(2024, 3, 6)}, {"A2", day(2025, 1, 1)}, {"A1", day(2024, 3, 1)}};
            })
            .result();
    ASSERT_EQ(days.size(), 5u);
    EXPECT_EQ(days[0].second, day(2024, 3, 5));
    EXPECT_EQ(days[1].second, day(2024, 3, 1));
    EXPECT_EQ(days[2].second, day(2024, 3, 1));
    EXPECT_FALSE(days[3].second);
    EXPECT_FALSE(days[4].second);
    ASSERT_EQ(chosen.size(), 4u);
    ASSERT_TRUE(chosen[0]);
    EXPECT_EQ(chosen[0]->date, day(2024, 3, 1));
    EXPECT_EQ(chosen[0]->state.netContribution, Decimal(2));
    EXPECT_FALSE(chosen[1]);  // its day was read, its state is not JSON
    EXPECT_FALSE(chosen[2]);
    ASSERT_TRUE(chosen[3]);
    EXPECT_EQ(encodeAccountState(chosen[3]->state), encodeAccountState(seed("A1", day(2024, 3, 1))->state));
}

TEST(SnapshotCompaction, KeepsChangesAndTheLastDay) {
    auto snapshot = [](int dayOfMonth, const char* cash, const char* bookCostBase = "0") {
        DailyAccountSnapshot s;
        s.date = day(2024, 3, dayOfMonth);
        auto amounts = std::make_shared<DailyAccountSnapshot::AmountMap>();
        amounts->put("USD", Decimal(cash));
        s.cash = amounts;
        PositionSnapshotMap positions;
        positions.setSlot(0, std::make_shared<PositionSnapshot>(PositionSnapshot{
                                 "X", "USD", Decimal(1), Decimal(1), Decimal(1), Decimal(bookCostBase), true}));
        s.positions = std::make_shared<const PositionSnapshotMap>(positions);
        return s;
    };
    auto kept = [](const std::vector<DailyAccountSnapshot>& list) {
        std::vector<int> out;
        for (const DailyAccountSnapshot* s : compactSnapshots(list)) out.push_back(s->date.day());
        return out;
    };
    EXPECT_EQ(kept({}), std::vector<int>{});
    EXPECT_EQ(kept({snapshot(1, "1")}), std::vector<int>({1}));
    EXPECT_EQ(kept({snapshot(1, "1"), snapshot(2, "1"), snapshot(3, "1")}), std::vector<int>({1, 3}));
    EXPECT_EQ(kept({snapshot(1, "1"), snapshot(2, "1"), snapshot(3, "2"), snapshot(4, "2"), snapshot(5, "2")}),
              std::vector<int>({1, 3, 5}));
    // The base book cost takes no part in the signature.
    EXPECT_EQ(kept({snapshot(1, "1", "5"), snapshot(2, "1", "6"), snapshot(3, "1", "7")}), std::vector<int>({1, 3}));
    // The same positions in other slots (as a decoded day has them) are the same book.
    DailyAccountSnapshot moved = snapshot(2, "1");
    PositionSnapshotMap swapped;
    swapped.setSlot(0, std::make_shared<PositionSnapshot>(
                           PositionSnapshot{"W", "USD", Decimal(2), Decimal(2), Decimal(2), Decimal(0), true}));
    swapped.setSlot(3, moved.positions->slot(0));
    moved.positions = std::make_shared<const PositionSnapshotMap>(swapped);
    DailyAccountSnapshot withW = snapshot(1, "1");
    PositionSnapshotMap both = *withW.positions;
    both.setSlot(1, swapped.slot(0));
    withW.positions = std::make_shared<const PositionSnapshotMap>(both);
    DailyAccountSnapshot last = moved;
    last.date = day(2024, 3, 3);
    EXPECT_EQ(kept({withW, moved, last}), std::vector<int>({1, 3}));
    moved.positions = std::make_shared<const PositionSnapshotMap>();
    EXPECT_EQ(kept({withW, moved, last}), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(snapshotSignature(snapshot(1, "1.50")), "USD=1.5||X:1:1:1|0|0|0|0|0|0|0|0");
    EXPECT_EQ(compactDayKey(day(2024, 3, 5)), "20240305");
}

TEST(ScopeSeries, SumsEqualDaysWithStatusesAndFlows) {
    auto point = [](const char* account, int d, const char* value, ValueStatus vs, BasisStatus bs, FlowSource fs) {
        DailyValuation v;
        v.scopeId = account;
        v.date = day(2024, 3, d);
        v.totalValueBase = Decimal(value);
        v.valueStatus = vs;
        v.basisStatus = bs;
        v.flow.source = fs;
        v.flow.inflow = Decimal(value);
        return v;
    };
    InsertionOrderedMap<ValuationSeries> series;
    series.put("A",
               ValuationSeries{
                   "A",
                   "EUR",
                   {point("A", 1, "1", ValueStatus::complete, BasisStatus::complete, FlowSource::noFlow),
                    point("A", 2, "2", ValueStatus::partialUnpriced, BasisStatus::complete, FlowSource::cashAmount)},
                   {}});
    series.put("B", ValuationSeries{
                        "B",
                        "USD",
                        {point("B", 2, "3", ValueStatus::complete, BasisStatus::unknown, FlowSource::securityAtMarket),
                         point("B", 3, "4", ValueStatus::unavailable, BasisStatus::notApplicable, FlowSource::unknown)},
                        {}});
    const ValuationSeries scope = aggregateProjectionSeries(series, "USD");
    ASSERT_EQ(scope.points.size(), 3u);
    EXPECT_EQ(scope.points[0].totalValueBase, Decimal(1));
    const DailyValuation& both = scope.points[1];
    EXPECT_EQ(both.totalValueBase, Decimal(5));
    EXPECT_EQ(both.totalValue, Decimal(5));
    EXPECT_EQ(both.fxRateToBase, Decimal(1));
    EXPECT_EQ(both.accountCurrency, "USD");
    EXPECT_EQ(both.scopeId, "@scope");
    EXPECT_EQ(both.valueStatus, ValueStatus::partialUnpriced);
    EXPECT_EQ(both.basisStatus, BasisStatus::partialUnknown);
    EXPECT_EQ(both.flow.source, FlowSource::mixedExact);
    EXPECT_EQ(both.flow.inflowBase(), Decimal(5));
    EXPECT_EQ(scope.points[2].valueStatus, ValueStatus::unavailable);
    EXPECT_EQ(scope.points[2].basisStatus, BasisStatus::notApplicable);
}

}  // namespace
}  // namespace qv
