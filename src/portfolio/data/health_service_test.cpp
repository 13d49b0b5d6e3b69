/*
 * Checks the health report against a real database file, comparing issues as one-line texts so
 * that kind, subject, day, id, message and order are pinned together. The fixture sets the time
 * zone, opens the database and stops the clock at 15 June 2024; its add helpers write rows at once
 * or collect them into one transaction. One large set of faulty rows serves several tests. The
 * report is reached two ways, through check() and through checkStoredRows() followed by
 * healthReport(), and both must give the same lines. Expected days and counts hang on the fixed
 * clock and zone, so changing one row can move several lines.
 */
#include "portfolio/data/health_service.h"

#include "core/database/daos/activity_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/text/number_text.h"
#include "kernel/cash_audit.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using Strings = std::vector<std::string>;

// Local midnight in the zone in force at the call, so the Shanghai zone must already be set:
// june(14) is then 13 June 16:00 in UTC.
DateTime june(int day, int hour = 0) {
    return DateTime::local(2024, 6, day, hour);
}

DateTime may(int day, int hour = 0) {
    return DateTime::local(2024, 5, day, hour);
}

// kind [account|asset|day|id] message: everything an issue carries, in one line.
std::string describe(const HealthIssue& issue) {
    // Absent fields leave their place between the bars empty, so an issue with only an account
    // reads `[acc_hold|||]` and a missing subject shows up in a comparison just like a wrong one.
    std::string day;
    if (issue.date) day = issue.date->dayKey();
    return std::string(healthIssueKindName(issue.kind)) + " [" + issue.accountId.value_or("") + "|" +
           issue.assetId.value_or("") + "|" + day + "|" + issue.id.value_or("") + "] " + issue.message;
}

// Keeps the order of the report, so comparing two results also compares the order in which the
// checks ran.
Strings describe(const HealthReport& report) {
    Strings out;
    for (const auto& issue : report.issues) out.push_back(describe(issue));
    return out;
}

// One activity row, filled by position in the tests: a new field belongs at the end, or the lists
// below shift. An empty optional is stored as null. `id` owns its text because some ids are built
// at run time; the other texts are bare pointers and must live until the row is written, which
// literals do.
struct Activity {
    std::string id;
    const char* account;
    const char* type;
    DateTime date;
    std::optional<const char*> amount = std::nullopt;
    std::optional<const char*> group = std::nullopt;
    std::optional<const char*> asset = std::nullopt;
    std::optional<const char*> subtype = std::nullopt;
    const char* currency = "USD";
    std::optional<bool> external = std::nullopt;
};

// One asset row, also filled by position. The defaults describe an active asset with manual
// quotes, which the checks for stale and missing quotes pass over, so a test has to ask for
// "market" to get those issues.
struct Asset {
    const char* id;
    const char* symbol;
    const char* currency = "USD";
    const char* quoteMode = "manual";
    const char* instrumentType = "equity";
    std::optional<const char*> assetClass = std::nullopt;
    std::optional<const char*> providerSymbol = std::nullopt;
    std::optional<const char*> preferredProvider = std::nullopt;
    bool alternative = false;
    bool active = true;
};

// Shanghai keeps no daylight saving but its midnights are the previous day in UTC, so a check that took
// days from UTC fields would be off by one.
class HealthServiceTest : public ::testing::Test {
protected:
    // Moves the shared `created` on by one second, so rows written later have later creation
    // times: the first row gets 00:00:01 UTC on 1 January 2024. The helpers call it when the write
    // runs, not when it is queued, and a batch runs in queue order, so both ways of writing give
    // the same sequence.
    DateTime stamp() {
        created = created.addSeconds(1);
        return created;
    }
    // Inside a batch the writes wait and commit together (one file sync instead of one per row).
    void exec(std::function<void(db::Executor&)> fn) {
        // A queued write runs after the helper has returned, so it must own what it uses; that is
        // why the helpers capture by value. A captured `const char*` is still only a pointer, and
        // its text must outlast the commit.
        if (batch)
            batch->push_back(std::move(fn));
        else
            await(db->run(fn));
    }
    // Runs `build` with `batch` set, so that each helper called in it only queues its write, then
    // replays the queue in order inside one transaction. Nothing is in the database until this
    // returns, so `build` must not expect to read its own rows.
    void inOneTransaction(const std::function<void()>& build) {
        std::vector<std::function<void(db::Executor&)>> writes;
        batch = &writes;
        build();
        // Cleared before the commit, so that helpers called later write at once again instead of
        // appending to a vector that goes out of scope here.
        batch = nullptr;
        await(db->transaction([&](db::Executor& ex) {
            for (const auto& write : writes) write(ex);
        }));
    }

