/*
 * Feeds small and large CSV texts through the parser into previews and commits over a SQLite file
 * in a temporary directory, then reads the activity, asset, change-log and run tables back to see
 * what was left there. The fixture owns the database, a clock that moves only when told, and a
 * service built on first use; its helpers wait for futures and hide the queries. Tests that need
 * something to happen in the middle of a commit give a second service a fake kernel executor, wait
 * for its job, act, and then finish the job by hand. Others plant SQLite triggers to make a write
 * fail, or watch the write points inside the transaction. The last test needs no database and pins
 * the text of the import keys.
 */
#include "core/text/number_text.h"
#include "features/import/data/activity_import_service.h"

#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/import_issue_records.h"
#include "core/database/tables/import_run_records.h"
#include "core/database/tables/sync_entity_meta_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/sync/sync_payloads.h"
#include "core/domain/sync/hlc.h"
#include "core/ids/uuid.h"
#include "features/import/data/csv_parser.h"
#include "platform/compute/kernel_executor_inline.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_kernel_executor.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using Code = ImportIssueCode;

// The value of a future that finishes through continuations on this thread.
template <class T>
T finish(QFuture<T> f) {
    // The wait comes first because blocking in result() at once would keep this thread from
    // running the continuations the future depends on. It is an EXPECT because gtest's fatal
    // assertions cannot be used in a function that returns a value.
    EXPECT_TRUE(db::testing::waitUntil([&] { return f.isFinished(); }, 20000));
    return f.result();
}

// Waits like finish, but turns a failed commit into its message. A commit that succeeds gives an
// empty string, so a caller searching for a piece of the message fails in that case too.
std::string failureText(QFuture<ImportCommitResult> f) {
    EXPECT_TRUE(db::testing::waitUntil([&] { return f.isFinished(); }, 20000));
    try {
        // Rethrows the exception stored in the future on this thread, where it can be caught.
        f.waitForFinished();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Rows in the tests follow this column order, with ten fields each and blanks kept as bare commas.
// The header is row 1 of the file, so the first data row is row 2 and rows[i] of a parse is row i
// + 2.
const char* const kHeader = "date,type,symbol,quantity,price,amount,fee,currency,notes,account\n";

// Gives each test its own database file with three accounts. Much is shared on purpose: the tests
// also use db, assets and clock to build further services that compete with the fixture's own.
class ActivityImportServiceTest : public ::testing::Test {
protected:
    // Runs after the member initialisers below, so db and stamp are ready. A and B hold USD and H
    // holds HKD, which lets a USD row be refused for H. Only A has an account number, for the test
    // that finds accounts by number.
    ActivityImportServiceTest() {
        await(db->run([&](db::Executor& ex) {
            auto main = AccountRecordsCompanion::insert("A", "Main", "securities", "USD", stamp, stamp);
            main.accountNumber = std::string("U-123");
            ex.insert(main);
            ex.insert(AccountRecordsCompanion::insert("B", "Second", "securities", "USD", stamp, stamp));
            ex.insert(AccountRecordsCompanion::insert("H", "Hong Kong", "securities", "HKD", stamp, stamp));
        }));
    }

    // The fingerprint belongs to the text parsed, so the same rows inside a longer file get other
    // activity ids but the same content keys.
    ImportParseResult parse(const std::string& rows) const { return CsvParser::parse(kHeader + rows, {}); }

    // Built at the first call rather than in the constructor, so a test can put another executor
    // in place before that. Changing the executor member afterwards does not reach a service that
    // already exists.
    ActivityImportService& service() {
        if (!service_)
            service_ = std::make_unique<ActivityImportService>(db, assets, executor, clock);
        return *service_;
    }

    // Commits for one account and waits for the outcome. Unless the test brings its own callback,
    // each progress report is appended to the progress member, which is not cleared between
    // commits; the tests that check it therefore commit once.
    ImportCommitResult commit(const ImportParseResult& result, ImportCommitOptions options = {},
                              const std::string& account = "A") {
        // The recorder needs no lock, as progress arrives on the thread that called commit, which
        // is this one.
        if (!options.onProgress)
            options.onProgress = [this](const ImportCommitProgress& p) { progress.push_back(p); };
        return finish(service().commit(accountById(account), result, std::move(options)));
    }

    // With allAccounts false the list is empty, so the target is the only account a row may name.
    ImportPreviewStats preview(const ImportParseResult& result, const std::string& account = "A",
                               bool allAccounts = false) {
        return finish(service().preview(accountById(account), allAccounts ? accounts() : std::vector<AccountRecord>{},
                                        result));
    }

    // Reads the account back from the database, so the service gets a stored record rather than
    // one made up by the test. An unknown id throws instead of giving an empty account.
    AccountRecord accountById(const std::string& id) {
        for (auto& a : accounts())
            if (a.id == id) return a;
        throw std::runtime_error("no account " + id);
    }
    std::vector<AccountRecord> accounts() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<AccountRecord>("ORDER BY id"); }));
    }
    // Gives live rows by default; pass "" to see deleted ones as well. Sorting by created_at
    // within a day restores file order, because that stamp is the day's midnight plus the row
    // number in seconds.
    std::vector<ActivityRecord> activities(const char* where = "WHERE deleted_at IS NULL") {
        const std::string tail = std::string(where) + " ORDER BY activity_date, created_at";
        return await(db->run([tail](db::Executor& ex) { return ex.selectRows<ActivityRecord>(tail); }));
    }
    // The rowid order is the order in which the events were logged, and just the ids of the
    // entities are returned.
    std::vector<std::string> events(const std::string& entity) {
        return await(db->run([entity](db::Executor& ex) {
            std::vector<std::string> out;
            for (const auto& r : ex.selectRows<SyncOutboxRecord>("WHERE entity = ? ORDER BY rowid", {entity}))
                out.push_back(r.entityId);
            return out;
        }));
    }
    std::vector<ImportRunRecord> runs() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<ImportRunRecord>("ORDER BY started_at"); }));
    }
    // Sorted by row number, so index i belongs to data row i + 2 even though the activities are
    // written in date order.
    std::vector<ImportRunRowRecord> runRows(const std::string& runId) {
        return await(db->run([runId](db::Executor& ex) {
            return ex.selectRows<ImportRunRowRecord>("WHERE run_id = ? ORDER BY row_number", {runId});
        }));
    }
    std::vector<ImportIssueRecord> issues(const std::string& runId) {
        return await(db->run([runId](db::Executor& ex) {
            return ex.selectRows<ImportIssueRecord>("WHERE run_id = ? ORDER BY rowid", {runId});
        }));
    }
    static std::vector<std::string> ids(const std::vector<ActivityRecord>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }

    // Members are built in this order and destroyed in reverse. The time zone comes first, so
    // local dates mean the same on any machine, and the directory outlives the database file
    // opened inside it.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    // A real file rather than a database in memory, because some tests open a second connection to
    // it by the same path.
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("import.sqlite"));
    // Stands still until a test moves it, so the updatedAt of written rows can be compared
    // exactly.
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    const DateTime stamp = DateTime::utc(2024, 1, 1);
    std::shared_ptr<AssetRepository> assets = std::make_shared<AssetRepository>(*db, clock);
    std::shared_ptr<KernelExecutor> executor = std::make_shared<InlineKernelExecutor>();
    std::unique_ptr<ActivityImportService> service_;
    std::vector<ImportCommitProgress> progress;
};

