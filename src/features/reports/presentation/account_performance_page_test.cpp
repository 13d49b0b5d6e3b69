/*
 * Checks the account performance and allocation detail reports against a demo ledger run through
 * the real providers. The fixture settles one kernel result, which the model tests use directly,
 * while the page tests show a widget over the same container and wait for its worker to deliver.
 * Expected figures come from a second route, either the portfolio summary or a direct measurement,
 * so most model checks compare two computations instead of fixed numbers. The page tests also save
 * a screen in light and dark.
 */
#include "features/reports/presentation/account_performance_page.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "core/database/tables/asset_records.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/painted_row_list.h"
#include "features/reports/presentation/allocation_detail_model.h"
#include "features/reports/presentation/allocation_detail_page.h"
#include "kernel/aggregate.h"
#include "kernel/measure.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// The demo ledger through the real pipeline.
class AccountReportsTest : public test::PageTest {
protected:
    // The overrides must be complete before the container is made, and assetId() needs only the
    // ledger's database, so it can already be called here. AAPL is the one asset given a category,
    // which the slice tests below count on.
    AccountReportsTest() {
        auto overrides = ledger.overrides();
        overrides.push_back(taxonomyAssignmentsProvider.overrideWithValue(
            TaxonomyAssignmentMap{{assetId("AAPL"), {{"tx-style", "growth"}}}}));
        container = std::make_unique<ProviderContainer>(overrides);
        result = ledger.settle(*container);
    }
    // The ledger's asset ids are looked up by symbol in the database, so the tests need not know
    // them. The symbol is copied into a string because the query runs as a task of its own.
    std::string assetId(const char* symbol) {
        return db::testing::await(ledger.database->run([s = std::string(symbol)](db::Executor& ex) {
            return ex.selectValue("SELECT id FROM asset_records WHERE symbol = ?", {s})->toText();
        }));
    }
    std::unique_ptr<test::ThemedHost> show(QWidget* page, Brightness brightness) {
        auto host = hostOver(*container, brightness, "en");
        host->setContent(page);
        host->show();
        return host;
    }

    // Member order matters: the zone is fixed before the ledger is built, so local days are UTC
    // days throughout. Destruction runs the other way, so the result and the container go before
    // the ledger whose database they were built over.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<const KernelResult> result;
};

// Morning and evening of 10 January 2025 both map to 23:59:59.999999 of that day, one microsecond
// before the next local midnight. An equal end gives an equal window, which is what lets the memo
// find its earlier answer.
TEST_F(AccountReportsTest, MeasuresToTheEndOfTheDaySoTheMemoAnswersEveryRebuildWithTheSameFigures) {
    ASSERT_NE(result, nullptr);
    const DateTime morning = DateTime::local(2025, 1, 10, 9);
    const DateTime evening = DateTime::local(2025, 1, 10, 21, 30);
    EXPECT_EQ(endOfLocalDay(morning), DateTime::local(2025, 1, 10).addCalendarDays(1).addMicroseconds(-1));
    EXPECT_EQ(endOfLocalDay(morning), endOfLocalDay(evening));
    const auto rows = buildAccountPerformance(*result, ValuationRange::oneYear, morning);
    ASSERT_EQ(rows.size(), 3u);
    // A later rebuild the same day asks for the same window: the memo answers with the same object.
    const ReportWindow a = reportWindow(*result, ValuationRange::oneYear, morning);
    const ReportWindow b = reportWindow(*result, ValuationRange::oneYear, evening);
    PerformanceOptions first{.start = a.start, .end = a.end};
    PerformanceOptions second{.start = b.start, .end = b.end};
    // Both sides are shared pointers, so this compares identity: two equal results computed
    // separately would fail.
    EXPECT_EQ(PortfolioKernel::performance(*result, MeasureProfile::summary, rows[0].accountId, first),
              PortfolioKernel::performance(*result, MeasureProfile::summary, rows[0].accountId, second));
    // And the figures are those of measuring to the moment itself.
    PerformanceOptions toNow{.start = a.start, .end = morning};
    // The rows were measured to the end of the day and these figures to 09:00. They must be
    // exactly equal, with no tolerance, and each row must have a return at all.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.accountId);
        const auto now = PortfolioKernel::performance(*result, MeasureProfile::summary, row.accountId, toNow);
        const auto expected = now->returns.twr ? now->returns.twr : now->returns.valueReturn;
        ASSERT_TRUE(row.returnFraction);
        EXPECT_EQ(row.returnFraction, expected);
    }
    // The whole range starts the day before the portfolio's series.
    const CivilDate first_ = result->scopeSeries().points.front().date.civil();
    EXPECT_EQ(reportWindow(*result, ValuationRange::all, morning).start,
              DateTime::local(static_cast<int>(first_.year), first_.month, first_.day).addCalendarDays(-1));
}