    // Leaving out `meta` stores null, which is a different case from the blank and the malformed
    // texts that the problem database stores.
    void addAccount(const char* id, const char* name, const char* currency, const char* mode,
                    std::optional<const char*> meta = std::nullopt, bool active = true, bool archived = false) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = AccountRecordsCompanion::insert(id, name, "securities", currency, stamp(), created);
            c.trackingMode = std::string(mode);
            c.metaJson = meta ? std::optional<std::string>(*meta) : std::nullopt;
            c.isActive = active;
            c.isArchived = archived;
            ex.insert(c);
        });
    }
    void addAsset(const Asset& a) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = AssetRecordsCompanion::insert(a.id, a.symbol, a.symbol, a.currency, stamp(), created);
            c.quoteMode = std::string(a.quoteMode);
            c.instrumentType = std::string(a.instrumentType);
            const auto text = [](std::optional<const char*> v) {
                return v ? std::optional<std::string>(*v) : std::nullopt;
            };
            c.assetClass = text(a.assetClass);
            c.providerSymbol = text(a.providerSymbol);
            c.preferredProvider = text(a.preferredProvider);
            c.isAlternative = a.alternative;
            c.isActive = a.active;
            ex.insert(c);
        });
    }
    // The id comes from a counter because one asset may have several quotes on one day, which the
    // conflict tests depend on. A deleted quote stays in the table with a deletion time, so a
    // query has to filter it out.
    void addQuote(const char* asset, const DateTime& day, const char* close = "1", const char* source = "manual",
                  bool deleted = false) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = QuoteRecordsCompanion::insert("q" + intText(++quotes), asset, day, Decimal(close), "USD",
                                                   stamp());
            c.source = std::string(source);
            if (deleted) c.deletedAt = created;
            ex.insert(c);
        });
    }
    // `createdAt` given: activities of one date and creation time, which only the table orders.
    void addActivity(const Activity& a, std::optional<DateTime> createdAt = std::nullopt) {
        exec([=, this](db::Executor& ex) mutable {
            // A given time leaves `created` where it was, so rows sharing one creation time do not
            // disturb the stamps of the rows around them.
            const DateTime at = createdAt ? *createdAt : stamp();
            auto c = ActivityRecordsCompanion::insert(a.id, a.account, a.type, a.date, a.currency, at, created);
            const auto text = [](std::optional<const char*> v) {
                return v ? std::optional<std::string>(*v) : std::nullopt;
            };
            // The amount is built from text, so a test can spell one value in two ways, such as
            // 100 and 100.00, and expect them to count as equal.
            c.amount = a.amount ? std::optional<Decimal>(Decimal(*a.amount)) : std::nullopt;
            c.sourceGroupId = text(a.group);
            c.assetId = text(a.asset);
            c.subtype = text(a.subtype);
            c.isExternal = a.external;
            ex.insert(c);
        });
    }
    // The id is made of account and day, so a second valuation on the same day needs a `suffix` to
    // become a row of its own.
    void addValuation(const char* account, const DateTime& date, const char* suffix = "") {
        exec([=, this](db::Executor& ex) mutable {
            const Decimal zero(0);
            ex.insert(DailyAccountValuationRecordsCompanion::insert(
                std::string(account) + date.dayKey() + suffix, account, date, "USD", "USD", Decimal(1), zero, zero,
                zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, "complete", "complete", zero, zero,
                "noFlow", date, date));
        });
    }
    // `cost` plays no part in the comparison with snapshots; it is a parameter so that one lot can
    // carry a value with a very long fraction.
    void addLot(const char* id, const char* account, const char* asset, const char* remaining, const char* cost = "1") {
        exec([=, this](db::Executor& ex) mutable {
            ex.insert(LotRecordsCompanion::insert(id, account, asset, Decimal(remaining), Decimal(remaining),
                                                  Decimal(cost), Decimal(cost), "USD", may(1), stamp(), created));
        });
    }
    // Position ids are the snapshot id with a running number, such as s-new1 and s-new2, so
    // snapshot ids must not produce the same text when numbered.
    void addSnapshot(const char* id, const char* account, const DateTime& date,
                     const std::vector<std::pair<const char*, const char*>>& positions) {
        exec([=, this](db::Executor& ex) mutable {
            ex.insert(HoldingsSnapshotRecordsCompanion::insert(id, account, date, stamp()));
            int n = 0;
            for (const auto& [asset, quantity] : positions)
                ex.insert(SnapshotPositionRecordsCompanion::insert(std::string(id) + intText(++n), id, asset,
                                                                   Decimal(quantity), "USD"));
        });
    }
    void addSyncState(const char* asset, int errors, std::optional<const char*> lastError) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = QuoteSyncStateRecordsCompanion::insert(asset, stamp(), created);
            c.errorCount = errors;
            c.lastError = lastError ? std::optional<std::string>(*lastError) : std::nullopt;
            ex.insert(c);
        });
    }
    void addProjectionState(const char* scope, int version, int failed, std::optional<const char*> error) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = ProjectionStateRecordsCompanion::insert(scope, stamp());
            c.version = version;
            c.failedVersion = failed;
            c.lastError = error ? std::optional<std::string>(*error) : std::nullopt;
            ex.insert(c);
        });
    }
    void addTaxonomy(const char* id, bool live = true) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = TaxonomyRecordsCompanion::insert(id, id, "custom", stamp(), created);
            if (!live) c.deletedAt = created;
            ex.insert(c);
        });
    }
    // `parent` is stored as given and may name the category itself or one added later; the cycles
    // of the problem database are built that way.
    void addCategory(const char* id, const char* taxonomy, std::optional<const char*> parent, bool live = true) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = TaxonomyCategoryRecordsCompanion::insert(id, taxonomy, id, stamp(), created);
            c.parentId = parent ? std::optional<std::string>(*parent) : std::nullopt;
            if (!live) c.deletedAt = created;
            ex.insert(c);
        });
    }
    void addAssignment(const char* id, const char* asset, const char* taxonomy, const char* category,
                       bool live = true) {
        exec([=, this](db::Executor& ex) mutable {
            auto c = AssetTaxonomyAssignmentRecordsCompanion::insert(id, asset, taxonomy, category, stamp(), created);
            if (!live) c.deletedAt = created;
            ex.insert(c);
        });
    }

    // A database with problems of every kind; today is 15 June 2024 in Shanghai, the base currency CNY.
    void buildProblemDatabase() {
        // Padding, capitals and a null strategy are all accepted: acc_main has no
        // unsupportedAccounting line in the expected report.
        addAccount(
            "acc_main", "Main", "USD", "transactions",
            R"({"accounting":{"costBasisProfile":" Generic ","poolingScope":"ACCOUNT","lotSelectionStrategy":null}})");
        // Blank meta counts as no settings, not as broken JSON. With no snapshot in holdings mode,
        // this account is reported both as an orphan and for its tracking mode, and its currency
        // brings EUR into the exchange-rate check.
        addAccount("acc_hold", "Holdings", "EUR", "holdings", "   ");
        addAccount("acc_empty", "Empty", "USD", "transactions", "{not json");
        addAccount("acc_snap", "Snap", "USD", "transactions", R"({"accounting":{"lotSelectionStrategy":"specific"}})");
        // Inactive and archived accounts are treated differently. The settings of acc_off are
        // still checked, while the broken meta of acc_arch goes unreported, as does its lack of a
        // snapshot. Neither GBP nor JPY counts as a currency in use.
        addAccount("acc_off", "Inactive", "GBP", "transactions", R"({"accounting":{"poolingScope":"portfolio"}})",
                   false);
        addAccount("acc_arch", "Archived", "JPY", "holdings", "{broken", true, true);

        // The contrast case: aapl has a class, a provider symbol, a fresh quote, an activity and a
        // live category, so no asset check names it apart from the lot comparison.
        addAsset({"aapl", "AAPL", "USD", "market", "equity", "equity", "AAPL"});
        addAsset({"alt", "ALT", "USD", "manual", "equity", std::nullopt, std::nullopt, std::nullopt, true});
        addAsset({"alt2", "ALT2", "USD", "manual", "equity", std::nullopt, std::nullopt, std::nullopt, true});
        addAsset({"d05", "D05", "SGD"});
        addAsset({"eurcny", "EURCNY", "CNY", "manual", "fx"});
        addAsset({"goog", "GOOG"});
        addAsset({"msft", "MSFT", "USD", "market"});
        // The preferred provider stands in for the provider symbol, so noq is reported for its
        // missing quote but not for a missing symbol. msft above has neither.
        addAsset({"noq", "NOQ", "USD", "market", "equity", "equity", std::nullopt, "yahoo"});
        // The lower-case symbol tests two things: the rate for SGD is still found by it, and the
        // asset sorts after the upper-case symbols in the missingTaxonomy lines.
        addAsset({"sgdcny", "sgdcny", "CNY", "manual", "fx"});
        addAsset({"tencent", "TENCENT", "HKD"});
        addAsset({"usdcny", "USDCNY", "CNY", "manual", "fx"});
        // Inactive, so its missing quote, class and category are not reported. Its lot l5 is still
        // compared, and the message then shows the id `old` instead of the symbol `OLD`.
        addAsset({"old", "OLD", "USD", "market", "equity", std::nullopt, std::nullopt, std::nullopt, false, false});

        addQuote("aapl", may(1));
        addQuote("aapl", june(8));  // 7 days old: fresh
        addQuote("alt2", DateTime::local(2024, 3, 1));
        addQuote("d05", june(10));
        addQuote("goog", june(1));
        addQuote("msft", june(5));  // 10 days old
        addQuote("sgdcny", june(1));
        addQuote("tencent", june(12));
        // Three quotes on 14 June hold two rates, since 7.10 equals 7.1, so the message lists 7.1
        // / 7.2. On 13 June, 7 and 7.00 are one rate and no conflict arises.
        addQuote("usdcny", june(14), "7.1", "manual");
        addQuote("usdcny", june(14), "7.2", "yahoo");
        addQuote("usdcny", june(14), "7.10", "sina");
        addQuote("usdcny", june(13), "7", "manual");
        addQuote("usdcny", june(13), "7.00", "yahoo");

        // a04, a05 and a06 are duplicates although their times and the spelling of the amount
        // differ. a07 has no group and is not marked external, so it is unpaired; a08 has a blank
        // group but is external. The padded group of a17 is trimmed, which gives g-legs its third
        // leg. g-dir has two outgoing legs, g-same stays in one account without a conversion
        // subtype, and g-amt pairs 100 with 90. g-conv also stays in one account, but its subtypes
        // mark a conversion, so it passes.
        const std::vector<Activity> activities{
            {"a01", "acc_main", "buy", may(1), "300", std::nullopt, "aapl"},
            {"a02", "acc_main", "buy", may(2), "70", std::nullopt, "goog"},
            {"a03", "acc_main", "buy", may(3), "10", std::nullopt, "msft"},
            {"a06", "acc_main", "deposit", may(10, 15), "100"},
            {"a04", "acc_main", "deposit", may(10), "100"},
            {"a05", "acc_main", "deposit", may(10), "100.00"},
            {"a07", "acc_main", "transfer_out", may(11), "50"},
            {"a08", "acc_main", "transfer_in", may(12), "50", "  ", std::nullopt, std::nullopt, "USD", true},
            {"a15", "acc_main", "transfer_out", may(20), "10", "g-legs"},
            {"a16", "acc_snap", "transfer_in", may(20), "10", "g-legs"},
            {"a17", "acc_snap", "transfer_in", may(21), "10", " g-legs "},
            {"a18", "acc_main", "transfer_out", may(22), "20", "g-dir"},
            {"a19", "acc_snap", "transfer_out", may(22), "20", "g-dir"},
            {"a20", "acc_main", "transfer_out", may(23), "30", "g-same"},
            {"a21", "acc_main", "transfer_in", may(23), "30", "g-same"},
            {"a22", "acc_main", "withdrawal", may(24), "100", "g-conv", std::nullopt, "CONVERSION_OUT"},
            {"a23", "acc_main", "deposit", may(24), "90", "g-conv", std::nullopt, "CONVERSION_IN", "EUR"},
            {"a24", "acc_main", "transfer_out", may(25), "100", "g-amt"},
            {"a25", "acc_snap", "transfer_in", may(25), "90", "g-amt"},
            {"a26", "acc_main", "deposit", june(20), "5"},
        };
        // Written in list order, so a06 has an earlier creation time than a04. The duplicate group
        // is still named after a04: the date decides first, and a06 is dated 15 hours later.
        for (const auto& a : activities) addActivity(a);
        // Equal amounts on six different days are no duplicates. They supply the count of 6 in the
        // tracking-mode message.
        for (int i = 1; i <= 6; ++i)
            addActivity({"h" + intText(i), "acc_hold", "deposit", DateTime::local(2024, 4, i), "10"});

        // A gap is counted by the days strictly between two valuations: 2 June to 5 June lacks 2
        // days, 5 June to 11 June lacks 5. Its key uses the first missing day. The gaps from 2 and
        // 6 January begin before 17 March, 90 days before today, and are left out. The last
        // valuation is 4 days old, one more than allowed.
        for (const DateTime& d :
             {DateTime::local(2024, 1, 1), DateTime::local(2024, 1, 5), june(1), june(2), june(5), june(11)})
            addValuation("acc_main", d);
        // Noon of a day that already has a midnight valuation: still the same local day, hence the
        // duplicate.
        addValuation("acc_main", june(2, 12), "-again");
        addValuation("acc_empty", june(12));  // 3 days old: fresh

        // The older snapshot would match the 10 aapl of the lots exactly, so a mismatch on aapl
        // proves that the latest snapshot was used.
        addSnapshot("s-old", "acc_snap", june(1), {{"aapl", "10"}});
        // Dated after today, so it is reported as invalid, yet it is still the one the lots are
        // compared with. The quantities sit on both sides of the tolerance: aapl differs by
        // 0.00000002 and is reported, goog by 0.000000005 and is not.
        addSnapshot("s-new", "acc_snap", DateTime::local(2024, 7, 1),
                    {{"aapl", "10.00000002"}, {"goog", "7.000000005"}, {"msft", "5"}});
        // acc_main has no snapshot, so this lot is compared with nothing.
        addLot("l1", "acc_main", "aapl", "3");
        // Lots are summed per account and asset: this 6 and the 4 of l4 give the 10 in the aapl
        // message.
        addLot("l2", "acc_snap", "aapl", "6");
        // The quantity agrees with the snapshot, so the long fraction of the cost raises
        // precisionAnomaly without adding a mismatch.
        addLot("l3", "acc_snap", "goog", "7", "0.123456789012345678901234567890123456789012");
        addLot("l4", "acc_snap", "aapl", "4");
        addLot("l5", "acc_snap", "old", "1");

        // Either sign of failure is enough: noq has an error text with a count of 0, tencent a
        // count of 1 without a text, for which the message puts in its own wording.
        addSyncState("msft", 2, "timeout");
        addSyncState("aapl", 0, "");
        addSyncState("noq", 0, "bad");
        addSyncState("tencent", 1, std::nullopt);

        // @cache is reported because its failed version 4 is ahead of version 3, q:zzz because of
        // its error text alone. q:blank has equal versions and a blank text, which count as
        // healthy.
        addProjectionState("@cache", 3, 4, std::nullopt);
        addProjectionState("q:zzz", 2, 0, "boom");
        addProjectionState("q:blank", 2, 2, "  ");

        addTaxonomy("T1");
        addTaxonomy("T2");
        addTaxonomy("T3", false);
        addCategory("c1", "T1", std::nullopt);
        addCategory("c2", "T1", "c1");
        addCategory("cdead", "T1", std::nullopt, false);
        addCategory("c3", "T3", std::nullopt);
        // cy1 leads into the loop of cy2 and cy3 without being part of it, so the walk up the
        // parents must notice any repeated category, not just a return to its start.
        addCategory("cy1", "T2", "cy2");
        addCategory("cy2", "T2", "cy3");
        addCategory("cy3", "T2", "cy2");
        // A category that is its own parent is the shortest cycle. c5 runs into it too, but the
        // report has one line per taxonomy, not one per category.
        addCategory("c4", "T1", "c4");
        addCategory("c5", "T1", "c4");
        addAssignment("as1", "aapl", "T1", "c1");
        // msft has one assignment into a removed taxonomy and, with as5, one that is intact: the
        // first is reported as an orphan, the second keeps msft out of the missingTaxonomy lines.
        // goog has only its orphan and appears in both.
        addAssignment("as2", "msft", "T3", "c3");
        addAssignment("as3", "goog", "T1", "cdead");
        addAssignment("as4", "d05", "T1", "c2", false);
        addAssignment("as5", "msft", "T1", "c2");
    }

    // The first interval belongs to an account that is not stored, so its message falls back to
    // the id. The two are not in date order, which shows that the report keeps the order it is
    // given. The balance -50.50 is printed as -50.5.
    static std::vector<NegativeCashInterval> negativeCash() {
        NegativeCashInterval ghost;
        ghost.accountId = "ghost";
        ghost.currency = "HKD";
        ghost.start = LocalDate::fromYmd(2024, 6, 3);
        ghost.worstBalance = Decimal("-1");
        NegativeCashInterval main;
        main.accountId = "acc_main";
        main.currency = "USD";
        main.start = LocalDate::fromYmd(2024, 5, 20);
        main.worstBalance = Decimal("-50.50");
        return {ghost, main};
    }

    // The order of these members matters. The zone must be set before `clock` takes a local time,
    // the directory must exist before the database opens in it, and the service keeps references
    // to the database and the clock. Destruction runs backwards, so this test's hold on the
    // database is released before the directory goes.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("health.sqlite"));
    // Mid-morning on purpose for the day counts: a midnight quote of 8 June is 7 days and 10.5
    // hours old here, yet must count as 7 days.
    testing::FakeClock clock{DateTime::local(2024, 6, 15, 10, 30)};
    DateTime created = DateTime::utc(2024, 1, 1);
    int quotes = 0;
    // Null means that writes run at once. Otherwise it points at the local queue of the
    // inOneTransaction() call in progress.
    std::vector<std::function<void(db::Executor&)>>* batch = nullptr;
    HealthService service{*db, clock};
};

