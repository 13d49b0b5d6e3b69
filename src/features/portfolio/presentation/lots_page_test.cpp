/*
 * Drives the lots page against a real database file and checks the text its tables show. Each test
 * seeds the demo data, adds lots or disposals directly to their tables, opens the page in a themed
 * host, then serves events until the rows arrive, because they come asynchronously. The cases
 * cover row order and formatting, the limit on disposals, large lists formatted on a worker, and
 * the empty state turning into a table. The fixture's container is what ties the page to the test
 * database.
 */
#include "features/portfolio/presentation/lots_page.h"

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "core/text/number_text.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "features/portfolio/presentation/lots_page_providers.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

class LotsPageTest : public test::PageTest {
protected:
    // The account ids and asset symbols used below come from this seed, so it has to finish before
    // a test body runs.
    void SetUp() override { await(TestDataService(database, clock).seed()); }

    // The selected row is dereferenced without a check, so the symbol must be one that the seed
    // stores.
    std::string assetId(const std::string& symbol) {
        return await(database->run([&](db::Executor& ex) {
            return ex.selectOne<AssetRecord>("WHERE symbol = ?", {symbol})->id;
        }));
    }
    // One quantity fills both quantity columns and one cost both cost columns, so a lot made here
    // is never partly consumed. The same instant serves as all three dates.
    void addLot(const std::string& id, const std::string& account, const std::string& symbol, const char* remaining,
                const char* cost, const char* currency, const DateTime& at) {
        await(database->run([&](db::Executor& ex) {
            ex.insert(LotRecordsCompanion::insert(id, account, assetId(symbol), Decimal(remaining), Decimal(remaining),
                                                  Decimal(cost), Decimal(cost), currency, at, at, at));
        }));
    }
    // Disposal i falls i calendar days after 1 January 2024, which gives every row its own date
    // and makes the order by date unambiguous. The gain agrees with the other amounts: 1100 -
    // 979.5 = 120.5.
    void addDisposals(int count) {
        const std::string apple = assetId("AAPL");
        await(database->transaction([&](db::Executor& ex) {
            for (int i = 0; i < count; ++i) {
                const DateTime at = DateTime::local(2024, 1, 1).addCalendarDays(i);
                ex.insert(LotDisposalRecordsCompanion::insert("d" + intText(i), "seed-account-usd", apple,
                                                              Decimal(5), Decimal(1100), Decimal("979.5"),
                                                              Decimal("120.5"), Decimal("120.5"), at, at));
            }
        }));
    }
    // Row `row` of a table's model, every column's display text.
    static std::vector<QString> rowText(DataTable* table, int row) {
        std::vector<QString> out;
        QAbstractItemModel* m = table->sourceModel();
        for (int c = 0; c < m->columnCount(); ++c) out.push_back(m->index(row, c).data().toString());
        return out;
    }
    // The container is attached before the page is opened in the host, so the page's providers
    // resolve to the test database from its first build.
    LotsPage* open(test::ThemedHost& host) {
        ProviderScope::attach(&host, &container);
        auto* page = PageTest::open(host, new LotsPage);
        return page;
    }

    // Declaration order matters: the zone is set before any other member is built and restored
    // after all are gone. Likewise the container goes before the database it refers to, and the
    // directory outlives both members.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2025, 1, 10, 8)};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("lots.sqlite"));
    ProviderContainer container{{databaseStateProvider.overrideWithValue(database)}};
};

// Lots are inserted out of order on purpose. By acquisition they come as l2 (3 January, midnight),
// l3 (an hour later) and l1 (1 March), so the rows 0, 1 and 2 checked below are 00700, 600519 and
// AAPL.
TEST_F(LotsPageTest, LotsAndTheNewestTwoHundredDisposalsWithNamesOrRawIds) {
    addLot("l1", "seed-account-usd", "AAPL", "10", "1500", "USD", DateTime::local(2024, 3, 1));
    addLot("l2", "seed-account-hkd", "00700", "150", "45000", "HKD", DateTime::local(2024, 1, 3));
    addLot("l3", "seed-account-cny", "600519", "0", "0", "CNY", DateTime::local(2024, 1, 3, 1));  // exhausted
    addDisposals(250);
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host{brightness, QStringLiteral("en"), QSize(1280, 820)};
        LotsPage* page = open(host);
        DataTable* lots = nullptr;
        DataTable* disposals = nullptr;
        // Row counts alone are not enough to wait for: the symbol is part of the condition too, so
        // the text checks below do not run on rows that still lack it.
        ASSERT_TRUE(testing::serveEventsUntil([&] {
            lots = page->findChild<DataTable*>("lotsTable");
            disposals = page->findChild<DataTable*>("lotsDisposalsTable");
            return lots && disposals && lots->sourceModel()->rowCount() == 3 &&
                   disposals->sourceModel()->rowCount() == 200 && rowText(lots, 2)[0] == "AAPL" &&
                   disposals->isVisibleTo(page);
        }));
        EXPECT_EQ(rowText(lots, 2), (std::vector<QString>{"AAPL", "美元账户", "10", "$1,500.00", "2024-03-01"}));
        EXPECT_EQ(rowText(lots, 0)[3], "HK$45,000.00");
        EXPECT_EQ(lots->sourceModel()->index(2, 3).data(DataTable::CurrencyRole).toString(), "USD");
        EXPECT_EQ(rowText(lots, 1)[2], "0");  // exhausted lots are listed too
        // Newest first: the 250th day of 2024.
        EXPECT_EQ(rowText(disposals, 0), (std::vector<QString>{"AAPL", "5", "+$120.50", "2024-09-06"}));
        test::drainEvents();
        host.save("lots_page");
    }
}