// Follows one small file through each table a commit touches: activities, assets, change log, run,
// run rows and issues. Three of its rows share a day, so the order within a day is tested as well.
TEST_F(ActivityImportServiceTest, WritesRowsInFileOrderWithTheirEventsAndRunRecords) {
    const auto result = parse(
        "2024-03-01,deposit,,,,1000,,USD,cash in,\n"
        "2024-03-04,buy,AAPL,10,10,,1,USD,,\n"
        "2024-03-04,sell,AAPL,4,12,,,USD,,\n"
        "2024-03-04,buy,AAPL,1,11,,,USD,,\n"
        "2024-13-04,buy,AAPL,1,11,,,USD,,\n");  // an invalid row: recorded, never written
    const auto r = commit(result);
    EXPECT_EQ(r.imported, 4);
    EXPECT_EQ(r.duplicates, 0);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.assetsCreated, 1);

    const auto written = activities();
    // An activity id is "csv-", the account, the file's fingerprint and the row number. It depends
    // on the bytes of the file and the place in it, not on what the row says.
    const std::string prefix = "csv-A-" + result.fingerprint + "-";
    EXPECT_EQ(ids(written), (std::vector<std::string>{prefix + "2", prefix + "3", prefix + "4", prefix + "5"}));
    const ActivityRecord& buy = written[1];
    EXPECT_EQ(buy.idempotencyKey, importContentKey("A", *result.rows[1].draft));
    EXPECT_EQ(buy.sourceRecordId, buy.idempotencyKey);
    EXPECT_EQ(buy.sourceSystem, "CSV");
    // The amount column of this row is blank, so the figure is derived: 10 shares at 10 make 100,
    // and the fee of 1 brings it to 101.
    EXPECT_EQ(buy.amount, Decimal(101));
    // Row 3 of the file gets three seconds past local midnight of its trade day. This keeps rows
    // of one day in file order wherever activities are sorted by creation time.
    EXPECT_EQ(buy.createdAt, DateTime::local(2024, 3, 4).addSeconds(3));
    EXPECT_TRUE(buy.updatedAt.isAtSameMomentAs(clock.now()));
    ASSERT_TRUE(buy.assetId.has_value());
    // The very text a document of it dumps.
    EXPECT_EQ(*written[0].metadataJson,
              std::string(R"({"row":2,"values":["2024-03-01","deposit","","","","1000","","USD","cash in",""],)"
                          R"("notes":"cash in"})"));
    // The change log holds the new asset and one event per activity, written with them.
    EXPECT_EQ(events("asset"), std::vector<std::string>{*buy.assetId});
    // Only the set of events matters here, so they are sorted before comparing. That works because
    // the row numbers 2 to 5 have one digit each; with a row 10, text order would differ from file
    // order.
    auto logged = events("activity");
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, ids(written));

    const auto run = runs().at(0);
    EXPECT_EQ(run.status, "completed");
    // All five rows count in the total. The row with month 13 is missing from validRows, yet
    // errorRows stays 0: it counts the rows refused during the commit, not those the parser had
    // already marked invalid.
    EXPECT_EQ(run.totalRows, 5);
    EXPECT_EQ(run.validRows, 4);
    EXPECT_EQ(run.errorRows, 0);
    EXPECT_EQ(run.fileHash, result.fingerprint);
    EXPECT_EQ(run.accountId, "A");
    EXPECT_TRUE(run.finishedAt.has_value());
    const auto rows = runRows(run.id);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].acceptedActivityId, prefix + "2");
    EXPECT_TRUE(rows[0].isValid);
    EXPECT_FALSE(rows[4].isValid);
    EXPECT_TRUE(rows[4].needsReview);
    EXPECT_EQ(rows[4].error, "invalidDate");
    EXPECT_EQ(rows[4].draftJson, std::nullopt);
    const auto recorded = issues(run.id);
    ASSERT_EQ(recorded.size(), 1u);
    // The issue's id names its run and row; the fifth data row is row 6 because the header is row
    // 1. The message below holds the refused text as it stood in the file.
    EXPECT_EQ(recorded[0].id, run.id + ":6:0");
    EXPECT_EQ(recorded[0].field, "date");
    EXPECT_EQ(recorded[0].message, "2024-13-04");

    ASSERT_FALSE(progress.empty());
    // The total is 4, not 5: progress counts the valid rows alone.
    EXPECT_EQ(progress.front(), (ImportCommitProgress{ImportCommitPhase::resolvingAssets, 0, 4, std::nullopt}));
    EXPECT_EQ(progress.back(), (ImportCommitProgress{ImportCommitPhase::done, 4, 4, std::nullopt}));
    // Neighbouring reports of one phase are folded into one, since the number of reports within a
    // phase is not part of what is checked; the order of the phases is.
    std::vector<ImportCommitPhase> phases;
    for (const auto& p : progress)
        if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
    EXPECT_EQ(phases, (std::vector<ImportCommitPhase>{ImportCommitPhase::resolvingAssets, ImportCommitPhase::validating,
                                                      ImportCommitPhase::writing, ImportCommitPhase::linking,
                                                      ImportCommitPhase::done}));
}