// Also pins the time in the report to the injected clock, which stands still during the check.
TEST_F(HealthServiceTest, AnEmptyDatabaseIsHealthy) {
    const HealthReport report = await(service.check("USD", {}, {}));
    EXPECT_TRUE(report.issues.empty()) << ::testing::PrintToString(describe(report));
    EXPECT_EQ(report.generatedAt, clock.now());
}

TEST_F(HealthServiceTest, EveryProblemIsReportedInCheckOrderWithItsMessageAndKey) {
    inOneTransaction([&] { buildProblemDatabase(); });
    // The base currency is passed in lower case, while the messages must show CNY.
    const HealthReport report = await(service.check("cny", {}, negativeCash()));
    const Strings expected{
        // Quotes, orphan assets and conflicting rates, asset by asset.
        "orphanAsset [|alt||] ALT 没有活动或行情引用",
        "orphanAsset [|eurcny||] EURCNY 没有活动或行情引用",
        "staleQuote [|msft|2024-06-05|] MSFT 最新行情 2024-06-05 已超过 7 天",
        "missingQuote [|noq||] NOQ 没有行情",
        "orphanAsset [|noq||] NOQ 没有活动或行情引用",
        "fxConflict [|usdcny|2024-06-14|] USDCNY 在 2024-06-14 存在多个冲突汇率 7.1 / 7.2",
        // Accounts.
        "staleAccount [acc_main||2024-06-11|] Main 最新估值 2024-06-11 已超过 3 天",
        "orphanAccount [acc_hold|||] Holdings 是持仓模式账户，但没有持仓快照",
        "orphanAccount [acc_empty|||] Empty 没有活动记录",
        // Activities.
        "unpairedTransfer [acc_main||2024-05-11|] 转账 a07 未配对且未标记为外部",
        "futureActivity [acc_main||2024-06-20|] 活动 a26 的日期晚于今天",
        "duplicateActivity [acc_main||2024-05-10|] 疑似重复活动 3 条（a04）",
        // Accounting settings, of inactive accounts too.
        "unsupportedAccounting [acc_empty|||] Empty 的 account meta JSON 无法解析",
        "unsupportedAccounting [acc_snap|||] Snap 使用了不支持的会计配置",
        "unsupportedAccounting [acc_off|||] Inactive 使用了不支持的会计配置",
        // Asset profiles.
        "staleAlternativeValuation [|alt||] ALT 是另类资产但没有估值",
        "staleAlternativeValuation [|alt2|2024-03-01|] ALT2 的估值已超过 90 天",
        "missingClassification [|msft||] MSFT 缺少资产分类",
        "missingProviderSymbol [|msft||] MSFT 没有 provider symbol 或首选数据源",
        "quoteSyncFailure [|msft||] 行情同步失败 2 次：timeout",
        "quoteSyncFailure [|noq||] 行情同步失败 0 次：bad",
        "quoteSyncFailure [|tencent||] 行情同步失败 1 次：未知错误",
        "invalidSnapshotDate [acc_snap||2024-07-01|] 持仓快照 2024-07-01 晚于今天，已标记为无效",
        "precisionAnomaly [|||] 派生数据存在 44 位小数/超大 Decimal，建议重建投影",
        // Lots against the latest snapshot; the account without a snapshot is skipped.
        "lotVsSnapshotMismatch [acc_snap|aapl||] Snap · AAPL lot 数量 10 与快照数量 10.00000002 不一致",
        "lotVsSnapshotMismatch [acc_snap|old||] Snap · old lot 数量 1 与快照数量 0 不一致",
        "lotVsSnapshotMismatch [acc_snap|msft||] Snap · MSFT lot 数量 0 与快照数量 5 不一致",
        // Valuation timeline: gaps that begin more than 90 days back are left out.
        "valuationGap [acc_main||2024-06-02|valuation-duplicate:acc_main:2024-06-02] 账户 acc_main 在 2024-06-02 有 2 "
        "条重复估值",
        "valuationGap [acc_main||2024-06-03|valuation-gap:acc_main:2024-06-03] 账户 acc_main 在 2024-06-02 至 "
        "2024-06-05 之间缺少 2 天估值",
        "valuationGap [acc_main||2024-06-06|valuation-gap:acc_main:2024-06-06] 账户 acc_main 在 2024-06-05 至 "
        "2024-06-11 之间缺少 5 天估值",
        "projectionStale [|||projection:@cache] 投影 @cache 失败或落后（v3 / 失败 v4）",
        "projectionStale [|||projection:q:zzz] 投影 q:zzz 失败或落后（v2 / 失败 v0）",
        "transferGroupInvalid [acc_main||2024-05-20|transfer:g-legs] 转账分组 g-legs 无效：腿数为 3",
        "transferGroupInvalid [acc_main||2024-05-22|transfer:g-dir] 转账分组 g-dir 无效：方向不是一出一入",
        "transferGroupInvalid [acc_main||2024-05-23|transfer:g-same] 转账分组 g-same 无效：同账户转账未使用换汇标记",
        "transferGroupInvalid [acc_main||2024-05-25|transfer:g-amt] 转账分组 g-amt 无效：两条腿金额不一致",
        // Currencies in use: accounts first, then quote currencies; inactive and archived accounts do not count.
        "fxMissing [|||fx-missing:EUR] EUR → CNY 没有汇率行情",
        "fxStale [||2024-06-01|fx-stale:SGD] SGD → CNY 汇率已 14 天未更新",
        "fxMissing [|||fx-missing:HKD] HKD → CNY 没有汇率资产",
        "trackingModeMismatch [acc_hold|||] Holdings 是持仓模式，但有 6 条活动且没有快照",
        "trackingModeMismatch [acc_snap|||] Snap 是交易模式，但存在持仓快照",
        // Taxonomies: a removed assignment classifies nothing and is no orphan while its targets live.
        "orphanTaxonomyAssignment [|msft||taxonomy-orphan:as2] msft 的分类归属引用了已删除的体系或分类项",
        "orphanTaxonomyAssignment [|goog||taxonomy-orphan:as3] goog 的分类归属引用了已删除的体系或分类项",
        "missingTaxonomy [|alt||taxonomy-missing:alt] ALT 还没有任何分类归属",
        "missingTaxonomy [|alt2||taxonomy-missing:alt2] ALT2 还没有任何分类归属",
        "missingTaxonomy [|d05||taxonomy-missing:d05] D05 还没有任何分类归属",
        "missingTaxonomy [|eurcny||taxonomy-missing:eurcny] EURCNY 还没有任何分类归属",
        "missingTaxonomy [|goog||taxonomy-missing:goog] GOOG 还没有任何分类归属",
        "missingTaxonomy [|noq||taxonomy-missing:noq] NOQ 还没有任何分类归属",
        "missingTaxonomy [|tencent||taxonomy-missing:tencent] TENCENT 还没有任何分类归属",
        "missingTaxonomy [|usdcny||taxonomy-missing:usdcny] USDCNY 还没有任何分类归属",
        "missingTaxonomy [|sgdcny||taxonomy-missing:sgdcny] sgdcny 还没有任何分类归属",
        "taxonomyCycle [|||taxonomy-cycle:T2] 分类体系 T2 存在循环层级",
        "taxonomyCycle [|||taxonomy-cycle:T1] 分类体系 T1 存在循环层级",
        "negativeCash [ghost||2024-06-03|negative_cash|ghost|2024-06-03] ghost 现金自 2024-06-03 起为负 （最低 -1 "
        "HKD）",
        "negativeCash [acc_main||2024-05-20|negative_cash|acc_main|2024-05-20] Main 现金自 2024-05-20 起为负 （最低 "
        "-50.5 USD）",
    };
    const Strings actual = describe(report);
    EXPECT_EQ(actual, expected);
    // Repeats the comparison line by line, so that a failure names the position that differs; the
    // smaller size keeps the index inside both lists.
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        EXPECT_EQ(actual[i], expected[i]) << "at " << i;
}

