/*
 * Checks that facts patched from a cached copy equal facts normalised from all the rows, and that
 * the parts left alone are still the cached objects themselves. The database fixtures seed a small
 * ledger, clear the markers the seeding left and take the cached facts; most cases then change
 * rows, read rows and markers back together, patch, and compare with a full rebuild as text. Two
 * derived fixtures enlarge the activities and the quotes so that block and run sharing can be seen
 * by element address. The cached facts must be taken while no marker is pending, since a patch
 * takes over whatever the markers do not name. A further test builds a quote list of two runs by
 * hand, without a database.
 */
#include "portfolio/data/facts_patch_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/database/app_database.h"
#include "core/text/number_text.h"
#include "kernel/normalize.h"
#include "kernel/surfaces.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_request_builder.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/domain/projection/projection_marker.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::await;

// The facts as text with the maps in id order and the diagnostics sorted: the patch may place a
// replaced entry elsewhere than a fresh build, which nothing but the encoder reads.
// The accounts of the unsupported accounting settings the diagnostics begin with.
std::vector<std::string> leadingAccountingIssues(const CanonicalFacts& facts) {
    // Stops at the first diagnostic of another code, so a setting listed further down is not
    // counted and the comparison fails if the patch puts one too late. Account order is kept as
    // found.
    std::vector<std::string> ids;
    for (const KernelDiagnostic& d : facts.diagnostics) {
        if (d.code != DiagnosticCode::unsupportedAccounting) break;
        ids.push_back(d.accountId.value_or(""));
    }
    return ids;
}

// Turns facts into one string, so that a single comparison covers all that the encoder writes.
// Only the order of accounts, assets and diagnostics is evened out; activities, quotes and rates
// are left as they stand, so a wrong order among them still shows as a difference.
std::string canonicalText(const CanonicalFacts& facts) {
    CanonicalFacts f = facts;
    auto sortedMap = [](const auto& map) {
        auto keys = map.keys();
        std::sort(keys.begin(), keys.end());
        // The parameter is a const reference, so its type is stripped before a new map can be made
        // of it. The map keeps insertion order, hence putting the keys in sorted order is what
        // sorts it.
        std::remove_cvref_t<decltype(map)> out;
        for (const auto& k : keys) out.put(k, *map.find(k));
        return out;
    };
    f.accounts = sortedMap(facts.accounts);
    f.assets = sortedMap(facts.assets);
    // Only the message is compared; diagnostics with the same message keep their order, so a swap
    // between two of them would still show.
    std::stable_sort(f.diagnostics.begin(), f.diagnostics.end(),
                     [](const KernelDiagnostic& a, const KernelDiagnostic& b) { return a.message < b.message; });
    return encodeCanonicalFacts(f);
}

// One reading of the database. The scopes are copied from the markers in the same order, but a
// test may replace them by hand: patch() looks at the scopes only, patchOnto() at the markers
// only.
struct Rows {
    std::vector<AccountRecord> accounts;
    std::vector<ActivityRecord> activities;
    std::vector<AssetRecord> assets;
    std::vector<QuoteRecord> quotes;
    std::vector<std::string> scopes;
    std::vector<ProjectionMarker> markers;
};

// Holds a seeded database and the fixed times and zone that both the patch and the rebuild use, so
// that a difference between the two can only come from the patching.
class FactsPatchTest : public ::testing::Test {
protected:
    // Declared before the times because members are initialised in this order and `now` is a local
    // time, which needs the zone in place.
    testing::ScopedTimeZone zone{"America/New_York"};
    // Declared before the database pointer, so it is destroyed after it: the pointer is let go
    // before the directory.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database;
    const DateTime created = DateTime::utc(2024, 1, 1);
    const DateTime now = DateTime::local(2024, 3, 20, 12);
    const std::string tz = "America/New_York";
    // 12:00 UTC is 08:00 in New York on this date, so the clock and `now` fall on the same local
    // day.
    testing::FakeClock clock{DateTime::utc(2024, 3, 20, 12)};

    // Waits for the work to finish, so a read() that follows sees its changes.
    void write(const std::function<void(db::Executor&)>& fn) { await(database->run(fn)); }