// A file large enough to be encoded in several slices: every activity and run row is still the one of its
// own row, with the valid, rejected and invalid rows each where they are in the file.
TEST_F(ActivityImportServiceTest, ALargeFileKeepsEveryRowWithItsOwnRecords) {
    std::string text;
    // Below 9000, the remainder 7 occurs nine times (7, 1007 up to 8007) and the remainder 11 six
    // times (11, 1511 up to 7511). The last digits 7 and 1 never meet, so no row is both, and 9000
    // - 9 - 6 = 8985 rows are imported.
    auto kindOf = [](int i) { return i % 1000 == 7 ? 'x' : i % 1500 == 11 ? 'o' : 'd'; };  // invalid, oversold
    for (int i = 0; i < 9000; ++i) {
        // Months run from 01 to 09 and days from 10 to 19, so each date exists. Neighbouring rows
        // fall in different months, which makes the write order differ from the file order and
        // exposes any mix-up between the two.
        const std::string day = "2024-0" + intText(1 + i % 9) + "-1" + intText(i % 10);
        if (kindOf(i) == 'x')
            text += "2024-13-01,deposit,,,,5,,USD,bad " + intText(i) + ",\n";
        else if (kindOf(i) == 'o')
            text += day + ",sell,ZZZ,1,10,,,USD,short " + intText(i) + ",\n";
        else
            text += day + ",deposit,,,," + intText(i + 1) + ",,USD,note " + intText(i) + ",\n";
    }
    const auto result = parse(text);
    ASSERT_EQ(result.rows.size(), 9000u);
    const auto r = commit(result);
    EXPECT_EQ(r.imported, 9000 - 9 - 6);
    EXPECT_EQ(r.failed, 6);

    const std::string prefix = "csv-A-" + result.fingerprint + "-";
    const auto written = activities();
    ASSERT_EQ(written.size(), static_cast<std::size_t>(r.imported));
    for (const ActivityRecord& a : written) {
        ASSERT_TRUE(a.metadataJson.has_value());
        const auto meta = nlohmann::json::parse(*a.metadataJson);
        // The activities come back sorted by date, so their position says nothing about their
        // place in the file. The row number in the metadata leads back to the parsed row, at index
        // row - 2.
        const int row = meta.at("row").get<int>();
        EXPECT_EQ(a.id, prefix + intText(row));
        EXPECT_EQ(meta.at("values"), nlohmann::json(result.rows.at(static_cast<std::size_t>(row - 2)).values));
        EXPECT_EQ(a.amount, Decimal(row - 1));
    }
    const auto rows = runRows(runs().at(0).id);
    ASSERT_EQ(rows.size(), 9000u);
    for (int i = 0; i < 9000; ++i) {
        const ImportRunRowRecord& row = rows[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(row.rowNumber, i + 2);
        ASSERT_TRUE(row.sourceValuesJson.has_value());
        EXPECT_EQ(*row.sourceValuesJson, nlohmann::json(result.rows[static_cast<std::size_t>(i)].values).dump());
        // Oversold rows keep their draft in the run record just like imported ones, as they did
        // parse. Only the rows with the impossible date have none.
        if (const auto& draft = result.rows[static_cast<std::size_t>(i)].draft) {
            EXPECT_EQ(row.draftJson, std::optional<std::string>(draft->toJson().dump()));
        }
        EXPECT_EQ(row.isValid, kindOf(i) == 'd');
        EXPECT_EQ(row.acceptedActivityId,
                  kindOf(i) == 'd' ? std::optional<std::string>(prefix + intText(i + 2)) : std::nullopt);
        EXPECT_EQ(row.error, kindOf(i) == 'x'   ? std::optional<std::string>("invalidDate")
                             : kindOf(i) == 'o' ? std::optional<std::string>("oversell")
                                                : std::nullopt);
        EXPECT_EQ(row.draftJson.has_value(), kindOf(i) != 'x');
    }
}

TEST_F(ActivityImportServiceTest, ALargeFilesStoredRowsAreFoundWhereverTheyLie) {
    // Enough rows for the keys to be looked up in several slices; every seventh is stored already.
    auto line = [](int i) {
        // Days 10 to 27 exist in each month, February included. The amount i + 1 makes every line
        // different, so no two rows share a content key.
        return "2024-0" + intText(1 + i % 9) + "-" + intText(10 + i % 18) + ",deposit,,,," + intText(i + 1) +
               ",,USD,,\n";
    };
    std::string all, stored;
    int storedRows = 0;
    for (int i = 0; i < 17000; ++i) {
        all += line(i);
        // Takes i = 3, 10, 17 and so on up to 16999, which is 2429 rows. The commit of the whole
        // file must then skip 2429 and import 14571. Stored rows are spread over the whole file,
        // so a slice whose answers land in the wrong place shows up.
        if (i % 7 == 3) {
            stored += line(i);
            ++storedRows;
        }
    }
    // The shorter text has another fingerprint and other row numbers, so the ids of its rows do
    // not match those of the full file. The content keys alone can reveal the duplicates.
    ASSERT_EQ(commit(parse(stored)).imported, storedRows);
    const auto result = parse(all);
    EXPECT_EQ(preview(result).duplicates, storedRows);
    // Another parse of the same text: the commit looks the keys up itself.
    const auto r = commit(parse(all));
    EXPECT_EQ(r.duplicates, storedRows);
    EXPECT_EQ(r.imported, 17000 - storedRows);
    EXPECT_EQ(activities().size(), 17000u);
}

TEST_F(ActivityImportServiceTest, TheKernelRejectsOversoldAndAssetlessRowsAndTheRestIsWritten) {
    // Rows dated earlier are checked first whatever their place in the file.
    auto result = parse(
        "2024-03-05,sell,AAPL,5,10,,,USD,,\n"    // row 2: covered by row 3's earlier buy
        "2024-03-04,buy,AAPL,5,10,,,USD,,\n"     // row 3
        "2024-03-06,sell,AAPL,1,10,,,USD,,\n"    // row 4: nothing left
        "2024-03-06,buy,MSFT,1,10,,,USD,,\n"     // row 5: its symbol is dropped below
        "2024-03-07,deposit,,,,50,,USD,,\n");   // row 6
    // The symbol is removed after parsing because the parser itself marks a buy without one as
    // invalid, and such a row never reaches the kernel. rows[3] is row 5 of the file.
    result.rows[3].draft->symbol.reset();
    const auto r = commit(result);
    EXPECT_EQ(r.imported, 3);
    ASSERT_EQ(r.failed, 2);
    // Failed rows are listed in file order, each with the field that caused the refusal so that it
    // can be pointed out to the user.
    EXPECT_EQ(r.failedRows[0].row, 4);
    EXPECT_EQ(r.failedRows[0].issues.at(0).code, Code::oversell);
    EXPECT_EQ(r.failedRows[0].issues.at(0).field, ActivityField::quantity);
    EXPECT_EQ(r.failedRows[1].row, 5);
    EXPECT_EQ(r.failedRows[1].issues.at(0).code, Code::assetRequired);
    EXPECT_EQ(r.failedRows[1].issues.at(0).field, ActivityField::symbol);
    const std::string prefix = "csv-A-" + result.fingerprint + "-";
    // The written order is by date: the buy of row 3 on 4 March, then the sell of row 2, then the
    // deposit of row 6. The refused rows leave gaps in the numbers; ids are not renumbered.
    EXPECT_EQ(ids(activities()), (std::vector<std::string>{prefix + "3", prefix + "2", prefix + "6"}));

    const auto run = runs().at(0);
    EXPECT_EQ(run.errorRows, 2);
    const auto rows = runRows(run.id);
    EXPECT_EQ(rows[2].error, "oversell");
    EXPECT_TRUE(rows[2].needsReview);
    EXPECT_EQ(rows[2].acceptedActivityId, std::nullopt);
    std::vector<std::string> codes;
    for (const auto& i : issues(run.id)) codes.push_back(i.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"oversell", "assetRequired"}));
}

TEST_F(ActivityImportServiceTest, AStoredPositionLimitsWhatAnImportMaySell) {
    const auto first = parse("2024-03-01,buy,AAPL,5,10,,,USD,,\n");
    ASSERT_EQ(commit(first).imported, 1);
    const auto before = activities();
    // Five shares are stored. Row 2 asks for 6 and is refused; row 3 asks for 5 and passes,
    // because a refused row takes nothing from the position. If it did, row 3 would fail too.
    const auto r = commit(parse("2024-03-02,sell,AAPL,6,10,,,USD,,\n2024-03-02,sell,AAPL,5,10,,,USD,,\n"));
    EXPECT_EQ(r.imported, 1);
    ASSERT_EQ(r.failed, 1);
    EXPECT_EQ(r.failedRows[0].row, 2);
    EXPECT_EQ(activities().size(), 2u);
    // The whole stored record is compared, so an import that used the old buy in its check but
    // also rewrote it would fail here.
    EXPECT_EQ(activities().front(), before.front());
}

TEST_F(ActivityImportServiceTest, SkipsWhatIsAlreadyImportedAndReimportsDeletedRows) {
    const auto result = parse("2024-03-01,deposit,,,,100,,USD,,\n2024-03-02,deposit,,,,100,,USD,,\n");
    ASSERT_EQ(commit(result).imported, 2);
    // The four numbers are errors, duplicates, new assets and reused assets. The same file
    // previewed for B has no duplicates, because the account is part of the content key.
    EXPECT_EQ(preview(result), (ImportPreviewStats{0, 2, 0, 0}));
    EXPECT_EQ(preview(result, "B"), (ImportPreviewStats{0, 0, 0, 0}));

    const auto again = commit(result);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.duplicates, 2);
    const auto run = runs().back();
    EXPECT_EQ(run.duplicateRows, 2);
    const auto rows = runRows(run.id);
    // A duplicate points to the content key it shares with the stored row, not to an activity id.
    // Its run row asks for attention, and its issue has an id ending in "duplicate".
    EXPECT_EQ(rows[0].duplicateOf, importContentKey("A", *result.rows[0].draft));
    EXPECT_TRUE(rows[0].needsReview);
    EXPECT_EQ(issues(run.id).at(0).id, run.id + ":2:duplicate");
    EXPECT_EQ(activities().size(), 2u);

    // Deleted activities are no duplicates: the rows come back under their ids.
    await(db->run([](db::Executor& ex) { ex.execute("UPDATE activity_records SET deleted_at = 1"); }));
    EXPECT_EQ(commit(result).imported, 2);
    // The live rows equal all rows, deleted ones included, so the second import revived the old
    // records. Inserting fresh ones beside them would make the right-hand list longer.
    EXPECT_EQ(ids(activities()), ids(activities("")));
}