// A key without an id of its own holds kind, account, asset and day, so ignoring a stale quote
// covers that quote day only, while an id such as fx-missing:EUR stays the same from day to day.
TEST_F(HealthServiceTest, IgnoredKeysAreLeftOutUntilTheIssueChanges) {
    inOneTransaction([&] { buildProblemDatabase(); });
    const std::set<std::string> ignored{
        "staleQuote||msft|2024-06-05", "fx-missing:EUR",      "negative_cash|acc_main|2024-05-20",
        "taxonomy-missing:alt",        "precisionAnomaly|||",
    };
    const auto keys = [](const HealthReport& report) {
        std::set<std::string> out;
        for (const auto& issue : report.issues) out.insert(issue.ignoreKey());
        return out;
    };
    const HealthReport all = await(service.check("CNY", {}, negativeCash()));
    // Every key must occur in the unfiltered report first; otherwise its absence below would prove
    // nothing.
    for (const auto& key : ignored) EXPECT_TRUE(keys(all).count(key)) << key;

    const HealthReport filtered = await(service.check("CNY", ignored, negativeCash()));
    // Holds because each of the five keys belongs to exactly one issue.
    EXPECT_EQ(filtered.issues.size(), all.issues.size() - ignored.size());
    for (const auto& key : ignored) EXPECT_FALSE(keys(filtered).count(key)) << key;

    // A newer quote that is still stale changes the day in the key, so the issue comes back.
    addQuote("msft", june(7));
    // The new quote of 7 June is 8 days old, still past the limit, and the same ignored set no
    // longer covers it. The count therefore rises by exactly one.
    const HealthReport later = await(service.check("CNY", ignored, negativeCash()));
    EXPECT_TRUE(keys(later).count("staleQuote||msft|2024-06-07"));
    EXPECT_EQ(later.issues.size(), filtered.issues.size() + 1);
}