    // Builds a row for a day of March 2024, written at 20:00 UTC of that day. A null asset,
    // quantity or price leaves that column unset, as the deposits need.
    static ActivityRecordsCompanion activity(const char* id, const char* account, const char* type, int day,
                                             const char* amount, const char* currency, const char* asset = nullptr,
                                             const char* quantity = nullptr, const char* price = nullptr) {
        auto c = ActivityRecordsCompanion::insert(id, account, type, DateTime::local(2024, 3, day), currency,
                                                  DateTime::utc(2024, 3, day, 20), DateTime::utc(2024, 3, day, 20));
        c.amount = Decimal(amount);
        if (asset) c.assetId = std::string(asset);
        if (quantity) c.quantity = Decimal(quantity);
        if (price) c.unitPrice = Decimal(price);
        return c;
    }
    // The id is the asset and the day, such as X-3 for the third of March; the cases below find
    // the rows to change by it.
    void quote(db::Executor& ex, const char* asset, int day, const char* close, const char* currency) {
        ex.insert(QuoteRecordsCompanion::insert(std::string(asset) + "-" + intText(day), asset,
                                                DateTime::local(2024, 3, day), Decimal(close), currency, created));
    }

    void SetUp() override { seed(); }

    // A fresh copy of the seeded database (creating the schema is the slow part).
    void seed() {
        // Counts on over all seedings, because a test may seed many times in one directory and
        // copy_file fails when its target exists.
        static int n = 0;
        database.reset();
        // Only the first seeding in a directory writes the ledger; the later ones copy that file,
        // so each begins with identical rows and the cached facts taken once fit them all.
        if (!std::filesystem::exists(dir.file("seeded.sqlite"))) {
            database = db::testing::openDatabase(dir.file("seeded.sqlite"));
            writeLedger();
            // Let go before the copy below, so that the fixture does not hold the file open while
            // it is copied.
            database.reset();
        }
        const std::string copy = dir.file("patch" + intText(++n) + ".sqlite");
        std::filesystem::copy_file(dir.file("seeded.sqlite"), copy);
        database = db::testing::openDatabase(copy);
    }

    // Two accounts in different currencies each hold an asset of their own, so marking one leaves
    // something of the other to take over. The two faulty rows give diagnostics that a patch must
    // keep, or drop, with their account or asset.
    void writeLedger() {
        write([&](db::Executor& ex) {
            ex.insert(AccountRecordsCompanion::insert("A1", "A1", "securities", "USD", created, created));
            ex.insert(AccountRecordsCompanion::insert("A2", "A2", "securities", "EUR", created, created));
            ex.insert(AssetRecordsCompanion::insert("X", "XXX", "X", "USD", created, created));
            ex.insert(AssetRecordsCompanion::insert("Y", "YYY", "Y", "EUR", created, created));
            // Changes to this asset's quotes are expected to leave an "fx:" marker, which makes
            // the patch derive the rates again besides merging the quotes.
            auto fx = AssetRecordsCompanion::insert("fx-eur", "EUR/USD", "EUR/USD", "USD", created, created);
            fx.instrumentType = std::string("fx");
            ex.insert(fx);
            ex.insert(activity("d1", "A1", "deposit", 1, "10000", "USD"));
            ex.insert(activity("b1", "A1", "buy", 4, "1000", "USD", "X", "10", "100"));
            ex.insert(activity("d2", "A2", "deposit", 2, "5000", "EUR"));
            ex.insert(activity("y1", "A2", "buy", 5, "300", "EUR", "Y", "3", "100"));
            ex.insert(activity("bad", "A2", "frobnicate", 6, "1", "EUR"));  // a diagnostic naming A2
            for (int d = 1; d <= 8; ++d) {
                quote(ex, "X", d, d == 3 ? "0" : "101.5", "USD");  // day 3: a diagnostic naming X
                quote(ex, "Y", d, "99", "EUR");
                quote(ex, "fx-eur", d, "1.08", "USD");
            }
            // The inserts leave markers too. They are cleared so that a test meets only those of
            // its own change.
            ex.execute("DELETE FROM projection_state_records");
        });
    }