// An id comes from the file and the place in it, a content key from the figures. Reading one file
// in two ways gives the same id with two keys, and this test checks that the live row holding the
// id is left as it is.
TEST_F(ActivityImportServiceTest, RereadingAFileUnderOtherSettingsNeverReplacesItsLiveRows) {
    const std::string text = std::string(kHeader) + "2024-03-01,deposit,,,,100,2,USD,,\n";
    ASSERT_EQ(commit(CsvParser::parse(text, {})).imported, 1);
    const auto stored = activities();
    // Without the fee column the row has another content key but the same position in the same bytes.
    const auto other = CsvParser::parse(text, {}, {ActivityField::fee});
    const auto r = commit(other);
    EXPECT_EQ(r.imported, 1);
    const auto now = activities();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0], stored[0]);
    // The usual id is taken by a live row, so the new one gets a fresh id. It keeps its plain
    // content key, unlike a forced duplicate, and that key is what lets the next commit recognise
    // it.
    EXPECT_TRUE(now[1].id.starts_with("csv-force-"));
    EXPECT_EQ(now[1].idempotencyKey, importContentKey("A", *other.rows[0].draft));
    EXPECT_EQ(commit(other).duplicates, 1);  // and it is known as imported from then on
}

// The rows are made and their ids looked up while the kernel checks them; the write takes them with its own
// time of writing, and looks the ids up again when anything was written meanwhile: here the same bytes
// read under other settings, whose row has the same id and another content key.
TEST_F(ActivityImportServiceTest, TheRowsMadeDuringTheCheckMeetWhatWasWrittenMeanwhile) {
    const std::string text = std::string(kHeader) + "2024-03-01,deposit,,,,100,2,USD,,\n";
    const auto held = CsvParser::parse(text, {});
    const auto other = CsvParser::parse(text, {}, {ActivityField::fee});
    // This executor keeps its jobs until the test ends them, which holds the commit between making
    // its rows and writing them.
    auto fake = std::make_shared<testing::FakeKernelExecutor>();
    ActivityImportService slow(db, assets, fake, clock);
    auto first = slow.commit(accountById("A"), held);
    ASSERT_TRUE(db::testing::waitUntil([&] { return !fake->jobs->empty(); }));
    await(db->run([](db::Executor&) {}));  // the rows are made by now
    // Goes through the fixture's service, which has an executor of its own, so it completes while
    // the first commit is still waiting.
    ASSERT_EQ(commit(other).imported, 1);
    const auto meanwhile = activities();
    ASSERT_EQ(meanwhile.size(), 1u);
    // One hour separates the making of the held row from its writing. A row stamped when it was
    // made would show the earlier time in the check of updatedAt below.
    clock.advanceSeconds(3600);
    // The result of an empty run carries no refusals, so the held rows pass the check.
    testing::finishKernelJob(fake->jobs->front(),
                             std::make_shared<KernelResult>(PortfolioKernel::compute(KernelRunRequest{}, {}, {})));
    EXPECT_EQ(finish(first).imported, 1);
    const auto now = activities();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0], meanwhile[0]);  // not replaced
    EXPECT_TRUE(now[1].id.starts_with("csv-force-"));
    EXPECT_EQ(now[1].idempotencyKey, importContentKey("A", *held.rows[0].draft));
    EXPECT_EQ(now[1].updatedAt.microsecondsSinceEpoch(), clock.nowUtc().microsecondsSinceEpoch());
    // The creation time depends on the day and the row number, not on the clock. Both readings
    // have row 2 on 1 March, so the stamps agree despite the hour between the writes.
    EXPECT_EQ(now[1].createdAt, meanwhile[0].createdAt);
}

// The row that turns up elsewhere is the middle one of three. If the write dropped it from one
// list but not from a parallel one, the third row would get the second's amount, note or id, and
// the checks on both neighbours would show it.
TEST_F(ActivityImportServiceTest, ARowWrittenElsewhereDuringTheCheckIsSkippedAndTheRestKeepTheirPlaces) {
    const std::string middle = "2024-03-02,deposit,,,,20,,USD,second,\n";
    const auto held = parse("2024-03-01,deposit,,,,10,,USD,first,\n" + middle + "2024-03-03,deposit,,,,30,,USD,third,\n");
    auto fake = std::make_shared<testing::FakeKernelExecutor>();
    ActivityImportService slow(db, assets, fake, clock);
    auto first = slow.commit(accountById("A"), held);
    ASSERT_TRUE(db::testing::waitUntil([&] { return !fake->jobs->empty(); }));
    await(db->run([](db::Executor&) {}));  // the rows are made by now
    ASSERT_EQ(commit(parse(middle)).imported, 1);
    testing::finishKernelJob(fake->jobs->front(),
                             std::make_shared<KernelResult>(PortfolioKernel::compute(KernelRunRequest{}, {}, {})));
    const auto r = finish(first);
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.duplicates, 1);

    const std::string prefix = "csv-A-" + held.fingerprint + "-";
    const auto written = activities();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].id, prefix + "2");
    EXPECT_EQ(written[0].amount, Decimal(10));
    EXPECT_EQ(written[0].notes, "first");
    // This is the row of the other commit; its id carries that file's fingerprint.
    EXPECT_FALSE(written[1].id.starts_with(prefix));
    EXPECT_EQ(written[2].id, prefix + "4");
    EXPECT_EQ(written[2].amount, Decimal(30));
    EXPECT_EQ(written[2].notes, "third");
    // Both commits left a run, so the held one is found by the hash of its file.
    std::string run;
    for (const auto& candidate : runs())
        if (candidate.fileHash == held.fingerprint) run = candidate.id;
    const auto rows = runRows(run);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].acceptedActivityId, prefix + "2");
    EXPECT_EQ(rows[1].acceptedActivityId, std::nullopt);
    EXPECT_EQ(rows[1].duplicateOf, importContentKey("A", *held.rows[1].draft));
    EXPECT_EQ(rows[2].acceptedActivityId, prefix + "4");
    const auto logged = events("activity");
    // The skipped row must leave no event either, even though its row had been made before the
    // duplicate appeared. An event for it would tell other devices of an activity that does not
    // exist.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), prefix + "3"), 0);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), prefix + "4"), 1);
}

TEST_F(ActivityImportServiceTest, ForcedDuplicatesGetFreshIdentities) {
    const auto result = parse("2024-03-01,deposit,,,,100,,USD,,\n2024-03-01,deposit,,,,100,,USD,,\n");
    // Duplicates are sought among stored activities, not within the file: two equal purchases on
    // one day can both be real.
    ASSERT_EQ(commit(result).imported, 2);  // two identical rows of one file are both written
    ImportCommitOptions options;
    options.forceDuplicates = true;
    const auto r = commit(result, options);
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.duplicates, 0);
    const auto all = activities();
    ASSERT_EQ(all.size(), 4u);
    int forced = 0;
    for (const auto& a : all) {
        if (!a.id.starts_with("csv-force-")) continue;
        ++forced;
        // A forced row uses one fresh value for both its id and its key. The key does not contain
        // the content, so it cannot clash with that of the row it repeats.
        EXPECT_EQ(*a.idempotencyKey, "force:" + a.id.substr(std::string("csv-force-").size()));
    }
    // The other two of the four rows are those of the first commit, which keep their ordinary ids.
    EXPECT_EQ(forced, 2);
    EXPECT_EQ(runs().back().duplicateRows, 0);
}