// Each row is the whole summary's account with what measuring that account alone, walking every event
// and disposal of the result, gives over the range.
TEST_F(AccountReportsTest, RowsAreTheSummarysAccountsWithTheirOwnMeasures) {
    // The ranges run from one month to the whole series, so the window starts both inside the
    // series and before its first point. Rows are matched to the summary by index, which also
    // fixes their order.
    ASSERT_NE(result, nullptr);
    const PortfolioSummary summary = buildPortfolioSummary(*result);
    const DateTime now = DateTime::local(2025, 1, 10, 9);
    for (const ValuationRange range : {ValuationRange::oneMonth, ValuationRange::oneYear, ValuationRange::all}) {
        SCOPED_TRACE(static_cast<int>(range));
        const auto rows = buildAccountPerformance(*result, range, now);
        ASSERT_EQ(rows.size(), summary.accounts.size());
        const ReportWindow window = reportWindow(*result, range, now);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const AccountPortfolioResult& account = summary.accounts[i];
            SCOPED_TRACE(account.accountId);
            EXPECT_EQ(rows[i].accountId, account.accountId);
            EXPECT_EQ(rows[i].name, account.name);
            EXPECT_EQ(rows[i].currency, account.currency);
            EXPECT_EQ(rows[i].unrealized, account.unrealized);
            EXPECT_EQ(rows[i].totalValue, account.totalValue());
            // The request is filled by hand from the result's own parts, bypassing
            // PortfolioKernel::performance and its memo. A wrong choice of account or window in
            // the page's model would therefore show as a difference.
            MeasureRequest walk;
            walk.accountSeries = {{account.accountId, result->accountSeries().find(account.accountId)}};
            walk.disposals = &result->disposals();
            // The measurement takes business dates, while the window holds moments, so both ends
            // are converted first.
            walk.start = KernelPolicy::businessDate(window.start);
            walk.end = KernelPolicy::businessDate(window.end);
            walk.events = &result->ledger().events;
            walk.facts = &result->facts();
            walk.profile = MeasureProfile::summary;
            // The account's own series also stands in as the scope, which makes this account the
            // whole of what is measured. The pointer comes from a lookup that may find nothing,
            // hence the assertion before it is used.
            walk.scopeSeries = walk.accountSeries.front().second;
            walk.surfaces = &result->surfaces();
            ASSERT_NE(walk.scopeSeries, nullptr);
            const PerformanceResult alone = measurePerformance(walk);
            // The same preference as in the model: the time-weighted return when there is one,
            // else the value return. Two absent values would count as equal here.
            EXPECT_EQ(rows[i].returnFraction, alone.returns.twr ? alone.returns.twr : alone.returns.valueReturn);
        }
    }
}