    // Reads rows and markers in one run, so they describe the same state. Rows marked as deleted
    // are left out, which is how a deleted account or activity comes to be missing from the
    // patch's input.
    Rows read() {
        return database
            ->run([this](db::Executor& ex) {
                Rows r;
                r.accounts = ex.selectRows<AccountRecord>("WHERE deleted_at IS NULL ORDER BY created_at, id");
                r.activities = ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL ORDER BY id");
                r.assets = ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL ORDER BY id");
                r.quotes = ex.selectRows<QuoteRecord>("WHERE deleted_at IS NULL ORDER BY id");
                r.markers = ProjectionRepository(*database, clock).pendingMarkers(ex);
                // Sorted so that the scopes can be compared with a literal list.
                std::sort(r.markers.begin(), r.markers.end(),
                          [](const ProjectionMarker& a, const ProjectionMarker& b) { return a.scope < b.scope; });
                for (const ProjectionMarker& m : r.markers) r.scopes.push_back(m.scope);
                return r;
            })
            .result();
    }
    // The reference result: every row normalised, with the same time, zone and base currency that
    // the patch is given.
    CanonicalFacts fresh(const Rows& r, const std::string& base = "USD") {
        return normalizeKernelFacts(
            buildKernelRequest(r.accounts, r.activities, now, r.assets, base, r.quotes, tz).input);
    }
    // Names each account once per asset, in the order of the activity ids. The seeded ledger gives
    // X to A1 and Y to A2; with y2 added for A1, Y has A2 then A1. The patch uses this to find the
    // accounts to refresh when an asset's row changed.
    static AssetHolders holdersOf(const Rows& r) {
        AssetHolders h;
        for (const ActivityRecord& a : r.activities) {
            if (!a.assetId || a.assetId->empty()) continue;
            auto* list = h.find(*a.assetId);
            if (!list) list = &h.put(*a.assetId, {});
            if (std::find(list->begin(), list->end(), a.accountId) == list->end()) list->push_back(a.accountId);
        }
        return h;
    }
    // Goes through the overload that takes scopes, which knows no day of change: a marked asset's
    // quotes are then all normalised again. The optional base lets a test ask for another currency
    // than the cached one.
    std::optional<CanonicalFacts> patch(const Rows& r, const CanonicalFacts& cached, const std::string& base = "USD") {
        return patchCachedFacts(r.accounts, r.activities, r.assets, cached, holdersOf(r), r.scopes,
                                mapKernelPolicy(now, base, tz), r.quotes);
    }
};