// A row may name its account by number, name or id, and the case of the first two does not matter.
// An empty field means the target account.
TEST_F(ActivityImportServiceTest, ResolvesAccountsAndRejectsForeignCurrencies) {
    const auto result = parse(
        "2024-03-01,deposit,,,,1,,USD,,u-123\n"   // by number
        "2024-03-01,deposit,,,,2,,USD,,SECOND\n"  // by name
        "2024-03-01,deposit,,,,3,,USD,,B\n"       // by id
        "2024-03-01,deposit,,,,4,,USD,,nobody\n"
        "2024-03-01,deposit,,,,5,,USD,,H\n"
        "2024-03-01,deposit,,,,6,,USD,,\n");
    EXPECT_EQ(preview(result, "A", true), (ImportPreviewStats{2, 0, 0, 0}));
    // The number u-123 and the empty field still lead to A. SECOND, B, nobody and H do not
    // resolve, which makes four errors. With the full list only nobody and the HKD account H
    // remain as errors.
    EXPECT_EQ(preview(result, "A", false).errors, 4);  // without the list only the target resolves

    ImportCommitOptions options;
    options.accounts = accounts();
    const auto r = commit(result, options);
    EXPECT_EQ(r.imported, 4);
    ASSERT_EQ(r.failed, 2);
    EXPECT_EQ(r.failedRows[0].issues.at(0).code, Code::unknownAccount);
    EXPECT_EQ(r.failedRows[0].issues.at(0).value, "nobody");
    const ImportIssue& mismatch = r.failedRows[1].issues.at(0);
    // The mismatch carries both currencies, so a message can say what the file had and what the
    // account expects.
    EXPECT_EQ(mismatch.code, Code::currencyMismatch);
    EXPECT_EQ(mismatch.csvCurrency, "USD");
    EXPECT_EQ(mismatch.accountCurrency, "HKD");
    std::map<std::string, int> perAccount;
    for (const auto& a : activities()) ++perAccount[a.accountId];
    // A gets the row with its number and the row without an account; B gets the rows with its name
    // and its id.
    EXPECT_EQ(perAccount, (std::map<std::string, int>{{"A", 2}, {"B", 2}}));
}

TEST_F(ActivityImportServiceTest, PreviewCountsNewAndReusedAssets) {
    await(db->run([&](db::Executor& ex) {
        ex.insert(AssetRecordsCompanion::insert("msft", "MSFT", "Microsoft", "USD", stamp, stamp));
        // IBM exists but is deleted, which puts it between a new asset and a reusable one.
        auto gone = AssetRecordsCompanion::insert("ibm", "IBM", "IBM", "USD", stamp, stamp);
        gone.deletedAt = stamp;
        ex.insert(gone);
    }));
    const auto result = parse(
        "2024-03-01,buy,AAPL,1,1,,,USD,,\n"
        "2024-03-01,buy,AAPL,2,1,,,USD,,\n"
        "2024-03-01,buy,MSFT,1,1,,,USD,,\n"
        "2024-03-01,buy,IBM,1,1,,,USD,,\n"
        "2024-03-01,buy,IBM,1,1,,,XXX,,\n");
    // One error for the XXX row, two new assets and one reused. AAPL counts once for its two rows,
    // IBM counts as new because its record is deleted, and MSFT is reused.
    EXPECT_EQ(preview(result), (ImportPreviewStats{1, 0, 2, 1}));
    // A text without rows still gives one error, so an empty file does not look ready to commit.
    EXPECT_EQ(preview(CsvParser::parse("", {})), (ImportPreviewStats{1, 0, 0, 0}));

    ImportCommitOptions options;
    // The key is the symbol and currency joined by "|". The choice holds for each row with that
    // pair, so both AAPL buys go to MSFT and no AAPL asset is created.
    options.assetOverrides["AAPL|USD"] = "msft";
    const auto r = commit(result, options);
    EXPECT_EQ(r.assetsCreated, 1);  // IBM comes back; AAPL goes where the user pointed it
    // The deleted record is brought back under its old id, and that counts as one created asset.
    const auto ibm = await(db->run([](db::Executor& ex) { return ex.selectOne<AssetRecord>("WHERE id = 'ibm'"); }));
    EXPECT_EQ(ibm->deletedAt, std::nullopt);
    const auto written = activities();
    EXPECT_EQ(written[0].assetId, "msft");
    EXPECT_EQ(written[1].assetId, "msft");
}

TEST_F(ActivityImportServiceTest, AFileWithoutValidRowsOnlyRecordsTheRun) {
    const auto r = commit(parse("2024-03-01,buy,,,,,,USD,,\n"));
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(r.failed, 0);
    // With nothing to check or write, the commit goes from the first phase to the last; a listener
    // must not count on seeing the phases between.
    EXPECT_EQ(progress, (std::vector<ImportCommitProgress>{{ImportCommitPhase::resolvingAssets, 0, 0, std::nullopt},
                                                           {ImportCommitPhase::done, 0, 0, std::nullopt}}));
    const auto run = runs().at(0);
    EXPECT_EQ(run.status, "completed");
    EXPECT_EQ(run.validRows, 0);
    EXPECT_EQ(run.errorRows, 0);
    // The run row joins its issue codes with commas in one field, while the issue table holds one
    // record for each of the three.
    EXPECT_EQ(runRows(run.id).at(0).error, "missingField,quantityRequired,priceRequired");
    EXPECT_EQ(issues(run.id).size(), 3u);
}

TEST_F(ActivityImportServiceTest, AFailedWriteLeavesNothingAndMarksTheRunFailed) {
    const auto stored = commit(parse("2024-02-01,deposit,,,,100,,USD,,\n"));
    ASSERT_EQ(stored.imported, 1);
    const auto before = activities();
    const auto eventsBefore = events("activity");
    // The trigger lets only the row with this note fail, so the file's other row and its new asset
    // are part of what has to be undone. A temporary trigger exists on its own connection alone,
    // so it is created through the database the service writes with.
    await(db->run([](db::Executor& ex) {
        ex.execute("CREATE TEMP TRIGGER boom BEFORE INSERT ON activity_records WHEN NEW.notes = 'boom' "
                   "BEGIN SELECT RAISE(ABORT, 'boom'); END");
    }));
    const auto text = failureText(service().commit(
        accountById("A"), parse("2024-03-01,buy,AAPL,1,1,,,USD,,\n2024-03-02,deposit,,,,5,,USD,boom,\n")));
    EXPECT_NE(text.find("boom"), std::string::npos);
    // An empty filter includes deleted rows, so a leftover that was merely marked deleted would
    // also be noticed.
    EXPECT_EQ(activities(""), before);
    EXPECT_EQ(events("activity"), eventsBefore);
    // The asset the failed rows needed went with them.
    EXPECT_EQ(await(db->run([](db::Executor& ex) { return ex.selectRows<AssetRecord>(""); })).size(), 0u);
    EXPECT_TRUE(events("asset").empty());
    // The run's record survives the rollback and carries the error, so it does not depend on the
    // transaction of the rows. Its row records belong to the write and are gone with it.
    const auto run = runs().back();
    EXPECT_EQ(run.status, "failed");
    EXPECT_NE(run.error.value_or("").find("boom"), std::string::npos);
    EXPECT_TRUE(run.finishedAt.has_value());
    EXPECT_TRUE(runRows(run.id).empty());
}

TEST_F(ActivityImportServiceTest, AFailedCheckMarksTheRunFailed) {
    auto fake = std::make_shared<testing::FakeKernelExecutor>();
    // This must come before the first call of service(), which takes the executor as it is at that
    // moment.
    executor = fake;
    auto future = service().commit(accountById("A"), parse("2024-03-01,deposit,,,,5,,USD,,\n"));
    ASSERT_TRUE(db::testing::waitUntil([&] { return !fake->jobs->empty(); }));
    // The failure comes from the check, before any activity is written. Its text must reach the
    // caller, and the run must not be left looking as if it were still under way.
    testing::failKernelJob(fake->jobs->front(), "KernelExecutor 同时只能运行一个任务");
    EXPECT_NE(failureText(future).find("同时只能运行一个任务"), std::string::npos);
    EXPECT_TRUE(activities().empty());
    EXPECT_EQ(runs().at(0).status, "failed");
}