// Uses one otherwise healthy asset and account in the base currency, so only the two ages can
// produce an issue. No taxonomy exists, and then an asset without a category is not reported
// either.
TEST_F(HealthServiceTest, TheAgeThresholdsAreCalendarDays) {
    addAsset({"a", "A", "USD", "market", "equity", "equity", "A"});
    addQuote("a", june(8));  // exactly 7 days
    addAccount("acc", "Acc", "USD", "transactions");
    addActivity({"x", "acc", "deposit", june(1), "1", std::nullopt, "a"});
    addValuation("acc", june(12));  // exactly 3 days
    const auto kinds = [&] {
        Strings out;
        for (const auto& issue : await(service.check("USD", {}, {})).issues)
            out.emplace_back(healthIssueKindName(issue.kind));
        return out;
    };
    EXPECT_EQ(kinds(), Strings{});
    // One second into the next day both are a day older.
    clock.set(DateTime::local(2024, 6, 16, 0, 0, 1));
    EXPECT_EQ(kinds(), (Strings{"staleQuote", "staleAccount"}));
}

// The error has to reach the caller on both routes, through the future and directly from the
// blocking call, instead of yielding a report that lacks one check.
TEST_F(HealthServiceTest, DatabaseErrorsFailTheCheck) {
    exec([](db::Executor& ex) { ex.execute("DROP TABLE quote_sync_state_records"); });
    EXPECT_ANY_THROW(await(service.check("USD", {}, {})));
    EXPECT_ANY_THROW(service.checkStoredRows("USD", {}));
}