// The cached facts are made once, and every case then changes its own new copy of the same ledger,
// so the cases do not build on one another.
TEST_F(FactsPatchTest, PatchedFactsEqualFreshFactsAfterEachKindOfChange) {
    struct Case {
        const char* name;
        std::function<void(db::Executor&)> change;
        std::vector<std::string> scopes;  // the markers the change leaves
        // The cached activity list is taken over: nothing changed, or the refreshed accounts'
        // activities came out as they were.
        bool activitiesShared;
    };
    // This ledger is far below 1024 activities, so it is a single block: one activity added,
    // edited or removed makes the whole list a copy, and the flag is false.
    const std::vector<Case> cases = {
        {"activity added",
         [](db::Executor& ex) { ex.insert(activity("y2", "A1", "buy", 7, "200", "USD", "Y", "2", "100")); },
         {"A1"},
         false},
        {"activity edited",
         [](db::Executor& ex) {
             // Quantity and amount change together, 4 at 100 being 400, so the row stays
             // consistent.
             ActivityRecordsCompanion c;
             c.quantity = Decimal("4");
             c.amount = Decimal("400");
             ex.update(c, "id = ?", {db::SqlValue(std::string("y1"))});
         },
         {"A2"},
         false},
        {"activity deleted",
         [](db::Executor& ex) {
             ActivityRecordsCompanion c;
             c.deletedAt = DateTime::utc(2024, 3, 20);
             ex.update(c, "id = ?", {db::SqlValue(std::string("b1"))});
         },
         {"A1"},
         false},
        {"quote changed",
         [](db::Executor& ex) {
             // Day 3 had the zero close, so the cached diagnostic naming X must disappear. As X
             // has a diagnostic, the patch normalises all its quotes, not just those from the
             // changed day on.
             QuoteRecordsCompanion c;
             c.close = Decimal("120.25");
             ex.update(c, "id = ?", {db::SqlValue(std::string("X-3"))});
         },
         {"q:X"},
         true},
        {"fx quote added", [this](db::Executor& ex) { quote(ex, "fx-eur", 9, "1.1", "USD"); }, {"fx:fx-eur"}, true},
        // The marked asset's quotes go back between the unmarked assets' in the list.
        {"quote of an asset between others added",
         [this](db::Executor& ex) { quote(ex, "Y", 9, "98.5", "EUR"); },
         {"q:Y"},
         true},
        {"asset row changed",
         [](db::Executor& ex) {
             // An "a:" marker refreshes the accounts holding the asset as well, here A2. Its
             // activities come out equal to the cached ones, so the list is still shared.
             AssetRecordsCompanion c;
             c.contractMultiplier = Decimal("10");
             ex.update(c, "id = ?", {db::SqlValue(std::string("Y"))});
         },
         {"a:Y"},
         true},
        {"account deleted",
         [](db::Executor& ex) {
             // The activities go with the account, and the one marker must cover both: the patch
             // drops the account, and with no fresh activities for A2 its cached ones are simply
             // not merged.
             ex.execute("UPDATE activity_records SET deleted_at = updated_at WHERE account_id = 'A2'");
             AccountRecordsCompanion c;
             c.deletedAt = DateTime::utc(2024, 3, 20);
             ex.update(c, "id = ?", {db::SqlValue(std::string("A2"))});
         },
         {"A2"},
         false},
        // Its diagnostic leads the list, before those of the cached activities and quotes.
        {"account given an unsupported accounting setting",
         [](db::Executor& ex) {
             // Only the account's row changes, so A2 is normalised again but its activities come
             // out as they were.
             AccountRecordsCompanion c;
             c.metaJson = std::string(R"({"accounting":{"poolingScope":"household"}})");
             ex.update(c, "id = ?", {db::SqlValue(std::string("A2"))});
         },
         {"A2"},
         true},
        {"account added",
         [this](db::Executor& ex) {
             // The patch gives up on an account it does not know unless a marker names it; the one
             // for A3 covers the account and its deposit.
             ex.insert(AccountRecordsCompanion::insert("A3", "A3", "securities", "USD", now, now));
             ex.insert(activity("d3", "A3", "deposit", 8, "50", "USD"));
         },
         {"A3"},
         false},
    };
    const Rows before = read();
    ASSERT_TRUE(before.scopes.empty());
    const CanonicalFacts cached = fresh(before);
    // Without a diagnostic to begin with, the comparisons below would say nothing about how the
    // patch carries them over.
    ASSERT_FALSE(cached.diagnostics.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        write(c.change);
        const Rows after = read();
        // Checks the markers the database left before relying on them: a missing one would leave
        // stale facts in the patch.
        EXPECT_EQ(after.scopes, c.scopes);
        // Takes the markers with their days, so quotes may be normalised from a day on, unlike in
        // patch().
        auto patched = patchCachedFacts(after.accounts, after.activities, after.assets, cached, holdersOf(after),
                                        after.markers, mapKernelPolicy(now, "USD", tz), after.quotes);
        ASSERT_TRUE(patched.has_value());
        EXPECT_EQ(canonicalText(*patched), canonicalText(fresh(after)));
        // The text above sorts the diagnostics; the list still begins, as a fresh one does, with the
        // accounts' unsupported accounting settings.
        EXPECT_EQ(leadingAccountingIssues(*patched), leadingAccountingIssues(fresh(after)));
        EXPECT_EQ(patched->activities.sharesWith(cached.activities), c.activitiesShared);
        EXPECT_EQ(patched->accounts.size(), after.accounts.size());
    }
}

// A ledger of a few thousand activities: the patch shares blocks of a thousand or so with the cached
// list and copies the others.
class LargeFactsPatchTest : public FactsPatchTest {
protected:
    // More than two full blocks: places 0 to 1023, 1024 to 2047, and a shorter last block.
    static constexpr int kActivities = 2200;
    void SetUp() override {
        FactsPatchTest::SetUp();
        addMany();
        const Rows r = read();
        ASSERT_TRUE(r.scopes.empty());
        cached = fresh(r);
        // Fails early if the list no longer reaches into a third block, since the cases count on
        // one.
        ASSERT_GT(cached.activities.size(), 2048u);
    }
    // A fresh copy of the seeded ledger with the many activities, no marker pending.
    void addMany() {
        write([](db::Executor& ex) {
            std::vector<ActivityRecordsCompanion> rows;
            // Accounts alternate, so each block mixes refreshed and cached activities and the
            // merge has to interleave them. There are 200 to a day: number 2199 is k2199 of A2 on
            // day 11. The zero padding makes text order the same as number order.
            for (int i = 0; i < kActivities; ++i) {
                char id[16];
                std::snprintf(id, sizeof id, "k%04d", i);
                rows.push_back(activity(id, i % 2 ? "A2" : "A1", "deposit", 1 + i / 200, "1", i % 2 ? "EUR" : "USD"));
            }
            ex.insertAll(rows);
            ex.execute("DELETE FROM projection_state_records");
        });
    }
    // Leaves `cached` alone: the rows written are the same each time, so the facts taken in SetUp
    // still describe them.
    void reset() {
        seed();
        addMany();
    }
    // The place is one in the cached list, not in the database, which lets a case aim at a block
    // border.
    std::string idAt(std::size_t i) const { return cached.activities[i].id; }
    void setAmount(const std::string& id, const char* amount) {
        write([&](db::Executor& ex) {
            ActivityRecordsCompanion c;
            c.amount = Decimal(amount);
            // An id that matches no row would leave nothing changed, and the case would pass
            // without testing anything.
            ASSERT_EQ(ex.update(c, "id = ?", {db::SqlValue(id)}), 1);
        });
    }
    void remove(const std::string& id) {
        write([&](db::Executor& ex) {
            ActivityRecordsCompanion c;
            c.deletedAt = DateTime::utc(2024, 3, 20);
            ASSERT_EQ(ex.update(c, "id = ?", {db::SqlValue(id)}), 1);
        });
    }
    // Takes the facts to start from, so that a patched result can be patched once more.
    std::optional<CanonicalFacts> patchOnto(const CanonicalFacts& from, const Rows& r) {
        return patchCachedFacts(r.accounts, r.activities, r.assets, from, holdersOf(r), r.markers,
                                mapKernelPolicy(now, "USD", tz), r.quotes);
    }
    CanonicalFacts cached;
};