TEST_F(ActivityImportServiceTest, TwoCommitsOfOneFileWriteItOnce) {
    // While the first commit waits for its check, a second commit of the same file goes through: on this
    // connection, or on another one to the same file. The first lookup's answer is kept only while nothing
    // was written, so either way the late commit must find the rows and skip them.
    const auto result = parse("2024-03-01,deposit,,,,5,,USD,,\n2024-03-02,deposit,,,,6,,USD,,\n");
    // Each entry names a way for the second commit to get in and returns how many rows it
    // imported. The connection matters because a count of changes kept by one connection would
    // miss the writes of another.
    const std::vector<std::pair<const char*, std::function<int()>>> secondCommits = {
        {"this connection", [&] { return commit(result).imported; }},
        {"another connection",
         [&] {
             auto other = db::testing::openDatabase(dir.file("import.sqlite"));
             auto otherAssets = std::make_shared<AssetRepository>(*other, clock);
             ActivityImportService elsewhere(other, otherAssets, executor, clock);
             const int imported = finish(elsewhere.commit(accountById("A"), result)).imported;
             await(other->close());
             return imported;
         }},
    };
    for (const auto& [writer, secondCommit] : secondCommits) {
        SCOPED_TRACE(writer);
        // Clears what the previous round left, as its activities would turn the second commit's
        // rows into duplicates.
        await(db->run([](db::Executor& ex) {
            ex.execute("DELETE FROM activity_records");
            ex.execute("DELETE FROM import_run_row_records");
            ex.execute("DELETE FROM import_run_records");
        }));
        auto fake = std::make_shared<testing::FakeKernelExecutor>();
        ActivityImportService slow(db, assets, fake, clock);
        auto first = slow.commit(accountById("A"), result);
        ASSERT_TRUE(db::testing::waitUntil([&] { return !fake->jobs->empty(); }));
        // The second commit finds an empty table and writes both rows. The held commit looked
        // earlier and also saw nothing, so it has to look again at the time of its write.
        EXPECT_EQ(secondCommit(), 2);
        testing::finishKernelJob(fake->jobs->front(),
                                 std::make_shared<KernelResult>(PortfolioKernel::compute(KernelRunRequest{}, {}, {})));
        const auto late = finish(first);
        EXPECT_EQ(late.imported, 0);
        EXPECT_EQ(late.duplicates, 2);
        EXPECT_EQ(activities().size(), 2u);
        EXPECT_EQ(runs().front().duplicateRows, 2);
    }
}

// What a retry of a recorded row commits: the row alone, under the fingerprint of the row it retries.
ImportParseResult retryOf(const ActivityDraft& draft, const std::string& runId, int row) {
    ImportParseResult r;
    r.rows.push_back(ImportRow{row, draft, {}, {}});
    r.totalRows = 1;
    r.fingerprint = "retry-" + runId + "-" + intText(row);
    return r;
}

TEST_F(ActivityImportServiceTest, ARowRetriedWithTwoEditsHasOneLiveActivity) {
    const auto first = commit(parse("2024-03-04,buy,AAPL,5,10,,,USD,,\n"     // row 2
                                    "2024-03-05,sell,AAPL,9,10,,,USD,,\n"));  // row 3: more than is held
    ASSERT_EQ(first.failed, 1);
    const std::string runId = runs().at(0).id;
    const std::string rowId = runId + ":3";
    // Takes the refused draft afresh each time and changes only the quantity, so retries do not
    // build on each other. The record id in retriedRows is the run id, a colon and the row number.
    auto retry = [&](int quantity) {
        ActivityDraft d = *first.failedRows.at(0).draft;
        d.quantity = Decimal(quantity);
        ImportCommitOptions options;
        options.fileName = "retry";
        options.retriedRows = {rowId};
        return commit(retryOf(d, runId, 3), std::move(options));
    };
    auto sells = [&] { return activities("WHERE deleted_at IS NULL AND type = 'sell'"); };

    const auto imported = retry(2);
    EXPECT_EQ(imported.imported, 1);
    ASSERT_EQ(sells().size(), 1u);
    const std::string sellId = sells()[0].id;
    // The fingerprint already ends in the row number and the id adds it once more, hence the two
    // threes.
    EXPECT_EQ(sellId, "csv-A-retry-" + runId + "-3-3");
    // The row now stands for that activity, so the run detail offers no edit on it.
    const auto row = runRows(runId).at(1);
    EXPECT_TRUE(row.isValid);
    EXPECT_EQ(row.acceptedActivityId, sellId);
    EXPECT_FALSE(row.needsReview);

    // A second retry with another edit (one the position would allow) writes nothing more, and says the
    // row is already imported.
    const auto again = retry(3);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.duplicates, 1);
    ASSERT_EQ(sells().size(), 1u);
    EXPECT_EQ(sells()[0].quantity, Decimal(2));
    EXPECT_EQ(runs().back().duplicateRows, 1);

    // Once its activity is deleted, the row may be retried again, under the same id.
    await(db->run([sellId](db::Executor& ex) {
        ex.execute("UPDATE activity_records SET deleted_at = updated_at WHERE id = ?", {sellId});
    }));
    // With the sale of 2 deleted, five shares are free again and 4 can be sold. The old record is
    // revived with the new quantity instead of a second one being added.
    EXPECT_EQ(retry(4).imported, 1);
    ASSERT_EQ(sells().size(), 1u);
    EXPECT_EQ(sells()[0].id, sellId);
    EXPECT_EQ(sells()[0].quantity, Decimal(4));
}

TEST_F(ActivityImportServiceTest, TransfersArePairedInTheCommitsTransaction) {
    ImportCommitOptions options;
    options.accounts = accounts();
    std::vector<ImportWritePoint> points;
    // Called on the database thread, but the list is read only after the commit has finished, so
    // it needs no lock. It lives outside the options because those are moved into the call.
    options.onWritePoint = [&points](ImportWritePoint p, int) { points.push_back(p); };
    const auto r = commit(parse("2024-03-01,transfer_out,,,,100,,USD,,A\n2024-03-01,transfer_in,,,,100,,USD,,B\n"),
                          std::move(options));
    ASSERT_EQ(r.imported, 2);
    const auto written = activities();
    ASSERT_EQ(written.size(), 2u);
    // Two missing groups would compare equal in the next line, so the presence of one is required
    // first.
    ASSERT_TRUE(written[0].sourceGroupId.has_value());
    EXPECT_EQ(written[0].sourceGroupId, written[1].sourceGroupId);
    using P = ImportWritePoint;
    // The whole write in order. Linking happens after the last batch and before the commit, so
    // nobody sees the two transfers stored but unpaired. Two rows fit in one batch, hence a single
    // afterBatch.
    EXPECT_EQ(points, (std::vector<P>{P::beforeAssets, P::afterAssets, P::afterBatch, P::beforeLinking,
                                      P::beforeRunRecords, P::beforeCommit, P::afterCommit}));
    EXPECT_EQ(runs().at(0).status, "completed");
}