// The latest quote of every asset comes from one statement: each asset gets its own latest live quote,
// a removed quote counts for none, and an asset without any gets none of another's.
TEST_F(HealthServiceTest, EachAssetGetsItsOwnLatestLiveQuote) {
    inOneTransaction([&] {
        addAccount("acc", "Acc", "USD", "transactions");
        for (const char* id : {"a_old", "a_gone", "a_none", "a_fresh", "b_off"})
            addAsset({id, id, "USD", "market", "equity", "equity", id, std::nullopt, false,
                      std::string_view(id) != "b_off"});
        addAsset({"alt", "alt", "USD", "manual", "equity", "equity", "alt", std::nullopt, true});
        // The activities keep these assets from being reported as orphans. The five buys share
        // account, day and amount, but differ in asset and so are no duplicates.
        for (const char* id : {"a_old", "a_gone", "a_none", "a_fresh", "alt"})
            addActivity({std::string("x-") + id, "acc", "buy", june(1), "1", std::nullopt, id});
        addQuote("a_old", june(1));
        addQuote("a_old", june(3), "1", "yahoo");
        // If the removed quote counted, a_old would be one day old and fresh; without it, the
        // latest is 3 June, 12 days back.
        addQuote("a_old", june(14), "1", "manual", true);  // removed: the latest live one is older
        addQuote("a_gone", june(14), "1", "manual", true);
        addQuote("a_fresh", june(10));
        addQuote("a_fresh", june(10), "1", "yahoo");
        addQuote("b_off", june(14));  // an inactive asset is not checked, and lends its quote to none
        // 1 March is 106 days before today, past the 90 allowed for an alternative asset; the
        // removed quote below must not refresh it.
        addQuote("alt", DateTime::local(2024, 3, 1));
        addQuote("alt", june(14), "1", "manual", true);
    });
    const HealthReport report = await(service.check("USD", {}, {}));
    const Strings expected{
        "missingQuote [|a_gone||] a_gone 没有行情",
        "missingQuote [|a_none||] a_none 没有行情",
        "staleQuote [|a_old|2024-06-03|] a_old 最新行情 2024-06-03 已超过 7 天",
        "staleAlternativeValuation [|alt|2024-03-01|] alt 的估值已超过 90 天",
    };
    EXPECT_EQ(describe(report), expected);
}