TEST_F(LargeFactsPatchTest, PatchedActivitiesEqualRebuiltOnesAndShareTheBlocksLeftAlone) {
    const std::size_t last = cached.activities.size() - 1;
    // A deep copy, to prove later that patching did not write into the lists it shares.
    const std::vector<CanonicalActivity> before = cached.activities.toVector();
    struct Case {
        std::string name;
        std::function<void()> change;
        std::optional<std::size_t> editedAt;  // an edit in place: only its block is copied
    };
    std::vector<Case> cases;
    // The first place, both sides of the first block border, and the end of the short last block.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, last}) {
        const std::string id = idAt(at);
        cases.push_back({"edited at " + intText(at), [this, id] { setAmount(id, "2"); }, at});
    }
    // A deletion moves every later activity down by one number. At 0 no block can be kept; at 1024
    // the first one still can.
    for (const std::size_t at : {std::size_t{0}, std::size_t{1024}}) {
        const std::string id = idAt(at);
        cases.push_back({"deleted at " + intText(at), [this, id] { remove(id); }, std::nullopt});
    }
    // The id a0000 sorts before the k ids and n0000 after them. Day 1 falls among the earliest
    // activities, so the later ones move up; day 19 is past day 11, so the new one goes at the end
    // and lengthens the last block.
    for (const int day : {1, 19}) {
        cases.push_back({"added on day " + intText(day),
                         [this, day] {
                             write([day](db::Executor& ex) {
                                 ex.insert(activity(day == 1 ? "a0000" : "n0000", "A2", "deposit", day, "3", "EUR"));
                             });
                         },
                         std::nullopt});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.change();
        const Rows after = read();
        ASSERT_FALSE(after.markers.empty());
        const auto patched = patchOnto(cached, after);
        ASSERT_TRUE(patched.has_value());
        const CanonicalFacts rebuilt = fresh(after);
        // Compares the activities in order and with their numbers, and stops the test here if they
        // differ, as the loop below pairs them by index.
        ASSERT_EQ(patched->activities.toVector(), rebuilt.activities.toVector());
        EXPECT_EQ(canonicalText(*patched), canonicalText(rebuilt));
        EXPECT_EQ(cached.activities.toVector(), before);
        if (c.editedAt) {
            // Integer division gives the block: 1023 is in block 0 and 1024 in block 1.
            const std::size_t block = *c.editedAt / 1024;
            for (std::size_t i = 0; i < patched->activities.size(); ++i) {
                // Equal values would not do: a shared activity is the very same object, so the
                // addresses are compared.
                const bool shared = &patched->activities[i] == &cached.activities[i];
                ASSERT_EQ(shared, i / 1024 != block) << i;
            }
        }

        // Patched again, at another place: the lists patched before stay as they were.
        const std::vector<CanonicalActivity> first = patched->activities.toVector();
        // Picks a place in another block than the edit: 2100 after an edit at 0, 1023 or 1024, and
        // 500 after one at the end. The deleted places are 0 and 1024, so the activity at 500
        // still exists.
        const std::string other = idAt(c.editedAt && *c.editedAt < 1500 ? 2100 : 500);
        // The first change's markers are still pending, so the second patch refreshes that account
        // again on top of the new edit.
        setAmount(other, "5");
        const Rows again = read();
        const auto twice = patchOnto(*patched, again);
        ASSERT_TRUE(twice.has_value());
        EXPECT_EQ(twice->activities.toVector(), fresh(again).activities.toVector());
        EXPECT_EQ(patched->activities.toVector(), first);
        EXPECT_EQ(cached.activities.toVector(), before);
    }
}