// The projection markers a commit leaves are those its rows' insert triggers write one row at a time: inside
// the commit, before the transfers are linked, the same rows are written again row by row over the markers as
// they were before the rows, and both states must agree.
TEST_F(ActivityImportServiceTest, TheMarkersOfTheWrittenRowsAreThoseOfTheirInsertTriggers) {
    ImportCommitOptions first;
    first.accounts = accounts();
    ASSERT_EQ(commit(parse("2024-03-05,deposit,,,,100,,USD,,A\n2024-03-09,deposit,,,,100,,USD,,B\n"), std::move(first))
                  .imported,
              2);
    // A run has taken B's marker: its stored day, earlier than the new ones, must not come back.
    await(db->run([](db::Executor& ex) { ex.execute("DELETE FROM projection_state_records WHERE scope = 'B'"); }));

    // Turns each marker into one line of text so that a difference is easy to read. A missing day
    // becomes -1, which keeps it apart from a real one, and the version shows how often a marker
    // was touched.
    const auto markers = [](db::Executor& ex) {
        std::vector<std::string> out;
        for (const auto& r : ex.select("SELECT scope, coalesce(dirty_from, -1), version FROM projection_state_records "
                                       "ORDER BY scope"))
            out.push_back(r.at(0).toText() + " " + intText(r.at(1).toInt()) + " v" + intText(r.at(2).toInt()));
        return out;
    };
    std::int64_t lastStored = 0;
    std::vector<std::string> written, rowByRow;
    ImportCommitOptions options;
    options.accounts = accounts();
    options.onWritePoint = [&](ImportWritePoint p, int) {
        // On the database thread inside the commit's transaction, which the reads join.
        if (p == ImportWritePoint::afterAssets) {
            await(db->run([&](db::Executor& ex) {
                // Rows above this rowid are the ones this commit adds. The markers are copied at
                // the same moment, after the assets and before the first row, so both ways of
                // writing start from the same state.
                lastStored = ex.selectValue("SELECT max(rowid) FROM activity_records")->toInt();
                ex.execute("CREATE TEMP TABLE markers_before AS SELECT * FROM projection_state_records");
            }));
        } else if (p == ImportWritePoint::beforeLinking) {
            await(db->run([&](db::Executor& ex) {
                written = markers(ex);
                // What follows is an experiment inside the live transaction. The savepoint lets it
                // be undone in full, so the commit goes on with its own rows and markers.
                ex.execute("SAVEPOINT row_by_row");
                ex.execute(
                    "CREATE TEMP TABLE new_rows AS SELECT * FROM activity_records WHERE rowid > ? ORDER BY rowid",
                    {lastStored});
                ex.execute("DELETE FROM activity_records WHERE rowid > ?", {lastStored});
                // The markers are put back after the rows are deleted, not before, so whatever the
                // deletion does to them is overwritten.
                ex.execute("DELETE FROM projection_state_records");
                ex.execute("INSERT INTO projection_state_records SELECT * FROM markers_before");
                // Copies the rows in the order they were first written, letting the insert
                // triggers run for each row.
                ex.execute("INSERT INTO activity_records SELECT * FROM new_rows ORDER BY rowid");
                rowByRow = markers(ex);
                // Rolling back to a savepoint leaves it open, so it must also be released. The
                // temporary copy of the rows disappears with the rollback.
                ex.execute("ROLLBACK TO row_by_row");
                ex.execute("RELEASE row_by_row");
            }));
        }
    };
    // The dates are out of order on purpose: A's earliest day, 1 March, is in its second row. A
    // marker taken from an account's first or last row would differ from the one the triggers
    // give.
    const auto r = commit(parse("2024-03-08,deposit,,,,50,,USD,,A\n"
                                "2024-03-01,buy,AAPL,2,10,,,USD,,A\n"
                                "2024-03-10,deposit,,,,50,,USD,,B\n"
                                "2024-03-12,transfer_out,,,,20,,USD,,B\n"
                                "2024-03-12,transfer_in,,,,20,,USD,,A\n"
                                "2024-03-02,deposit,,,,70,,HKD,,H\n"),
                          std::move(options));
    ASSERT_EQ(r.imported, 6);
    // Two empty lists would be equal, so this makes sure that there were markers to compare.
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written, rowByRow);
}

// Assets are looked up before the check but created only for rows that pass it. A refused row must
// leave neither an asset nor an event for one.
TEST_F(ActivityImportServiceTest, AssetsOfRejectedRowsAreNotCreated) {
    // MSFT's only row is oversold; AAPL's buy is written with its new asset.
    const auto r = commit(parse("2024-03-04,buy,AAPL,5,10,,,USD,,\n2024-03-05,sell,MSFT,1,10,,,USD,,\n"));
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.assetsCreated, 1);
    const auto stored = await(db->run([](db::Executor& ex) { return ex.selectRows<AssetRecord>(""); }));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].symbol, "AAPL");
    EXPECT_EQ(activities().at(0).assetId, stored[0].id);
    EXPECT_EQ(events("asset"), std::vector<std::string>{stored[0].id});
}

// The events are made from the rows as they are bound, not from a read of them: they must be what a read of the
// written rows gives, byte for byte and in that read's order, with stamps rising in the log's order.
TEST_F(ActivityImportServiceTest, TheChangeLogIsWhatAReadOfTheWrittenRowsGives) {
    clock.set(DateTime::utc(2024, 6, 1, 8, 0, 5, 789, 321));  // a fraction the stored stamps drop
    std::string text;
    // The read below takes 500 at a time, so 1234 rows make stretches of 500, 500 and 234.
    const int n = 1234;  // three stretches of events, the last one short
    for (int i = 0; i < n; ++i) {
        // Steps of seven days wrap around after 150, which scatters the dates. File order and
        // write order then differ, and many rows share a day.
        const std::string day = DateTime::local(2024, 1, 1).addCalendarDays(i * 7 % 150).dayKey();
        // A third of the notes hold quotes, a backslash and characters beyond ASCII, a third are
        // empty and the rest are plain. This covers the text that JSON has to escape and the notes
        // that are absent.
        const std::string note = i % 3 == 0 ? "\"say \"\"hi\"\" \\ \xe8\x8c\x85\xe5\x8f\xb0 \xe2\x9c\x93 " + intText(i) + "\""
                                            : i % 3 == 1 ? std::string() : "plain " + intText(i);
        if (i % 2 == 0)
            text += day + ",deposit,,,,1000." + intText(i % 100) + ",,USD," + note + ",\n";
        else
            text += day + ",buy,S" + intText(i % 7) + ",0.5,10.25,,1.10,USD," + note + ",\n";
    }
    const auto result = parse(text);
    ASSERT_EQ(result.rows.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(commit(result).imported, n);

    // The rows in the order they were written: by date, then by row.
    std::vector<const ImportRow*> order;
    for (const auto& row : result.rows) order.push_back(&row);
    // The sort must be stable: rows of one day stay in file order, as the commit writes them.
    std::stable_sort(order.begin(), order.end(),
                     [](const ImportRow* a, const ImportRow* b) { return a->draft->date < b->draft->date; });
    const std::string prefix = "csv-A-" + result.fingerprint + "-";
    std::vector<std::string> writtenIds;
    for (const ImportRow* row : order) writtenIds.push_back(prefix + intText(row->row));

    // What the events were made from before: the written rows read back, 500 at a time in write order.
    const auto expected = await(db->run([&](db::Executor& ex) {
        std::vector<std::pair<std::string, std::string>> out;
        const db::ActivityDao dao(*db);
        for (std::size_t start = 0; start < writtenIds.size(); start += 500) {
            const std::vector<std::string> chunk(writtenIds.begin() + static_cast<std::ptrdiff_t>(start),
                                                 writtenIds.begin() + static_cast<std::ptrdiff_t>(
                                                                          std::min(writtenIds.size(), start + 500)));
            // Uses the order in which the read returns each stretch, so the log must match that
            // order and not merely the list of ids.
            for (const auto& a : dao.getByIds(ex, chunk)) out.emplace_back(a.id, SyncPayloads::activity(a));
        }
        return out;
    }));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(n));
    const auto logged = await(db->run([](db::Executor& ex) {
        return ex.selectRows<SyncOutboxRecord>("WHERE entity = 'activity' ORDER BY rowid");
    }));
    ASSERT_EQ(logged.size(), expected.size());
    std::optional<Hlc> last;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logged[i].entityId, expected[i].first);
        EXPECT_EQ(logged[i].payload, expected[i].second);
        const auto hlc = Hlc::tryParse(logged[i].hlc);
        ASSERT_TRUE(hlc);
        // Parsing and encoding again must give the same text, so the stored stamp is in its normal
        // form.
        EXPECT_EQ(hlc->encode(), logged[i].hlc);
        if (last) {
            // Each stamp must be later than the one before, across the borders between stretches
            // too. Equal stamps would leave the order of two events open.
            EXPECT_TRUE(hlc->isAfter(*last));
        }
        last = hlc;
        ASSERT_TRUE(Uuid::parse(logged[i].id));
        EXPECT_EQ(Uuid::parse(logged[i].id)->version(), 4);
    }
    // Each row's metadata names its event.
    const auto meta = await(db->run([&](db::Executor& ex) {
        return ex.selectOne<SyncEntityMetaRecord>("WHERE entity = 'activity' AND entity_id = ?",
                                                  {logged[700].entityId});
    }));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->lastEventId, logged[700].id);
    EXPECT_EQ(meta->lastHlc, logged[700].hlc);
}