// Exchange rates conflict within one local day also at two times of it, not across midnight, and not
// with a removed quote; the stream's check, which reads the days first and then the rows of the days
// with two quotes, finds what one read of every row finds. A check no longer wanted reads nothing.
TEST_F(HealthServiceTest, ExchangeRatesConflictWithinOneLocalDay) {
    inOneTransaction([&] {
        addAsset({"usdcny", "USDCNY", "CNY", "manual", "fx"});
        addAsset({"eurcny", "EURCNY", "CNY", "manual", "fx"});
        addQuote("usdcny", june(14), "7.1");
        addQuote("usdcny", june(14, 20), "7.3", "yahoo");
        addQuote("usdcny", june(14, 9), "7.10", "sina");
        // In UTC this quote and the midnight one of 14 June both fall on 13 June, so grouping by
        // UTC days would report a conflict between 7.2 and 7.1 there.
        addQuote("usdcny", june(13, 23), "7.2");  // an hour before midnight: another day
        addQuote("usdcny", june(12), "7");
        addQuote("usdcny", june(12, 5), "7.5", "yahoo", true);  // removed
        addQuote("usdcny", june(11), "7");
        addQuote("usdcny", june(11), "7.00", "yahoo");  // the same rate
        addQuote("eurcny", june(10), "7.8");
        addQuote("eurcny", june(10, 12), "7.9", "yahoo");
    });
    const auto conflicts = [](const Strings& lines) {
        Strings out;
        for (const auto& line : lines)
            if (line.rfind("fxConflict", 0) == 0) out.push_back(line);
        return out;
    };
    // The message lists the rates from the latest time of day back: 7.3 of 20:00 comes before 7.1,
    // which stands for both 09:00 and midnight.
    const Strings stored = describe(await(service.check("cny", {}, negativeCash())));
    EXPECT_EQ(conflicts(stored), (Strings{"fxConflict [|eurcny|2024-06-10|] EURCNY 在 2024-06-10 存在多个冲突汇率 7.9 / 7.8",
                                          "fxConflict [|usdcny|2024-06-14|] USDCNY 在 2024-06-14 存在多个冲突汇率 7.3 / 7.1"}));
    // No activities are stored in this test, so the empty list is what the stream would deliver.
    const auto fromStream = service.checkStoredRows("cny", {});
    ASSERT_TRUE(fromStream.has_value());
    // Compares whole reports, not just the conflicts, so the negative-cash issues and the order
    // are covered as well.
    EXPECT_EQ(describe(healthReport(*fromStream, negativeCash(), {})), stored);
    // An empty optional keeps an abandoned check apart from a check that found nothing.
    EXPECT_FALSE(service.checkStoredRows("cny", {}, [] { return false; }).has_value());
}