TEST_F(AccountReportsTest, AccountPageListsEveryAccountWithItsReturn) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto* page = new AccountPerformancePage;
        auto host = show(page, brightness);
        // The rows appear only after the kernel result has settled and the worker has measured it,
        // so the test polls for all three accounts, for up to thirty seconds, before it looks at
        // any text.
        ASSERT_TRUE(waitUntil([&] { return page->findChildren<ListRow*>("accountPerformanceRow").size() == 3; }, 30000));
        test::drainEvents();
        for (auto* ret : page->findChildren<QLabel*>("accountReturn")) {
            EXPECT_TRUE(ret->text().endsWith("%")) << ret->text().toStdString();
        }
        EXPECT_FALSE(test::saveScreen(host.get(), QString("account_performance_page_data_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
}

// Slice membership has two layers: the value an asset has in a group, tried on a handmade asset,
// and the holdings that value selects from the demo portfolio.
TEST_F(AccountReportsTest, SliceMembersByGroup) {
    ASSERT_NE(result, nullptr);
    const TaxonomyAssignmentMap assignments{{assetId("AAPL"), {{"tx-style", "growth"}}}};
    KernelAsset asset;
    // This id is not in the assignments, so the taxonomy case falls back to "unclassified". The
    // padded sector must come out trimmed and the blank country as "unknown"; class, risk and
    // custom group are left unset, and "region" is a group the model does not handle.
    asset.id = "a";
    asset.sector = "  Technology ";
    asset.country = "";
    asset.kind = "equity";
    const struct {
        const char* group;
        const char* value;
    } cases[] = {
        {"class", "unknown"},     {"sector", "Technology"},    {"country", "unknown"}, {"type", "equity"},
        {"risk", "unknown"},      {"custom", "unknown"},       {"region", "unknown"},
        {"taxonomy:tx-style", "unclassified"},
    };
    for (const auto& c : cases) EXPECT_EQ(allocationGroupValue(c.group, asset, assignments), c.value) << c.group;
    // The demo's assets have no class: every holding is in "unknown", none in "cash".
    EXPECT_EQ(allocationSliceHoldings(*result, "class", "unknown", assignments).size(),
              buildPortfolioSummary(*result).holdings.size());
    EXPECT_TRUE(allocationSliceHoldings(*result, "class", "cash", assignments).empty());
    const auto growth = allocationSliceHoldings(*result, "taxonomy:tx-style", "growth", assignments);
    ASSERT_EQ(growth.size(), 1u);
    EXPECT_EQ(growth[0].symbol, "AAPL");
    // Only AAPL has a category, so the unclassified slice is every holding but one. Together with
    // the growth slice it makes up the whole portfolio.
    EXPECT_EQ(allocationSliceHoldings(*result, "taxonomy:tx-style", "unclassified", assignments).size(),
              buildPortfolioSummary(*result).holdings.size() - 1);
}

// The two slices lead to different widgets: "unknown" holds all nine demo holdings and gives the
// painted list, "cash" holds none and gives the empty state. Each page has its own block, so its
// host is gone before the next one is shown.
TEST_F(AccountReportsTest, AllocationPageListsTheSlicesHoldingsOrShowsTheEmptyState) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const QString suffix = brightness == Brightness::light ? "light" : "dark";
        {
            auto* page = new AllocationDetailPage("class", "unknown");
            auto host = show(page, brightness);
            ASSERT_TRUE(waitUntil([&] { return page->findChild<PaintedRowList*>("allocationHoldings") != nullptr; }, 30000));
            test::drainEvents();
            EXPECT_EQ(page->appPage()->title(), "class · unknown");
            EXPECT_EQ(page->findChild<PaintedRowList*>("allocationHoldings")->rowCount(), 9);
            EXPECT_FALSE(test::saveScreen(host.get(), "allocation_detail_page_data_" + suffix).isEmpty());
        }
        {
            auto* page = new AllocationDetailPage("class", "cash");
            auto host = show(page, brightness);
            ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>("allocationDetailEmpty") != nullptr; }, 30000));
            test::drainEvents();
            EXPECT_FALSE(test::saveScreen(host.get(), "allocation_detail_page_empty_" + suffix).isEmpty());
        }
    }
}

}  // namespace
}  // namespace qv