// A failure among the rows, while their events are being encoded beside them, or among the events, after
// every row is in and while the run's rows are being built beside them, leaves nothing of the commit.
TEST_F(ActivityImportServiceTest, AFailureAmongTheRowsOrTheirEventsLeavesNothing) {
    std::string text;
    // Written by date and then by row, row 900 (i = 898, day 98) comes after 98 days of six rows
    // and four rows of its own day. So 592 rows go in before it and 507 remain, which puts the
    // failure in the middle of the work.
    for (int i = 0; i < 1100; ++i)
        text += DateTime::local(2024, 1, 1).addCalendarDays(i % 200).dayKey() + ",deposit,,,," + intText(i + 1) +
                ",,USD,,\n";
    const auto result = parse(text);
    for (const char* table : {"activity_records", "sync_outbox_records"}) {
        SCOPED_TRACE(table);
        const std::string failing = "csv-A-" + result.fingerprint + "-900";
        // The activity table names the row by its id, the outbox by the entity the event is about;
        // the value is the same in both.
        const std::string column = std::string(table) == "activity_records" ? "id" : "entity_id";
        await(db->run([&](db::Executor& ex) {
            ex.execute("CREATE TEMP TRIGGER boom BEFORE INSERT ON " + std::string(table) + " WHEN NEW." + column +
                       " = '" + failing + "' BEGIN SELECT RAISE(ABORT, 'boom'); END");
        }));
        const auto failure = failureText(service().commit(accountById("A"), result));
        EXPECT_NE(failure.find("boom"), std::string::npos);
        EXPECT_TRUE(activities("").empty());
        EXPECT_TRUE(events("activity").empty());
        const auto run = runs().back();
        EXPECT_EQ(run.status, "failed");
        EXPECT_TRUE(runRows(run.id).empty());
        EXPECT_TRUE(issues(run.id).empty());
        // The next round creates a trigger of the same name, which would fail while this one
        // exists.
        await(db->run([](db::Executor& ex) { ex.execute("DROP TRIGGER temp.boom"); }));
    }
}

// A commit takes the keys its preview of the same rows looked up only while nothing was written since and
// for the same accounts; else it looks them up again.
TEST_F(ActivityImportServiceTest, ACommitAfterItsPreviewSeesWhatWasWrittenSince) {
    // Shared, so that the preview and the commit get the very same rows. Parsing the text again
    // would give other rows, for which the commit does its own lookup in any case.
    const auto result =
        std::make_shared<const ImportParseResult>(parse("2024-03-01,deposit,,,,5,,USD,,\n2024-03-02,deposit,,,,6,,USD,,\n"));
    struct Case {
        const char* name;
        std::string previewedFor;                // the account of the preview
        std::function<void()> between;           // what happens between the preview and the commit
        int imported;
    };
    // Uses a service of its own, so the fixture's service is not told of the write and has to
    // notice it. Only a connection opened here is closed; the other choice is the fixture's
    // database, which is still needed.
    const auto commitElsewhere = [&](bool otherConnection) {
        auto other = otherConnection ? db::testing::openDatabase(dir.file("import.sqlite")) : db;
        auto otherAssets = std::make_shared<AssetRepository>(*other, clock);
        ActivityImportService elsewhere(other, otherAssets, executor, clock);
        EXPECT_EQ(finish(elsewhere.commit(accountById("A"), result)).imported, 2);
        if (otherConnection) await(other->close());
    };
    const std::vector<Case> cases = {
        {"nothing", "A", [] {}, 2},
        {"the same file committed on this connection", "A", [&] { commitElsewhere(false); }, 0},
        {"the same file committed on another connection", "A", [&] { commitElsewhere(true); }, 0},
        {"a preview for another account", "B", [] {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        await(db->run([](db::Executor& ex) {
            ex.execute("DELETE FROM activity_records");
            ex.execute("DELETE FROM import_run_row_records");
            ex.execute("DELETE FROM import_run_records");
        }));
        // Every account listed, as the page does: only the target tells the previews apart.
        const auto stats = finish(service().preview(accountById(c.previewedFor), accounts(), result));
        // The table is empty at this point, so each preview remembers that nothing is stored. A
        // commit that relied on this after commitElsewhere would write both rows a second time.
        EXPECT_EQ(stats.duplicates, 0);
        c.between();
        ImportCommitOptions options;
        options.accounts = accounts();
        const auto r = finish(service().commit(accountById("A"), result, std::move(options)));
        EXPECT_EQ(r.imported, c.imported);
        // Two rows are either imported or skipped, so the table holds exactly two live activities
        // in each case.
        EXPECT_EQ(r.duplicates, 2 - c.imported);
        const auto written = activities();
        ASSERT_EQ(written.size(), 2u);
        for (const auto& a : written) {
            const int row = nlohmann::json::parse(a.metadataJson.value()).at("row").get<int>();
            EXPECT_EQ(a.accountId, "A");
            // After a preview for B, remembered keys would begin with B. The stored ones must be
            // those of the account the commit was made for.
            EXPECT_EQ(a.idempotencyKey, importContentKey("A", *result->rows.at(static_cast<std::size_t>(row - 2)).draft));
        }
    }
}

TEST(ImportKeysTest, ContentKeysIgnoreLooksAndKeepFigures) {
    ActivityDraft a;
    a.date = DateTime::local(2024, 3, 5, 0);
    a.type = ActivityType::buy;
    a.currency = "USD";
    a.symbol = " aapl ";
    a.quantity = Decimal("1.50");
    a.fee = Decimal("1.25");
    a.status = "posted";
    // Sixteen parts follow "content:", and a missing one leaves its place empty so that the others
    // do not move. Here the subtype is missing after buy, and price and amount between 1.5 and
    // 1.25. The symbol loses its spaces and becomes upper case, and 1.50 becomes 1.5.
    EXPECT_EQ(importContentKey("A", a), "content:A|buy||2024-03-05|AAPL|1.5|||1.25||USD||posted|||");
    ActivityDraft looks = a;
    // Notes, name and settlement date are not part of the key, so a file that differs only in
    // these still counts as imported. The fee and the account below are part of it.
    looks.notes = "x";
    looks.name = "Apple";
    looks.settlementDate = DateTime::local(2024, 3, 7);
    looks.quantity = Decimal("1.5");
    EXPECT_EQ(importContentKey("A", looks), importContentKey("A", a));
    ActivityDraft fee = a;
    fee.fee = Decimal("1.2");
    EXPECT_NE(importContentKey("A", fee), importContentKey("A", a));
    EXPECT_NE(importContentKey("B", a), importContentKey("A", a));
    // Every part, as keys stored by earlier imports hold them.
    ActivityDraft all = a;
    all.subtype = "DRIP";
    all.unitPrice = Decimal("10");
    all.amount = Decimal("15.00");
    all.tax = Decimal("0.1");
    all.currency = "usd";
    all.providerSymbol = " nasdaq:aapl ";
    all.sourceGroupId = " g1 ";
    all.activityTypeOverride = " Split ";
    all.fxRate = Decimal("7.10");
    // Provider symbols are trimmed and put in upper case like the symbol; the group and the type
    // override are trimmed but keep their case. Stored keys are compared as text, so a change to
    // the order, the trimming or the number format would make old imports look new.
    EXPECT_EQ(importContentKey("A", all),
              "content:A|buy|DRIP|2024-03-05|AAPL|1.5|10|15|1.25|0.1|USD|NASDAQ:AAPL|posted|g1|Split|7.1");
    EXPECT_EQ(importRowKey("A", "0badf00d", 7), "csv:A:0badf00d:7");
}

}  // namespace
}  // namespace qv