TEST_F(LargeFactsPatchTest, ARefreshedAccountThatComesOutAsItWasKeepsTheCachedList) {
    // Marked, its rows unchanged: the normalised activities are the cached ones.
    Rows r = read();
    // Set by hand, as the database has no marker. The refreshed account's activities are
    // normalised without the other's, so the merge compares them under their place in the whole
    // list, not under their own number.
    r.scopes = {"A1"};
    const auto patched = patch(r, cached);
    ASSERT_TRUE(patched.has_value());
    EXPECT_TRUE(patched->activities.sharesWith(cached.activities));
    EXPECT_EQ(canonicalText(*patched), canonicalText(fresh(r)));
}

// Every lookup of a quote surface over `list` gives what one over a plain copy of it gives.
void expectSurfaceAlike(const ImmutableList<QuoteObservation>& list, const std::vector<std::string>& assets) {
    // The list under test may consist of several runs; the reference is made from the same quotes
    // in one plain vector.
    const QuoteSurface over = QuoteSurface::fromObservations(list);
    const QuoteSurface plain = QuoteSurface::fromObservations(ImmutableList<QuoteObservation>(list.toVector()));
    ASSERT_EQ(over.size(), plain.size());
    for (const std::string& id : assets) {
        SCOPED_TRACE(id);
        const auto [begin, end] = over.observationsOf(id);
        const auto [plainBegin, plainEnd] = plain.observationsOf(id);
        ASSERT_EQ(end - begin, plainEnd - plainBegin);
        // A null start means the asset has no quotes, and the lengths were found equal just
        // before.
        if (begin == nullptr) continue;
        // The days lie in an array of their own that must run parallel to the quotes.
        const std::int32_t* days = over.daysOf(begin);
        for (std::ptrdiff_t i = 0; i < end - begin; ++i) {
            ASSERT_EQ(begin[i].day, plainBegin[i].day);
            ASSERT_EQ(begin[i].close, plainBegin[i].close);
            ASSERT_EQ(days[i], begin[i].day.epochDay());
        }
        // Runs from 29 February, before the first quote, to 21 March, so it asks before, on,
        // between and after the quoted days.
        for (int day = 0; day <= 21; ++day) {
            const LocalDate d = LocalDate::fromYmd(2024, 3, 1).addDays(day - 1);
            const QuoteObservation* a = over.latestOnOrBefore(id, d);
            const QuoteObservation* b = plain.latestOnOrBefore(id, d);
            // Settles that both are null or neither is, so the check of `a` below also covers `b`.
            ASSERT_EQ(a == nullptr, b == nullptr) << day;
            if (a) {
                EXPECT_EQ(a->close, b->close) << day;
            }
        }
        EXPECT_EQ(over.positiveCloses(id), plain.positiveCloses(id));
    }
}

// Quotes of a few more assets, so that marked ones fall first, between others and last.
class QuotesPatchTest : public FactsPatchTest {
protected:
    void SetUp() override {
        FactsPatchTest::SetUp();
        addAssets();
        const Rows r = read();
        ASSERT_TRUE(r.scopes.empty());
        cached = fresh(r);
    }
    void addAssets() {
        write([this](db::Executor& ex) {
            // With the seeded assets the quote order is A, M, X, Y, Z, fx-eur: lower case sorts
            // after upper case. M has quotes but no activity, so no account holds it.
            for (const char* id : {"A", "M", "Z"}) {
                ex.insert(AssetRecordsCompanion::insert(id, id, id, "USD", created, created));
                assets.push_back(id);
                for (int d = 1; d <= 19; ++d) quote(ex, id, d, d % 2 ? "10.5" : "11", "USD");
            }
            ex.insert(activity("ba", "A1", "buy", 2, "105", "USD", "A", "10", "10.5"));
            ex.insert(activity("bz", "A1", "buy", 2, "105", "USD", "Z", "10", "10.5"));
            ex.execute("DELETE FROM projection_state_records");
        });
        for (const char* id : {"X", "Y", "fx-eur"}) assets.push_back(id);
    }
    std::optional<CanonicalFacts> patchOnto(const CanonicalFacts& from, const Rows& r) {
        return patchCachedFacts(r.accounts, r.activities, r.assets, from, holdersOf(r), r.markers,
                                mapKernelPolicy(now, "USD", tz), r.quotes);
    }
    CanonicalFacts cached;
    std::vector<std::string> assets;
};