// The report put together from the activities stream (newest first) equals the one read from the table,
// also when activities share date and creation time (the table orders them) and after the stream took in
// a write since its first read.
TEST_F(HealthServiceTest, TheReportFromTheActivitiesStreamEqualsTheStoredOne) {
    // Shared by all rows written with it, so neither date nor creation time can order them. Their
    // ids are out of alphabetical order on purpose: sorting by id would name a1 instead of z9.
    const DateTime tie = DateTime::utc(2024, 2, 1);
    inOneTransaction([&] {
        buildProblemDatabase();
        // Duplicates that only the table orders: the first written names the group.
        addActivity({"z9", "acc_main", "deposit", may(15), "40"}, tie);
        addActivity({"a1", "acc_main", "deposit", may(15), "40.0"}, tie);
        addActivity({"m5", "acc_main", "deposit", may(15), "40"}, tie);
        addActivity({"t2", "acc_snap", "transfer_out", may(26), "5", "g-tie"}, tie);
        addActivity({"t1", "acc_snap", "transfer_in", may(26), "5", "g-tie"}, tie);
        addActivity({"t0", "acc_snap", "transfer_in", may(26), "5", "g-tie"}, tie);
    });
    // Declared before the watch, so it is destroyed after it and the callback has somewhere to
    // write for as long as the watch exists.
    std::vector<ActivityRows> delivered;
    const db::ActivityDao activities(*db);
    const auto watch = activities.watchAll([&](const ActivityRows& rows) { delivered.push_back(rows); });
    ASSERT_TRUE(db::testing::waitUntil([&] { return !delivered.empty(); }));

    // Dereferences without a test because no `wanted` is passed, so the check cannot be called
    // off. The ignored key is the same as in the check() calls it is compared with.
    const auto fromStream = [&](const ActivityRows& rows) {
        return describe(healthReport(*service.checkStoredRows("cny", rows.rows()), negativeCash(),
                                     {"fx-missing:EUR"}));
    };
    const auto expectSame = [](const Strings& actual, const Strings& expected) {
        EXPECT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
            EXPECT_EQ(actual[i], expected[i]) << "at " << i;
    };
    const Strings stored = describe(await(service.check("cny", {"fx-missing:EUR"}, negativeCash())));
    expectSame(fromStream(delivered.back()), stored);
    const auto has = [](const Strings& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Equality alone would also hold if both routes chose the same wrong row, so the expected
    // first row is spelled out here.
    EXPECT_TRUE(has(stored, "duplicateActivity [acc_main||2024-05-15|] 疑似重复活动 3 条（z9）"));
    EXPECT_TRUE(has(stored, "transferGroupInvalid [acc_snap||2024-05-26|transfer:g-tie] 转账分组 g-tie 无效：腿数为 3"));

    const std::size_t before = delivered.back().size();
    addActivity({"m6", "acc_main", "deposit", may(15), "40"}, tie);
    // Waits for the row count to grow by one, since the last delivered list is stale until the
    // stream has taken in the write.
    ASSERT_TRUE(db::testing::waitUntil([&] { return delivered.back().size() == before + 1; }));
    const Strings later = describe(await(service.check("cny", {"fx-missing:EUR"}, negativeCash())));
    expectSame(fromStream(delivered.back()), later);
    // The new row joins the group at its end: the count goes from 3 to 4 and z9 still names it.
    EXPECT_TRUE(has(later, "duplicateActivity [acc_main||2024-05-15|] 疑似重复活动 4 条（z9）"));
}

TEST(HealthIssueTest, IgnoreKeyIsTheIdOrTheKindWithItsSubjectAndDay) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    struct Case {
        HealthIssue issue;
        const char* key;
    };
    const std::optional<std::string> none;
    // Filled by position: kind, message, account, asset, date, id. The message never enters the
    // key, so rewording one does not bring back issues a user has ignored.
    const Case cases[] = {
        {{HealthIssueKind::staleQuote, "m", none, "A", DateTime::local(2024, 3, 1), none}, "staleQuote||A|2024-03-01"},
        {{HealthIssueKind::orphanAccount, "m", "acc", none, std::nullopt, none}, "orphanAccount|acc||"},
        {{HealthIssueKind::taxonomyCycle, "m", none, none, std::nullopt, none}, "taxonomyCycle|||"},
        {{HealthIssueKind::fxMissing, "m", "acc", "A", std::nullopt, "fx-missing:EUR"}, "fx-missing:EUR"},
        {{HealthIssueKind::lotVsSnapshotMismatch, "m", "acc", "A", std::nullopt, ""}, "lotVsSnapshotMismatch|acc|A|"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.issue.ignoreKey(), c.key);
    EXPECT_EQ(healthIssueKindName(HealthIssueKind::staleQuote), "staleQuote");
    EXPECT_EQ(healthIssueKindName(HealthIssueKind::negativeCash), "negativeCash");
    // Pins the number as well as the name, so inserting a kind before this one fails here.
    EXPECT_EQ(static_cast<int>(HealthIssueKind::negativeCash), 16);
    EXPECT_EQ(healthIssueKindName(HealthIssueKind::taxonomyCycle), "taxonomyCycle");
    // The last kind must match the count; a kind added after it requires this line to change along
    // with the constant.
    EXPECT_EQ(static_cast<int>(HealthIssueKind::taxonomyCycle), kHealthIssueKindCount - 1);
}

}  // namespace
}  // namespace qv