// Many lots are formatted on a worker: a spinner until their first rows, then every lot in order, and a
// changed list replaces the rows shown without a spinner between.
TEST_F(LotsPageTest, ManyLotsAreFormattedOffTheUiThread) {
    const std::string apple = assetId("AAPL");
    const auto addMany = [&](int from, int to) {
        await(database->transaction([&](db::Executor& ex) {
            for (int i = from; i < to; ++i) {
                const DateTime at = DateTime::local(2023, 1, 1).addCalendarDays(i);
                // The quantity is i + 1, so a row's quantity tells its place: row 0 shows 1 and
                // row 699 shows 700.
                ex.insert(LotRecordsCompanion::insert("m" + intText(i), "seed-account-usd", apple, Decimal(i + 1),
                                                      Decimal(i + 1), Decimal(100), Decimal(100), "USD", at, at, at));
            }
        }));
    };
    addMany(0, 700);
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    LotsPage* page = open(host);
    auto* view = page->findChild<AsyncValueViewBase*>("lotsView");
    DataTable* lots = nullptr;
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        lots = page->findChild<DataTable*>("lotsTable");
        return view->showing() == AsyncValueViewBase::Showing::data && lots && lots->sourceModel()->rowCount() == 700;
    }));
    EXPECT_EQ(rowText(lots, 0), (std::vector<QString>{"AAPL", "美元账户", "1", "$100.00", "2023-01-01"}));
    EXPECT_EQ(rowText(lots, 699)[2], "700");

    addMany(700, 800);
    container.invalidate(allLotsProvider);
    bool spinner = false;
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        // Sticky across polls: once the loading state has been seen it stays recorded, even if the
        // rows have arrived by the time the wait ends.
        spinner = spinner || view->showing() == AsyncValueViewBase::Showing::loading;
        // Looked up again on each poll, since a rebuild may have replaced the table found earlier.
        auto* table = page->findChild<DataTable*>("lotsTable");
        return table && table->sourceModel()->rowCount() == 800;
    }));
    EXPECT_FALSE(spinner);
}

TEST_F(LotsPageTest, WithoutLotsOnlyTheEmptyStateShowsAndARawIdStandsForAnUnknownAccount) {
    // Disposals without any lot: the page must still show its empty state, and the disposals table
    // must not exist at all.
    addDisposals(3);
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(1280, 820)};
    LotsPage* page = open(host);
    auto* view = page->findChild<AsyncValueViewBase*>("lotsView");
    ASSERT_TRUE(testing::serveEventsUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
    EXPECT_EQ(page->findChild<DataTable*>("lotsDisposalsTable"), nullptr);
    host.save("lots_page_empty");
    test::ThemedHost dark{Brightness::dark, QStringLiteral("en"), QSize(1280, 820)};
    open(dark);
    test::drainEvents();
    dark.save("lots_page_empty");

    // Lots stored after the page opened (as the projection stores them) show without a reload; a lot of an
    // archived account shows the account's id.
    await(database->run([](db::Executor& ex) {
        // The statement is raw SQL, so the table it changes is named along with it for those who
        // watch that table.
        ex.execute("UPDATE account_records SET is_archived = 1 WHERE id = 'seed-account-usd'", {},
                   {db::TableUpdate{"account_records", db::UpdateKind::Update}});
    }));
    addLot("l1", "seed-account-usd", "AAPL", "10", "1500", "USD", DateTime::local(2024, 3, 1));
    // The account column is part of the condition, so the wait ends only when the row shows the
    // raw id in place of the archived account's name.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        auto* lots = page->findChild<DataTable*>("lotsTable");
        return lots && lots->sourceModel()->rowCount() == 1 &&
               rowText(lots, 0)[1] == "seed-account-usd";
    }));
}

}  // namespace
}  // namespace qv