TEST_F(QuotesPatchTest, PatchedQuotesEqualRebuiltOnesAndShareTheUnmarkedAssetsQuotes) {
    const std::vector<QuoteObservation> before = cached.quotes.toVector();
    struct Case {
        const char* name;
        std::function<void(db::Executor&)> change;
        std::vector<std::string> marked;
    };
    // The returned function keeps the bare pointers, so the texts must outlive it, as string
    // literals do.
    auto setClose = [](const char* id, const char* close) {
        return [id, close](db::Executor& ex) {
            QuoteRecordsCompanion c;
            c.close = Decimal(close);
            ASSERT_EQ(ex.update(c, "id = ?", {db::SqlValue(std::string(id))}), 1);
        };
    };
    // A quote added on 20 March can take the narrow way: with that as the marker's day, the
    // asset's cached quotes stand through the 17th and only those from the 18th on are taken
    // fresh.
    const std::vector<Case> cases = {
        {"first asset's first quote changed", setClose("A-1", "9"), {"A"}},
        {"quote added to an asset between others",
         [this](db::Executor& ex) { quote(ex, "M", 20, "12", "USD"); },
         {"M"}},
        {"last asset's quotes changed at both ends",
         [&](db::Executor& ex) {
             // Days 1 and 8 are this asset's first and last quotes, and it is last in the list, so
             // the copies follow all the shared quotes with nothing after them.
             setClose("fx-eur-1", "1.2")(ex);
             setClose("fx-eur-8", "1.3")(ex);
         },
         {"fx-eur"}},
        {"quotes of two assets side by side added",
         [this](db::Executor& ex) {
             // X and Y are neighbours in the list, so no shared quote comes between them and their
             // copies gather in one buffer.
             quote(ex, "X", 20, "102", "USD");
             quote(ex, "Y", 20, "98", "EUR");
         },
         {"X", "Y"}},
        {"quote deleted", [](db::Executor& ex) { ex.execute("DELETE FROM quote_records WHERE id = 'Z-10'"); }, {"Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        addAssets();
        write(c.change);
        const Rows after = read();
        ASSERT_FALSE(after.markers.empty());
        const auto patched = patchOnto(cached, after);
        ASSERT_TRUE(patched.has_value());
        const CanonicalFacts rebuilt = fresh(after);
        ASSERT_EQ(patched->quotes.toVector().size(), rebuilt.quotes.size());
        EXPECT_EQ(canonicalText(*patched), canonicalText(rebuilt));
        EXPECT_EQ(cached.quotes.toVector().size(), before.size());
        // An unmarked asset's quotes are the cached ones themselves.
        std::size_t shared = 0;
        for (const QuoteObservation& q : patched->quotes) {
            const bool marked = std::find(c.marked.begin(), c.marked.end(), q.assetId.str()) != c.marked.end();
            // Looks the quote up by address; the list's size stands for not found. Even an
            // unchanged quote of a marked asset is a copy, so only the unmarked ones may be found.
            const std::size_t at = cached.quotes.indexOf(&q);
            EXPECT_EQ(at != cached.quotes.size(), !marked) << q.assetId.str();
            shared += at != cached.quotes.size();
        }
        // Guards against a loop that met no shared quote at all.
        EXPECT_GT(shared, 0u);
        expectSurfaceAlike(patched->quotes, assets);

        // Patched again: the lists patched before stay as they were.
        const std::string first = canonicalText(*patched);
        // Day 21 is used by no case, so the new row cannot clash with one. Markers of the first
        // change are still pending and are patched again with it.
        write([this](db::Executor& ex) { quote(ex, "M", 21, "13", "USD"); });
        const Rows again = read();
        const auto twice = patchOnto(*patched, again);
        ASSERT_TRUE(twice.has_value());
        EXPECT_EQ(canonicalText(*twice), canonicalText(fresh(again)));
        expectSurfaceAlike(twice->quotes, assets);
        EXPECT_EQ(canonicalText(*patched), first);
        ASSERT_EQ(cached.quotes.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(cached.quotes[i].close, before[i].close);
            ASSERT_EQ(cached.quotes[i].day, before[i].day);
        }
    }
}

// Each asset's quotes are handed out as one pointer range, so an asset whose quotes lie in two
// buffers needs them brought together first.
TEST(QuoteSurfaceOverRunsTest, AnAssetSplitAcrossRunsIsReadFromOneBufferMadeOfThem) {
    auto quote = [](const char* asset, int day, const char* close) {
        QuoteObservation q;
        q.assetId = SharedText(std::string(asset));
        q.day = LocalDate::fromYmd(2024, 3, day);
        q.close = Decimal(close);
        q.currency = SharedText(std::string("USD"));
        return q;
    };
    auto first = std::make_shared<const std::vector<QuoteObservation>>(
        std::vector<QuoteObservation>{quote("A", 1, "1"), quote("A", 2, "2"), quote("B", 1, "5")});
    auto second = std::make_shared<const std::vector<QuoteObservation>>(
        std::vector<QuoteObservation>{quote("B", 3, "6"), quote("C", 2, "7")});
    // B's quotes lie in both runs.
    const auto list = ImmutableList<QuoteObservation>::ofRuns({{first, 0, 3}, {second, 0, 2}});
    // D has no quotes, which covers the lookup of an unknown asset.
    expectSurfaceAlike(list, {"A", "B", "C", "D"});
    const QuoteSurface surface = QuoteSurface::fromObservations(list);
    const auto [b, bEnd] = surface.observationsOf("B");
    // B has day 1 from the first run and day 3 from the second; both must be reachable by stepping
    // one pointer.
    ASSERT_EQ(bEnd - b, 2);
    EXPECT_EQ(b[1].close, Decimal("6"));
}

TEST_F(FactsPatchTest, UnpatchableChangesGiveNothing) {
    const Rows before = read();
    const CanonicalFacts cached = fresh(before);

    Rows r = before;
    // The rows are unchanged, so it is the scope alone that makes the patch give up.
    r.scopes = {"@all"};
    EXPECT_FALSE(patch(r, cached).has_value());
    r.scopes = {};
    EXPECT_FALSE(patch(r, cached, "EUR").has_value());
    CanonicalFacts otherZone = cached;
    // Here the cached side is altered rather than the request; the patch compares the two
    // policies, so either way they differ.
    otherZone.policy.timezone = "Europe/Berlin";
    EXPECT_FALSE(patch(r, otherZone).has_value());

    // A new account or asset needs its own marker.
    Rows added = before;
    // A copy of a known account under a new id, without activities, so the missing marker is the
    // sole obstacle.
    added.accounts.push_back(before.accounts.front());
    added.accounts.back().id = "A9";
    EXPECT_FALSE(patch(added, cached).has_value());
    added.scopes = {"A9"};
    EXPECT_TRUE(patch(added, cached).has_value());
    Rows gone = before;
    std::erase_if(gone.assets, [](const AssetRecord& a) { return a.id == "Y"; });
    EXPECT_FALSE(patch(gone, cached).has_value());
    // A marker for the asset's quotes is enough: "a:", "q:" and "fx:" all count as the asset's own
    // marker.
    gone.scopes = {"q:Y"};
    EXPECT_TRUE(patch(gone, cached).has_value());
}

TEST_F(FactsPatchTest, WithoutMarkersEveryListIsTheCachedOneUnderTheNewPolicy) {
    Rows r = read();
    const CanonicalFacts cached = fresh(r);
    // Scopes beginning with "@" other than "@all" mark no account or asset, so they must act like
    // an empty list.
    for (const std::vector<std::string>& scopes : {std::vector<std::string>{}, {"@cache", "@other"}}) {
        r.scopes = scopes;
        // Only the day moves on; base currency and zone stay, so the patch is still possible and
        // must carry the new policy.
        const auto later = DateTime::local(2024, 4, 2, 9);
        auto patched = patchCachedFacts(r.accounts, r.activities, r.assets, cached, holdersOf(r), r.scopes,
                                        mapKernelPolicy(later, "USD", tz), r.quotes);
        ASSERT_TRUE(patched.has_value());
        EXPECT_EQ(patched->policy.asOf, LocalDate::fromYmd(2024, 4, 2));
        EXPECT_TRUE(patched->activities.sharesWith(cached.activities));
        EXPECT_TRUE(patched->quotes.sharesWith(cached.quotes));
        EXPECT_TRUE(patched->fxRates.sharesWith(cached.fxRates));
        // Compared as they stand, without sorting: with nothing refreshed, the order must be the
        // cached one as well.
        EXPECT_EQ(patched->diagnostics, cached.diagnostics);
        EXPECT_EQ(patched->accounts.keys(), cached.accounts.keys());
    }
}

}  // namespace
}  // namespace qv
