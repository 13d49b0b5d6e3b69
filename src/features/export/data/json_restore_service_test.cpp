/*
 * Checks that a ledger exported as a JSON bundle can be restored into an SQLite database without
 * loss, and that a bundle or a write that fails leaves the stored ledger unchanged. A fixture
 * seeds one database, leaves a second without ledger rows, and records what a restore hands to its
 * two callbacks, the rebuild and the saving of a safety copy. Tests usually export the seeded
 * ledger, alter the bundle in memory, preview or restore it by merge or replace, then export again
 * and compare normalised text. The expected messages are exact, so they also pin the order in
 * which faults are reported. The last test runs without the fixture, on small hand-written
 * bundles.
 */
#include "features/export/data/json_restore_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/money/decimal.h"
#include "features/export/data/json_export_service.h"
#include "features/settings/data/test_data_service.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <QFuture>

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using Json = nlohmann::ordered_json;

// The message of the bundle failure a call raises, or "<ok>".
template <class F>
std::string bundleFailure(F&& f) {
    // A BundleValidationException is the one type caught. Another kind of failure, such as a
    // refusal by the database, passes through and fails the test, so comparing the returned text
    // proves the kind of failure as well as its wording.
    try {
        f();
    } catch (const BundleValidationException& e) {
        return e.message();
    }
    return "<ok>";
}

// The framework builds a new fixture for each test, so the databases start fresh every time.
// rebuilds and savedCopies add up within one test, which is why tests with several restores
// compare the number of copies before and after a single call.
class JsonRestoreServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed has to finish first: the rows below refer to its account seed-account-usd and
        // look up its AAPL asset, and the arrow on that lookup needs the asset to exist.
        await(TestDataService(source, clock).seed());
        // Lists the demo ledger leaves empty.
        await(source->transaction([](db::Executor& ex) {
            const DateTime at = DateTime::local(2024, 6, 28, 15);
            const std::string apple = ex.selectOne<AssetRecord>("WHERE symbol = 'AAPL'")->id;
            ex.insert(QuoteRecordsCompanion::insert("q-aapl-1", apple, at, Decimal("190.25"), "USD", at));
            ex.insert(HoldingsSnapshotRecordsCompanion::insert("snap-usd-0628", "seed-account-usd", at, at));
            ex.insert(SnapshotPositionRecordsCompanion::insert("pos-1", "snap-usd-0628", apple, Decimal(10), "USD"));
            ex.insert(SnapshotBalanceRecordsCompanion::insert("bal-1", "snap-usd-0628", "cash", "USD", Decimal("12.5")));
            ex.insert(TaxonomyRecordsCompanion::insert("tax-1", "Region", "custom", at, at));
            ex.insert(TaxonomyCategoryRecordsCompanion::insert("cat-1", "tax-1", "Asia", at, at));
            // The blanks and the lower case serve two checks: an export must report the base
            // currency as CNY, while a merge must leave the stored text exactly as it is.
            ex.execute("INSERT INTO app_kv (key, value) VALUES ('finance.base_currency', ' cny ')");
        }));
    }

    ExportBundle exportOf(const std::shared_ptr<db::AppDatabase>& database) {
        return await(JsonExportService(database, clockRef).build());
    }
    // Everything but the export time, as text (keys sorted: a bundle read from a file keeps its rows'
    // values, not their key order).
    static std::string ledgerText(ExportBundle b) {
        // Parsing into nlohmann::json, whose objects sort their keys, removes differences of key
        // order. Lists keep their order, so rows that come back in another sequence still count as
        // a difference. The bundle is passed by value, so the caller's export time is untouched.
        b.exportedAt = {};
        return nlohmann::json::parse(b.toJsonText()).dump(1);
    }
    JsonRestoreService restorer(const std::shared_ptr<db::AppDatabase>& database) {
        // The callback returns a finished future, so a restore has no real rebuild to wait for. It
        // captures this, so a service must not outlive the fixture.
        return JsonRestoreService(database, clockRef, [this] {
            ++rebuilds;
            return QtFuture::makeReadyFuture();
        });
    }
    RestoreResult restoreInto(const std::shared_ptr<db::AppDatabase>& database, const ExportBundle& bundle,
                              RestoreMode mode) {
        // The service is a temporary that lives until the end of the full expression. Awaiting
        // inside that expression keeps it alive while the restore runs. The returned path is made
        // up, with no file behind it; tests look for it again in backupPath.
        return await(restorer(database).restore(bundle, mode, [this](const std::string& name, const QByteArray& bytes) {
            savedCopies.emplace_back(name, bytes);
            return QtFuture::makeReadyFuture(std::optional<std::string>("/copies/" + name));
        }));
    }

    // Members are built from top to bottom and destroyed in reverse. The time zone is therefore
    // set before a database is opened, and the databases are released before the directory that
    // holds their files.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // 08:00 UTC is 16:00 in Shanghai, eight hours ahead, which gives the 20250110-160000 in the
    // expected file names.
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    // This shared pointer does not own the clock: its deleter does nothing, because the clock is a
    // member and must not be deleted through it.
    std::shared_ptr<const Clock> clockRef{&clock, [](const Clock*) {}};
    std::shared_ptr<db::AppDatabase> source = db::testing::openDatabase(dir.file("source.sqlite"));
    std::shared_ptr<db::AppDatabase> target = db::testing::openDatabase(dir.file("target.sqlite"));
    int rebuilds = 0;
    std::vector<std::pair<std::string, QByteArray>> savedCopies;
};

TEST_F(JsonRestoreServiceTest, ExportRestoreExportGivesTheSameLedgerThroughTheFileText) {
    const ExportBundle original = exportOf(source);
    EXPECT_EQ(original.baseCurrency, "CNY");
    EXPECT_EQ(original.counts().accounts, 3);
    EXPECT_EQ(original.counts().quotes, 1);
    EXPECT_EQ(original.counts().snapshotPositions, 1);
    const auto file = await(JsonExportService(source, clockRef).exportFile());
    EXPECT_EQ(file.fileName, "quenval-backup-20250110-160000.json");
    EXPECT_EQ(file.mimeType, "application/json");

    // The bundle is read back from the file's text instead of being passed on in memory, so a
    // value lost in writing or parsing shows up when the two ledgers are compared.
    const ExportBundle read = ExportBundle::fromJsonString(file.bytes.toStdString(), clock.now());
    const RestoreResult result = restoreInto(target, read, RestoreMode::replace);
    EXPECT_EQ(result.inserted, original.counts());
    EXPECT_EQ(result.skipped, ExportRowCounts{});
    // The target had no ledger rows to lose, and the replace still saves a copy first. The rebuild
    // is asked for once.
    EXPECT_EQ(rebuilds, 1);
    ASSERT_EQ(savedCopies.size(), 1u);
    EXPECT_EQ(savedCopies[0].first, "quenval-backup-before-restore-20250110-160000.json");
    EXPECT_EQ(result.backupPath, "/copies/quenval-backup-before-restore-20250110-160000.json");
    EXPECT_EQ(ledgerText(exportOf(target)), ledgerText(original));

    // Merging the same bundle again adds nothing and names every row as present already.
    const RestorePreview preview = await(restorer(target).preview(read));
    EXPECT_EQ(preview.conflicts, original.counts());
    EXPECT_EQ(preview.bundleCounts, original.counts());
    EXPECT_EQ(preview.totalConflicts(), (RestorePreview{{}, original.counts(), {}}.totalConflicts()));
    EXPECT_GT(preview.totalConflicts(), 20);
    EXPECT_EQ(preview.ignored, std::vector<std::string>{});  // our own file: every key is known
    const RestoreResult merged = restoreInto(target, read, RestoreMode::merge);
    EXPECT_EQ(merged.inserted, ExportRowCounts{});
    EXPECT_EQ(merged.skipped, original.counts());
    // A merge leaves the stored rows in place, so it makes no backup.
    EXPECT_FALSE(merged.backupBytes.has_value());
    EXPECT_EQ(ledgerText(exportOf(target)), ledgerText(original));
}

TEST_F(JsonRestoreServiceTest, ThePreviewNamesWhatTheFormatLacksAndTheRestoreLeavesItOut) {
    const ExportBundle original = exportOf(source);
    // The extra keys go into the parsed document and not into an ExportBundle, because they have
    // to pass through fromJsonString as the keys of a foreign file would.
    Json doc = Json::parse(await(JsonExportService(source, clockRef).exportFile()).bytes.toStdString());
    doc["budgets"] = Json::array({Json{{"id", "b1"}}});
    doc["settings"]["theme"] = "dark";
    doc["accounts"][0]["color"] = "red";
    doc["activities"][0]["mood"] = "calm";
    doc["activities"][1]["mood"] = "tense";  // named once
    doc["activities"][1]["tags"] = Json::array();
    doc["fxRates"] = Json::array({Json{{"extra", 1}}});  // never restored, so never looked at
    const ExportBundle bundle = ExportBundle::fromJsonString(doc.dump(), clock.now());

    const RestorePreview preview = await(restorer(target).preview(bundle));
    // The order is not that of the text: budgets was appended at the end of the document but is
    // named first. Top-level keys lead, then settings, then the fields of the lists.
    EXPECT_EQ(preview.ignored, (std::vector<std::string>{"budgets", "settings.theme", "accounts.color",
                                                         "activities.mood", "activities.tags"}));
    const RestoreResult result = restoreInto(target, bundle, RestoreMode::replace);
    EXPECT_EQ(result.inserted, original.counts());
    EXPECT_EQ(ledgerText(exportOf(target)), ledgerText(original));
}

TEST_F(JsonRestoreServiceTest, FileWrittenRowByRowIsTheBundleText) {
    await(source->transaction([](db::Executor& ex) {
        const DateTime at = DateTime::local(2024, 6, 28, 15);
        // An asset of type fx makes its quote appear in fxRates, which would otherwise be empty
        // here. The quotation marks in the name need escaping, and both ways of writing must do it
        // alike for the texts to match byte for byte.
        auto pair = AssetRecordsCompanion::insert("fx-usdcny", "USD/CNY", "Dollar \"in\" yuan", "CNY", at, at);
        pair.instrumentType = std::string("fx");
        ex.insert(pair);
        ex.insert(QuoteRecordsCompanion::insert("q-fx-1", "fx-usdcny", at, Decimal("7.1"), "CNY", at));
    }));
    const ExportBundle bundle = exportOf(source);
    ASSERT_EQ(bundle.fxRates.size(), 1u);
    EXPECT_EQ(await(JsonExportService(source, clockRef).exportFile()).bytes.toStdString(), bundle.toJsonText());
    // Every list empty.
    EXPECT_EQ(await(JsonExportService(target, clockRef).exportFile()).bytes.toStdString(),
              exportOf(target).toJsonText());
}

// Each spoiled bundle is restored over the ledger it was exported from, so rows cleared or added
// before the fault would show against the text taken at the start. The cases share one database,
// which works only while each failed restore leaves it as it was.
TEST_F(JsonRestoreServiceTest, BadBundlesAndFailingInsertsLeaveTheDatabaseAsItWas) {
    const ExportBundle good = exportOf(source);
    const std::string before = ledgerText(good);
    struct Case {
        const char* what;
        std::function<void(ExportBundle&)> spoil;
        std::string failure;  // "" for a database failure (a constraint) rather than a bundle one
    } cases[] = {
        {"activity of an unknown account",
         [](ExportBundle& b) { b.activities.at(0)["accountId"] = "nowhere"; },
         "活动 " + good.activities.at(0)["id"].get<std::string>() + " 引用了不存在的账户 nowhere。"},
        {"repeated id", [](ExportBundle& b) { b.accounts.push_back(b.accounts.at(0)); },
         "accounts 中存在重复 id：" + good.accounts.at(0)["id"].get<std::string>() + "。"},
        {"bad decimal in a new row", [](ExportBundle& b) {
             // The copy needs an id of its own and no idempotency key. Otherwise it could be
             // rejected for repeating those of the first activity, and the fee, with a comma where
             // the point belongs, would not be reached.
             Json row = b.activities.at(0);
             row["id"] = "new-activity";
             row["idempotencyKey"] = nullptr;
             row["fee"] = "1,5";
             b.activities.push_back(row);
         }, "activity 的 fee 不是有效数字：1,5。"},
        {"blank decimal", [](ExportBundle& b) { b.quotes.at(0)["close"] = "  "; }, "quotes[0] 缺少 close。"},
        {"bad date", [](ExportBundle& b) { b.quotes.at(0)["day"] = "yesterday"; }, "quotes[0] 的 day 不是有效日期。"},
        {"position of an unknown snapshot", [](ExportBundle& b) { b.snapshotPositions.at(0)["snapshotId"] = "s?"; },
         "持仓行 pos-1 引用了不存在的快照 s?。"},
        {"two assets with one natural key", [](ExportBundle& b) {
             // A new id does not make a new asset: symbol and quote currency together must be
             // unique in the bundle. The message joins the two values with a bar.
             Json copy = b.assets.at(0);
             copy["id"] = "another";
             b.assets.push_back(copy);
         }, "assets 的 symbol+quoteCurrency 存在重复值：" + good.assets.at(0)["symbol"].get<std::string>() + "|" +
                good.assets.at(0)["quoteCurrency"].get<std::string>() + "。"},
        // Passes every check, then breaks a column constraint in the middle of the inserts.
        {"name too long for its column", [](ExportBundle& b) {
             // The new id gets the copy past the check for repeated ids, and the 65 characters
             // meet their limit only when the row is written. In a replace the old rows are gone
             // from the tables by then, so they have to come back.
             Json row = b.taxonomies.at(0);
             row["id"] = "new-taxonomy";
             row["name"] = std::string(65, 'x');
             b.taxonomies.push_back(row);
         }, ""},
    };
    for (const auto& c : cases) {
        for (RestoreMode mode : {RestoreMode::merge, RestoreMode::replace}) {
            ExportBundle bad = good;
            c.spoil(bad);
            const std::size_t copies = savedCopies.size();
            bool failed = false;
            std::string message;
            try {
                restoreInto(source, bad, mode);
            } catch (const BundleValidationException& e) {
                failed = true;
                message = e.message();
            } catch (const std::exception&) {
                failed = true;
            }
            EXPECT_TRUE(failed) << c.what;
            // A database failure is not held to these two checks. Its text comes from the
            // database, and a replace has by then passed the bundle checks and may have handed
            // over its copy.
            if (!c.failure.empty()) {
                EXPECT_EQ(message, c.failure) << c.what;
                // Rejected before the safety copy.
                EXPECT_EQ(savedCopies.size(), copies) << c.what;
            }
            EXPECT_EQ(ledgerText(exportOf(source)), before) << c.what << (mode == RestoreMode::merge ? " merge" : " replace");
        }
    }
    // A rebuild belongs after a successful write. The count of 0 means that no failed attempt
    // asked for one, in either mode.
    EXPECT_EQ(rebuilds, 0);
    // A read failure of the file itself changes nothing either.
    const std::string unreadable = "JSON 无法解析：";
    // The first 500 bytes leave the outer object unclosed, so parsing fails. Only the start of the
    // message is compared, because further detail may follow it. Both substr and size count bytes,
    // so the multi-byte characters are not cut apart.
    EXPECT_EQ(bundleFailure([&] { ExportBundle::fromJsonString(good.toJsonText().substr(0, 500), clock.now()); })
                  .substr(0, unreadable.size()),
              unreadable);
}

// A bundle with thousands of new rows after the demo ledger's: more than one batch of writes per list.
ExportBundle withManyNewRows(ExportBundle b, int count) {
    // The templates are copies and not references, because push_back below can move the storage of
    // the lists. The bundle must hold at least one activity and one quote, or at(0) throws. With
    // the fixture's single quote at index 0, late-quote-i lands at index i + 1, so quotes.at(1) is
    // late-quote-0.
    const Json activity = b.activities.at(0);
    const Json quote = b.quotes.at(0);
    for (int i = 0; i < count; ++i) {
        Json a = activity;
        a["id"] = "late-activity-" + std::to_string(i);
        // A key copied from the template would be repeated within the bundle and get it rejected.
        // Null keys do not clash with each other.
        a["idempotencyKey"] = nullptr;
        b.activities.push_back(std::move(a));
        Json q = quote;
        q["id"] = "late-quote-" + std::to_string(i);
        // Asset, day and source together must be unique. The copies share the asset and the day,
        // so the source has to vary.
        q["source"] = "late-source-" + std::to_string(i);
        b.quotes.push_back(std::move(q));
    }
    return b;
}

// The rows before the fault are sound, so a restore that wrote while it checked would have put
// thousands of them in first. The unchanged ledger and the unchanged number of copies show that
// the whole bundle is checked before that point.
TEST_F(JsonRestoreServiceTest, AFaultInTheLastRowsLeavesTheDatabaseAsItWas) {
    // The new rows count from 0, so the last ones are late-activity-2499 and late-quote-2499. With
    // the stored quote in front there are 2501 quotes, and the last one is reported as
    // quotes[2500].
    const ExportBundle good = withManyNewRows(exportOf(source), 2500);
    const std::string before = ledgerText(exportOf(source));
    struct Case {
        const char* what;
        std::function<void(ExportBundle&)> spoil;
        std::string failure;  // "" for a write the database refuses
    } cases[] = {
        {"last activity of an unknown account", [](ExportBundle& b) { b.activities.back()["accountId"] = "nowhere"; },
         "活动 late-activity-2499 引用了不存在的账户 nowhere。"},
        {"bad decimal in the last new activity", [](ExportBundle& b) { b.activities.back()["fee"] = "1,5"; },
         "activity 的 fee 不是有效数字：1,5。"},
        {"last quote without a date", [](ExportBundle& b) { b.quotes.back()["day"] = nullptr; },
         "quotes[" + std::to_string(good.quotes.size() - 1) + "] 的 day 不是有效日期。"},
        {"repeated id at the end", [](ExportBundle& b) { b.quotes.push_back(b.quotes.at(1)); },
         "quotes 中存在重复 id：late-quote-0。"},
        // Passes every check; the database refuses the last quote after thousands of rows went in.
        {"last quote refused by the database", [](ExportBundle&) {}, ""},
    };
    // The trigger stays in place for the whole loop. It does not disturb the cases with a bundle
    // fault, which are rejected before a row is written. The unspoiled bundle of the last case
    // runs into it.
    await(source->run([](db::Executor& ex) {
        ex.execute("CREATE TRIGGER refuse_last_quote BEFORE INSERT ON quote_records WHEN NEW.id = 'late-quote-2499' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }));
    for (const auto& c : cases) {
        for (RestoreMode mode : {RestoreMode::merge, RestoreMode::replace}) {
            ExportBundle bad = good;
            c.spoil(bad);
            const std::size_t copies = savedCopies.size();
            std::string message = "<ok>";
            try {
                restoreInto(source, bad, mode);
            } catch (const BundleValidationException& e) {
                message = e.message();
            } catch (const std::exception& e) {
                message = std::string("database: ") + e.what();
            }
            const char* modeName = mode == RestoreMode::merge ? " merge" : " replace";
            if (c.failure.empty()) {
                // The wording around the trigger's own word belongs to the database layer, so the
                // test looks for that word alone.
                EXPECT_NE(message.find("refused"), std::string::npos) << c.what << modeName << ": " << message;
            } else {
                EXPECT_EQ(message, c.failure) << c.what << modeName;
                EXPECT_EQ(savedCopies.size(), copies) << c.what << modeName;  // rejected before the safety copy
            }
            EXPECT_EQ(ledgerText(exportOf(source)), before) << c.what << modeName;
        }
    }
    EXPECT_EQ(rebuilds, 0);
}

// Lists long enough that their rows are built while earlier batches are written: a refusal in the middle
// (the builder is batches ahead) or at the end leaves nothing, and what goes in keeps the bundle's order.
TEST_F(JsonRestoreServiceTest, LongListsGoInInTheBundlesOrderOrNotAtAll) {
    const ExportBundle many = withManyNewRows(exportOf(source), 4500);
    const std::string before = ledgerText(exportOf(source));
    const auto cacheSize = [](const std::shared_ptr<db::AppDatabase>& database) {
        return await(database->run([](db::Executor& ex) { return ex.selectValue("PRAGMA cache_size")->toInt(); }));
    };
    const std::int64_t cacheBefore = cacheSize(source);
    // The refusals stop the write in the middle of the quotes, at the last activity and at the
    // first new quote. In a merge late-quote-0 is the first quote written at all, because the one
    // before it is already stored and is skipped.
    const struct {
        const char* table;
        const char* id;
    } refusals[] = {{"quote_records", "late-quote-2100"},
                    {"activity_records", "late-activity-4499"},
                    {"quote_records", "late-quote-0"}};
    for (const auto& r : refusals) {
        await(source->run([&](db::Executor& ex) {
            ex.execute(std::string("CREATE TRIGGER refuse_row BEFORE INSERT ON ") + r.table + " WHEN NEW.id = '" +
                       r.id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }));
        for (RestoreMode mode : {RestoreMode::merge, RestoreMode::replace}) {
            std::string message = "<ok>";
            try {
                restoreInto(source, many, mode);
            } catch (const std::exception& e) {
                message = e.what();
            }
            const char* modeName = mode == RestoreMode::merge ? " merge" : " replace";
            EXPECT_NE(message.find("refused"), std::string::npos) << r.id << modeName << ": " << message;
            EXPECT_EQ(ledgerText(exportOf(source)), before) << r.id << modeName;
        }
        // The next pass creates a trigger of the same name, so this one has to go first. Left in
        // place it would also refuse its row in the later passes and hide where they stop.
        await(source->run([](db::Executor& ex) { ex.execute("DROP TRIGGER refuse_row"); }));
    }
    EXPECT_EQ(rebuilds, 0);
    // This is read after six failed restores, three refusals in two modes, so it covers the way
    // out through an exception. The check on the target further down covers success.
    EXPECT_EQ(cacheSize(source), cacheBefore);  // the larger page cache lasts only while a restore writes

    const RestoreResult result = restoreInto(target, many, RestoreMode::replace);
    EXPECT_EQ(result.inserted.activities, int(many.activities.size()));
    EXPECT_EQ(result.inserted.quotes, int(many.quotes.size()));
    // SQLite normally gives a new row a rowid above the largest in the table, so in a table filled
    // from empty the rowid order is the order of insertion. That can be compared directly with the
    // order of the bundle's rows.
    const auto idsInRowOrder = [&](const char* table) {
        return await(target->run([table](db::Executor& ex) {
            std::vector<std::string> ids;
            for (const auto& row : ex.select(std::string("SELECT id FROM ") + table + " ORDER BY rowid"))
                ids.push_back(row.at(0).toText());
            return ids;
        }));
    };
    const auto idsOf = [](const BundleRows& rows) {
        std::vector<std::string> ids;
        for (const auto& row : rows) ids.push_back(row["id"].get<std::string>());
        return ids;
    };
    EXPECT_EQ(idsInRowOrder("activity_records"), idsOf(many.activities));
    EXPECT_EQ(idsInRowOrder("quote_records"), idsOf(many.quotes));
    EXPECT_EQ(cacheSize(target), cacheBefore);
}

// Activities and quotes are checked side by side; the bundle is still judged as if one list came after
// the other: a fault that rejects at once wins in list order, before any fault of another kind.
TEST_F(JsonRestoreServiceTest, FaultsInActivitiesAndQuotesAreJudgedInListOrder) {
    const ExportBundle many = withManyNewRows(exportOf(source), 300);
    const std::string before = ledgerText(exportOf(source));
    // Taken together, the cases rank the faults. A missing or repeated id is reported first, then
    // a reference to something that does not exist, then a value that cannot be converted. Within
    // one rank, activities come before quotes.
    struct Case {
        const char* what;
        std::function<void(ExportBundle&)> spoil;
        std::string failure;
    } cases[] = {
        {"repeated ids in both", [](ExportBundle& b) {
             b.activities.push_back(b.activities.back());
             b.quotes.push_back(b.quotes.back());
         }, "activities 中存在重复 id：late-activity-299。"},
        {"an activity without an id, a repeated quote id", [](ExportBundle& b) {
             b.activities.at(200).erase("id");
             b.quotes.push_back(b.quotes.at(10));
         }, "activities[200] 缺少 id。"},
        {"a bad activity field, a repeated quote id", [](ExportBundle& b) {
             // Activities come first in list order, but an unknown account ranks below a repeated
             // id, so the fault of the quote is the one reported.
             b.activities.at(250)["accountId"] = "nowhere";
             b.quotes.push_back(b.quotes.back());
         }, "quotes 中存在重复 id：late-quote-299。"},
        {"a bad quote field, a bad activity value", [](ExportBundle& b) {
             // The same holds one rank lower: the unknown asset of a quote is reported ahead of
             // the unreadable fee of an activity.
             b.quotes.back()["assetId"] = "nothing";
             b.activities.back()["fee"] = "1,5";
         }, "行情 late-quote-299 引用了不存在的资产 nothing。"},
        {"bad values in both", [](ExportBundle& b) {
             // Both faults have the same rank, so list order decides. The activity wins although
             // the quote's fault sits at a lower index in its own list.
             b.quotes.at(250)["open"] = "x";
             b.activities.back()["fee"] = "1,5";
         }, "activity 的 fee 不是有效数字：1,5。"},
    };
    for (const auto& c : cases) {
        for (RestoreMode mode : {RestoreMode::merge, RestoreMode::replace}) {
            ExportBundle bad = many;
            c.spoil(bad);
            const std::size_t copies = savedCopies.size();
            const char* modeName = mode == RestoreMode::merge ? " merge" : " replace";
            EXPECT_EQ(bundleFailure([&] { restoreInto(source, bad, mode); }), c.failure) << c.what << modeName;
            EXPECT_EQ(savedCopies.size(), copies) << c.what << modeName;
            EXPECT_EQ(ledgerText(exportOf(source)), before) << c.what << modeName;
        }
        // A preview has to give the same verdict as a restore. The bundle is local to the lambda
        // and await finishes inside it, so the bundle outlives the work done on it.
        EXPECT_EQ(bundleFailure([&] {
                      ExportBundle bad = many;
                      c.spoil(bad);
                      await(restorer(source).preview(bad));
                  }),
                  c.failure)
            << c.what << " preview";
    }
}

// Lists this long are checked in runs of their rows side by side; the bundle is judged as one walk over
// each list would judge it: an id or key repeated from an earlier run counts at its row, the first fault of
// each kind wins whichever run met it, and a quote key planned in an earlier run leaves the later row out.
TEST_F(JsonRestoreServiceTest, FaultsAcrossRunsOfALongListAreJudgedAsInOneWalk) {
    const ExportBundle many = withManyNewRows(exportOf(source), 4500);
    const std::string before = ledgerText(exportOf(source));
    // Expected ids and keys are read from the unspoiled bundle. With one stored quote in front,
    // index 10 is late-quote-9.
    const auto idAt = [](const BundleRows& rows, std::size_t i) { return rows.at(i)["id"].get<std::string>(); };
    const auto quoteKeyAt = [&](std::size_t i) {
        // The key holds the calendar day and not the full time, so two quotes of one asset and
        // source on the same day count as one.
        const Json& q = many.quotes.at(i);
        return q["assetId"].get<std::string>() + "|" + DateTime::tryParse(q["day"].get<std::string>())->dayKey() +
               "|" + q["source"].get<std::string>();
    };
    const std::string repeatedKey = "quotes 的 assetId+day+source 存在重复值：";
    struct Case {
        const char* what;
        std::function<void(ExportBundle&)> spoil;
        std::string failure;
    } cases[] = {
        {"an id of the first run repeated, then a row without an id", [](ExportBundle& b) {
             // Row 1500 comes before row 3500, so the repeated late-quote-9 is reported and the
             // absent id is not.
             b.quotes.at(1500)["id"] = b.quotes.at(10)["id"];
             b.quotes.at(3500).erase("id");
         }, "quotes 中存在重复 id：" + idAt(many.quotes, 10) + "。"},
        {"a row without an id, then an id of the first run repeated", [](ExportBundle& b) {
             // The reverse of the case above: the row without an id now stands first, at 1300,
             // ahead of the repeat at 3300.
             b.quotes.at(1300).erase("id");
             b.quotes.at(3300)["id"] = b.quotes.at(10)["id"];
         }, "quotes[1300] 缺少 id。"},
        {"a key repeated within a run before one repeated from the first run", [](ExportBundle& b) {
             // The rows share asset and day, so copying a source is enough to repeat a key. Row
             // 1600 repeats row 1100 and row 2500 repeats row 30. The repeat at the lower row
             // wins, so the message carries late-source-1099, although the key of row 30 was seen
             // sooner.
             b.quotes.at(2500)["source"] = b.quotes.at(30)["source"];
             b.quotes.at(1600)["source"] = b.quotes.at(1100)["source"];
         }, repeatedKey + quoteKeyAt(1100) + "。"},
        {"a key of the first run repeated before one repeated within a later run", [](ExportBundle& b) {
             // Here the repeat that reaches back to the first run stands earlier, at row 1200
             // against row 3800, so the key of row 40 is reported.
             b.quotes.at(1200)["source"] = b.quotes.at(40)["source"];
             b.quotes.at(3800)["source"] = b.quotes.at(3700)["source"];
         }, repeatedKey + quoteKeyAt(40) + "。"},
        {"a bad value in the first run, a bad field in the last", [](ExportBundle& b) {
             // The kind of fault counts before the position: the unreadable price at row 50 gives
             // way to the unknown asset at row 4000.
             b.quotes.at(50)["open"] = "x";
             b.quotes.at(4000)["assetId"] = "nothing";
         }, "行情 " + idAt(many.quotes, 4000) + " 引用了不存在的资产 nothing。"},
        {"bad values in two later runs", [](ExportBundle& b) {
             // Both faults are unreadable values, so the lower row decides. Row 1150 is reported
             // whichever run finishes first, although the code spoils row 4100 before it.
             b.quotes.at(4100)["low"] = "z";
             b.quotes.at(1150)["high"] = "y";
         }, "quote 的 high 不是有效数字：y。"},
        {"ids repeated across the runs of both lists", [](ExportBundle& b) {
             // An activity id repeated in the last row still beats a quote id repeated at row
             // 2000, because activities are judged first.
             b.quotes.at(2000)["id"] = b.quotes.at(1)["id"];
             b.activities.back()["id"] = b.activities.at(5)["id"];
         }, "activities 中存在重复 id：" + idAt(many.activities, 5) + "。"},
    };
    for (const auto& c : cases) {
        ExportBundle bad = many;
        c.spoil(bad);
        EXPECT_EQ(bundleFailure([&] { await(restorer(source).preview(bad)); }), c.failure) << c.what << " preview";
        EXPECT_EQ(bundleFailure([&] { restoreInto(source, bad, RestoreMode::merge); }), c.failure) << c.what;
        EXPECT_EQ(ledgerText(exportOf(source)), before) << c.what;
    }

    // The stored asset under another id in the bundle: a quote of it in the first run and one of the stored
    // id in the last run land on one key. The write takes the first and leaves the second out; the preview
    // counts it as the merge does.
    ExportBundle rewritten = many;
    std::string appleId;
    // Only the asset's own row gets a new id here; the quotes keep the stored one, apart from row
    // 101 below. Both ids lead to one asset, because the renamed row still has the stored symbol
    // and quote currency.
    for (auto& a : rewritten.assets)
        if (a["symbol"] == "AAPL") {
            appleId = a["id"].get<std::string>();
            a["id"] = "apple-elsewhere";
        }
    // These two checks guard the setup. Without a renamed asset, or with row 3501 quoting another
    // one, the pair below would not share a key and the counts would prove nothing.
    ASSERT_FALSE(appleId.empty());
    ASSERT_EQ(rewritten.quotes.at(3501)["assetId"], appleId);
    rewritten.quotes.at(101)["assetId"] = "apple-elsewhere";
    rewritten.quotes.at(101)["source"] = "shared";
    rewritten.quotes.at(3501)["source"] = "shared";
    const RestorePreview preview = await(restorer(source).preview(rewritten));
    EXPECT_EQ(preview.conflicts.quotes, 2);  // the stored quote and the second of the pair
    const RestoreResult merged = restoreInto(source, rewritten, RestoreMode::merge);
    // The bundle holds 4501 quotes. Row 0 is stored already and row 3501 falls on the key planned
    // for row 101, so 4501 - 2 = 4499 go in.
    EXPECT_EQ(merged.inserted.quotes, int(rewritten.quotes.size()) - 2);
    EXPECT_EQ(merged.skipped, preview.conflicts);
}

TEST_F(JsonRestoreServiceTest, MergeKeepsEveryStoredRowAndAddsOnlyTheNewOnes) {
    ExportBundle b = withManyNewRows(exportOf(source), 1200);
    const Json stored = b.activities.at(0);
    // Present by id with other values, and present by idempotency key under another id: both stay as stored.
    b.activities.at(0)["notes"] = "changed elsewhere";
    b.activities.at(0)["amount"] = "999";
    // The twin copies the second activity. Its key is set on the stored row and on the twin, but
    // not on the second activity in the bundle: the key would then occur twice there and the whole
    // bundle would be rejected.
    Json twin = b.activities.at(1);
    const std::string twinKey = "twin-key";
    await(source->run([&](db::Executor& ex) {
        ex.execute("UPDATE activity_records SET idempotency_key = '" + twinKey + "' WHERE id = '" +
                   twin["id"].get<std::string>() + "'");
    }));
    twin["id"] = "twin-elsewhere";
    twin["idempotencyKey"] = twinKey;
    b.activities.push_back(twin);
    const ExportBundle beforeMerge = exportOf(source);

    const RestorePreview preview = await(restorer(source).preview(b));
    const RestoreResult r = restoreInto(source, b, RestoreMode::merge);
    EXPECT_EQ(preview.conflicts, r.skipped);
    EXPECT_EQ(r.inserted.activities, 1200);
    // The stored activities are matched by id, including the one whose notes and amount were
    // changed. The twin, matched by its key, is the one more.
    EXPECT_EQ(r.skipped.activities, int(beforeMerge.activities.size()) + 1);
    EXPECT_EQ(r.inserted.quotes, 1200);
    EXPECT_EQ(r.skipped.quotes, int(beforeMerge.quotes.size()));
    EXPECT_EQ(r.inserted.accounts + r.inserted.assets + r.inserted.holdingsSnapshots, 0);
    const ExportBundle after = exportOf(source);
    EXPECT_EQ(after.activities.size(), beforeMerge.activities.size() + 1200);
    for (const auto& row : after.activities) {
        if (row["id"] == stored["id"]) {
            EXPECT_EQ(row["notes"], stored["notes"]);
            EXPECT_EQ(row["amount"], stored["amount"]);
        }
        EXPECT_NE(row["id"], "twin-elsewhere");
    }
    // The new rows keep the bundle's order of writes: every one is there, under its own id.
    std::set<std::string> ids;
    for (const auto& row : after.quotes) ids.insert(row["id"].get<std::string>());
    EXPECT_TRUE(ids.contains("late-quote-0"));
    EXPECT_TRUE(ids.contains("late-quote-1199"));
}

TEST_F(JsonRestoreServiceTest, MergeRewritesToStoredIdsAndSkipsWhatWouldDoubleHoldings) {
    ExportBundle b = exportOf(source);
    // The replace first gives the target the ledger under its original ids, so the merge below
    // meets stored rows whose ids differ from those in the altered bundle.
    restoreInto(target, b, RestoreMode::replace);
    // The same ledger exported elsewhere: the asset and the snapshot carry other ids, the snapshot
    // its positions and balances under new ids, and a new quote of that asset collides on its day.
    const std::string appleId = [&] {
        for (const auto& a : b.assets)
            if (a["symbol"] == "AAPL") return a["id"].get<std::string>();
        return std::string();
    }();
    for (auto& a : b.assets)
        if (a["id"] == appleId) a["id"] = "apple-elsewhere";
    // References have to follow the rename. The contains test comes first because operator[] on a
    // non-const object would add an absent key with a null value.
    for (auto* list : {&b.activities, &b.quotes, &b.snapshotPositions, &b.assetTaxonomyAssignments})
        for (auto& row : *list)
            if (row.contains("assetId") && row["assetId"] == appleId) row["assetId"] = "apple-elsewhere";
    // The ids change, while the account and the time of the snapshot stay the same; the merge must
    // still count it as present.
    b.holdingsSnapshots.at(0)["id"] = "snap-elsewhere";
    b.snapshotPositions.at(0)["id"] = "pos-elsewhere";
    b.snapshotPositions.at(0)["snapshotId"] = "snap-elsewhere";
    b.snapshotBalances.at(0)["id"] = "bal-elsewhere";
    b.snapshotBalances.at(0)["snapshotId"] = "snap-elsewhere";
    b.quotes.at(0)["id"] = "q-elsewhere";
    Json later = b.quotes.at(0);
    later["id"] = "q-later";
    // The copy keeps its asset and source but moves from 28 June to 1 July, which gives it a key
    // of its own.
    later["day"] = "2024-07-01T15:00:00.000";
    b.quotes.push_back(later);
    // The target does not have this setting, so it is not among the 2 skipped ones that the
    // warning reports.
    b.appKv["ui.fresh"] = "1";

    const RestorePreview preview = await(restorer(target).preview(b));
    // The renamed AAPL is counted as well. Its id matches nothing in the target, so it has to be
    // found by symbol and quote currency.
    EXPECT_EQ(preview.conflicts.assets, int(b.assets.size()));
    const RestoreResult r = restoreInto(target, b, RestoreMode::merge);
    EXPECT_EQ(r.inserted.assets, 0);
    EXPECT_EQ(r.inserted.holdingsSnapshots, 0);
    EXPECT_EQ(r.skipped.holdingsSnapshots, 1);
    // Not a second set of holdings under the stored snapshot.
    EXPECT_EQ(r.inserted.snapshotPositions, 0);
    EXPECT_EQ(r.skipped.snapshotPositions, 1);
    EXPECT_EQ(r.skipped.snapshotBalances, 1);
    // The old-day quote of the renamed asset would break the unique index: skipped; the new day goes in
    // under the stored asset id.
    EXPECT_EQ(r.inserted.quotes, 1);
    EXPECT_EQ(r.skipped.quotes, 1);
    const auto quotes = await(target->run([](db::Executor& ex) { return ex.selectRows<QuoteRecord>("ORDER BY day"); }));
    ASSERT_EQ(quotes.size(), 2u);
    // The rows are ordered by day, 28 June and then 1 July, so index 1 has to be the added quote.
    EXPECT_EQ(quotes[1].id, "q-later");
    EXPECT_EQ(quotes[1].assetId, appleId);
    const auto positions = await(target->run([](db::Executor& ex) { return ex.selectRows<SnapshotPositionRecord>(); }));
    EXPECT_EQ(positions.size(), 1u);
    const auto kv = await(target->run([](db::Executor& ex) {
        return ex.select("SELECT value FROM app_kv WHERE key = 'finance.base_currency'").at(0).at(0).toText();
    }));
    EXPECT_EQ(kv, " cny ");  // present values stay
    EXPECT_EQ(preview.warnings, (std::vector<std::string>{"合并模式跳过 2 项已存在的设置。"}));
}

TEST_F(JsonRestoreServiceTest, AReplaceWhoseSafetyCopyCannotBeSavedClearsNothing) {
    const std::string before = ledgerText(exportOf(source));
    bool failed = false;
    try {
        // Restoring an empty bundle by replace would leave an empty ledger, so unchanged text
        // shows that nothing was cleared ahead of the copy. The failure arrives through the
        // returned future and not as a throw in the callback, and it must come out of await with
        // its type and text intact.
        await(restorer(source).restore(ExportBundle{}, RestoreMode::replace, [](const std::string&, const QByteArray&) {
            return QtFuture::makeExceptionalFuture<std::optional<std::string>>(
                std::make_exception_ptr(std::runtime_error("disk full")));
        }));
    } catch (const std::runtime_error& e) {
        failed = std::string(e.what()) == "disk full";
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(ledgerText(exportOf(source)), before);
    EXPECT_EQ(rebuilds, 0);
}

// What the projection triggers of a database say, and the markers they wrote.
struct ProjectionMarkerState {
    std::vector<std::string> triggers;  // name and statement
    std::vector<std::string> markers;   // scope, earliest day, writes
    // Both lists are read in sorted order, so equality depends on their content and not on the
    // order in which triggers or markers were created.
    bool operator==(const ProjectionMarkerState&) const = default;
};

ProjectionMarkerState projectionMarkersOf(const std::shared_ptr<db::AppDatabase>& database) {
    return await(database->run([](db::Executor& ex) {
        ProjectionMarkerState s;
        for (const auto& r : ex.select("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"))
            s.triggers.push_back(r.at(0).toText() + ": " + r.at(1).toText());
        // A null earliest day is written as a dash, which keeps it apart from a day of 0.
        for (const auto& r : ex.select("SELECT scope, dirty_from, version FROM projection_state_records ORDER BY scope"))
            s.markers.push_back(r.at(0).toText() + " " + (r.at(1).isNull() ? "-" : r.at(1).toText()) + " " +
                                r.at(2).toText());
        return s;
    }));
}

// A replace marks for the projection exactly what the triggers mark when the same rows go in one by one
// (here: a merge into an emptied database), and a replace that fails leaves triggers and markers as they were.
TEST_F(JsonRestoreServiceTest, AReplaceMarksTheProjectionAsTheTriggersMarkIt) {
    ExportBundle b = exportOf(source);
    ASSERT_GE(b.accounts.size(), 2u);
    const std::string first = b.accounts.at(0)["id"], second = b.accounts.at(1)["id"];
    Json fx = b.assets.at(0);
    fx["id"] = "fx-eur-usd";
    fx["symbol"] = "EURUSD";
    // The type is in upper case here and in lower case in the row-by-row test. Both must be taken
    // as an exchange rate, which the fx: marker confirms at the end of this test.
    fx["instrumentType"] = "FX";
    b.assets.push_back(fx);
    const std::string stock = b.assets.at(0)["id"];
    const Json quote = b.quotes.at(0);
    int n = 0;
    // The later day of the exchange rate comes first, so its earliest day has to be found as a
    // minimum and not taken from the first row. The counter is raised between id and source, so
    // ids run from 0 and sources from 1; marker-quote-2 is the last quote.
    for (const auto& [asset, day] : std::vector<std::pair<std::string, std::string>>{
             {"fx-eur-usd", "2024-03-02T00:00:00.000"}, {"fx-eur-usd", "2024-02-01T23:30:00.000"},
             {stock, "2023-12-31T00:10:00.000"}}) {
        Json q = quote;
        q["id"] = "marker-quote-" + std::to_string(n++);
        q["assetId"] = asset;
        q["day"] = day;
        q["source"] = "marker-" + std::to_string(n);
        b.quotes.push_back(q);
    }
    const Json activity = b.activities.at(0);
    struct Row {
        std::string account;
        std::string day;
        // These fields are Json so that they can be null as well as text. A null group and a blank
        // one are separate inputs here, and so are a null override and one of blanks.
        Json group, type, override;
    };
    const Row rows[] = {
        // A transfer group over two accounts and three days, another with two rows of one account and day
        // before a row of the other account, blank groups.
        {first, "2024-01-05T10:00:00.000", "g1", "transfer_out", nullptr},
        {second, "2024-01-05T10:00:01.000", "g1", "transfer_in", nullptr},
        {second, "2024-01-02T23:59:00.000", "g1", "transfer_in", nullptr},
        {first, "2024-01-07T00:00:00.000", "g1", "fee", nullptr},
        {first, "2024-02-01T08:00:00.000", "g2", "transfer_out", nullptr},
        {first, "2024-02-01T08:30:00.000", "g2", "fee", nullptr},
        {second, "2024-02-01T09:00:00.000", "g2", "transfer_in", nullptr},
        {first, "2024-03-01T08:00:00.000", "", "deposit", nullptr},
        {second, "2024-03-01T08:00:00.000", "", "deposit", nullptr},
        // Splits by type and by override, and an override that makes a split something else.
        {first, "2024-04-01T08:00:00.000", nullptr, "SPLIT", nullptr},
        {first, "2024-04-02T08:00:00.000", nullptr, "buy", "Split"},
        {second, "2024-04-03T08:00:00.000", nullptr, "split", "  "},
        {second, "2024-04-04T08:00:00.000", nullptr, "split", "buy"},
    };
    n = 0;
    for (const Row& r : rows) {
        Json a = activity;
        a["id"] = "marker-activity-" + std::to_string(n++);
        a["idempotencyKey"] = nullptr;
        a["accountId"] = r.account;
        // The rows share one stock, so what varies between them is account, day, group, type and
        // override.
        a["assetId"] = stock;
        a["activityDate"] = r.day;
        a["sourceGroupId"] = r.group;
        a["type"] = r.type;
        a["activityTypeOverride"] = r.override;
        b.activities.push_back(std::move(a));
    }
    // Settings leave the bundle here and both databases below, where the old markers are deleted
    // too. Both paths then start from the same point, and leftover markers cannot add to the write
    // counts.
    b.appKv.clear();

    const auto third = db::testing::openDatabase(dir.file("third.sqlite"));
    for (const auto& database : {target, third})
        await(database->run([](db::Executor& ex) { ex.execute("DELETE FROM app_kv; DELETE FROM projection_state_records"); }));

    // A replace refused by the database in its last quote.
    await(target->run([](db::Executor& ex) {
        ex.execute("CREATE TRIGGER refuse_marker_quote BEFORE INSERT ON quote_records WHEN NEW.id = 'marker-quote-2' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }));
    // The refusing trigger is part of this state, so the failed replace must leave it in place
    // along with the others. It is dropped before the comparison with the third database, which
    // does not have it.
    const ProjectionMarkerState before = projectionMarkersOf(target);
    EXPECT_ANY_THROW(restoreInto(target, b, RestoreMode::replace));
    EXPECT_EQ(projectionMarkersOf(target), before);
    await(target->run([](db::Executor& ex) { ex.execute("DROP TRIGGER refuse_marker_quote"); }));

    // The failed replace left the target without ledger rows, so both databases take the same rows
    // into empty tables, one by replace and one by merge.
    restoreInto(target, b, RestoreMode::replace);
    const RestoreResult merged = restoreInto(third, b, RestoreMode::merge);
    ASSERT_EQ(merged.skipped, ExportRowCounts{});  // every row went in through the triggers
    const ProjectionMarkerState replaced = projectionMarkersOf(target), oneByOne = projectionMarkersOf(third);
    EXPECT_EQ(replaced.triggers, oneByOne.triggers);
    EXPECT_EQ(replaced.markers, oneByOne.markers);
    // The fixture reaches what it is meant to: exchange-rate quotes, splits, and transfers counted per row.
    const auto has = [&](const std::string& prefix) {
        // Searching backwards from position 0 tests whether the text starts with the prefix. The
        // blank after the id in each prefix ends the scope, so a longer id that begins the same
        // way does not match.
        return std::any_of(oneByOne.markers.begin(), oneByOne.markers.end(),
                           [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("fx:fx-eur-usd ")) << ::testing::PrintToString(oneByOne.markers);
    EXPECT_TRUE(has("a:" + stock + " 0 ")) << ::testing::PrintToString(oneByOne.markers);
}

TEST_F(JsonRestoreServiceTest, ReplaceEmptiesTheLedgerTablesAndKeepsAFullSafetyCopy) {
    // This gives the widget table a row, so the count of 0 at the end means that the table was
    // emptied and not that it was empty from the start.
    await(source->run([](db::Executor& ex) {
        ex.execute("INSERT INTO widget_target_records (id, logical_id, target_key, target_value, created_at, "
                   "updated_at) VALUES ('w1', 'x', 'y', '0.5', 0, 0)");
    }));
    const std::string before = ledgerText(exportOf(source));
    ExportBundle empty;
    const RestoreResult r = restoreInto(source, empty, RestoreMode::replace);
    EXPECT_EQ(r.inserted, ExportRowCounts{});
    ASSERT_TRUE(r.backupBytes.has_value());
    // The copy goes through the normal reader, which shows that the returned bytes are a full
    // bundle holding the ledger as it was before the replace.
    EXPECT_EQ(ledgerText(ExportBundle::fromJsonString(r.backupBytes->toStdString(), clock.now())), before);
    const auto counts = await(source->run([](db::Executor& ex) {
        std::vector<std::int64_t> n;
        for (const char* t : {"account_records", "activity_records", "asset_records", "quote_records", "app_kv",
                              "widget_target_records", "holdings_snapshot_records"})
            n.push_back(ex.select(std::string("SELECT COUNT(*) FROM ") + t).at(0).at(0).toInt());
        return n;
    }));
    // Seven tables are counted, so seven zeros are expected. The parentheses matter: braces would
    // make a vector that holds 7 and 0.
    EXPECT_EQ(counts, (std::vector<std::int64_t>(7, 0)));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(JsonRestoreAnalysisTest, DanglingOptionalReferencesWarnAndAreClearedWhileRequiredOnesReject) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    const DateTime now = DateTime::utc(2025, 1, 10, 8);
    const auto bundleOf = [&](const char* text) { return ExportBundle::fromJsonString(text, now); };
    // Besides the lost references, the bundle holds a numeric id, flags and a sort order given as
    // text, and a fractional sort order. None of these may get it rejected, and the id 42 appears
    // in its warning as plain text.
    const ExportBundle b = bundleOf(R"({"schemaVersion": 1,
        "accounts": [{"id": "a1", "name": "Main", "type": "securities", "currency": "USD",
                      "portfolioId": "p-gone", "platformId": "pl-gone", "isActive": "yes", "isArchived": "false"}],
        "assets": [{"id": 42, "symbol": "X", "name": "X", "quoteCurrency": "USD", "underlyingAssetId": "u-gone"}],
        "importTemplates": [{"id": "t1", "name": "T", "configJson": "{}", "accountId": "a-gone"}],
        "platforms": [{"id": "pl1", "name": "Broker", "sortOrder": "7"}],
        "taxonomies": [{"id": "tx", "name": "T", "kind": "custom", "sortOrder": 7.5}]})");
    // A preview against an empty database.
    testing::TempDir dir;
    testing::FakeClock clock{now};
    // The service gets an empty rebuild callback, so a preview has to work without one.
    const JsonRestoreService service(db::testing::openDatabase(dir.file("empty.sqlite")),
                                     std::shared_ptr<const Clock>(&clock, [](const Clock*) {}), {});
    const RestorePreview preview = await(service.preview(b));
    EXPECT_EQ(preview.conflicts, ExportRowCounts{});
    // The warnings follow the order of the checks and not that of the fields. The account's lost
    // portfolio is named near the front, its lost platform last, after those of the asset and the
    // template.
    EXPECT_EQ(preview.warnings,
              (std::vector<std::string>{"合并模式会保留现有组合；替换模式下，迁移包之外引用的组合归属会被置空。",
                                        "账户 a1 的组合不存在，已置空。", "资产 42 的标的资产不存在，已置空。",
                                        "导入模板 t1 的账户不存在，已置空。", "账户 a1 的平台不存在，已置空。"}));

    // Analysis tables of rejections: the first problem in the order of the checks wins.
    struct Case {
        // In the second case the text lists activities first, yet the blank account id is
        // reported: accounts are checked earlier, and a blank id counts as none. In the third,
        // both activities also lack an accountId, but the repeated key is found first. The fourth
        // has no keys and so gets as far as the absent field.
        const char* bundle;
        std::string failure;
    } cases[] = {
        {R"({"schemaVersion": 1, "accounts": [{"name": "no id"}]})", "accounts[0] 缺少 id。"},
        {R"({"schemaVersion": 1, "activities": [{"id": "x"}], "accounts": [{"id": ""}]})", "accounts[0] 缺少 id。"},
        {R"({"schemaVersion": 1, "activities": [{"id": "x", "idempotencyKey": "k"}, {"id": "y", "idempotencyKey": "k"}]})",
         "activities 的 idempotencyKey 存在重复值：k。"},
        {R"({"schemaVersion": 1, "activities": [{"id": "x"}, {"id": "y"}]})", "activities[0] 缺少 accountId。"},
        {R"({"schemaVersion": 1, "quotes": [{"id": "q", "assetId": "nowhere"}]})", "行情 q 引用了不存在的资产 nowhere。"},
        {R"({"schemaVersion": 1, "holdingsSnapshots": [{"id": "s", "accountId": "nowhere"}]})",
         "快照 s 引用了不存在的账户 nowhere。"},
        {R"({"schemaVersion": 1, "snapshotBalances": [{"id": "b", "snapshotId": "nowhere"}]})",
         "余额行 b 引用了不存在的快照 nowhere。"},
        {R"({"schemaVersion": 1, "taxonomies": [{"id": "t", "name": "T", "kind": "k"}],
             "taxonomyCategories": [{"id": "c", "taxonomyId": "t", "name": "C", "parentId": "nowhere"}]})",
         "分类项 c 引用了不存在的父分类 nowhere。"},
        {R"({"schemaVersion": 1, "assetTaxonomyAssignments": [{"id": "g", "assetId": "nowhere"}]})",
         "分类归属 g 引用了不存在的资产 nowhere。"},
        {R"({"schemaVersion": 1, "portfolios": [{"id": "p"}]})", "portfolio 缺少 name。"},
        {R"({"schemaVersion": 1, "accounts": [{"id": "a", "name": "A", "type": "t", "currency": "USD"}],
             "activities": [{"id": "x", "accountId": "a", "type": "buy", "currency": "USD", "activityDate": "soon"}]})",
         "activities[0] 的 activityDate 不是有效日期。"},
    };
    for (const auto& c : cases) {
        std::string got = "<ok>";
        try {
            // No database is passed in, so a reference can be met only by the bundle's own rows.
            // The analysis throws at the first fault it judges, which is what makes the order of
            // the checks visible.
            JsonRestoreService::analyze(nullptr, bundleOf(c.bundle), false, now);
        } catch (const BundleValidationException& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.failure) << c.bundle;
    }
    // Two activities without an idempotency key are fine.
    EXPECT_NO_THROW(JsonRestoreService::analyze(
        nullptr,
        bundleOf(R"({"schemaVersion": 1, "accounts": [{"id": "a", "name": "A", "type": "t", "currency": "USD"}],
            "activities": [{"id": "x", "accountId": "a", "type": "deposit", "currency": "USD", "activityDate": "2024-01-02"},
                           {"id": "y", "accountId": "a", "type": "deposit", "currency": "USD", "activityDate": "2024-01-03"}]})"),
        false, now));
}

}  // namespace
}  // namespace qv
