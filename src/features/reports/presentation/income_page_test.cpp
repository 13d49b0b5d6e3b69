/*
 * Checks the income page in each state it can show: figures, no income, loading and error. The
 * kernel result provider is overridden in a fresh container for every page, so a test decides
 * exactly what the page receives. Tests that need figures go through open(), which waits for the
 * worker; those about the kernel result's own state use openWith(), which does not. The states are
 * also saved as screenshots, mostly in both brightnesses.
 */
#include "features/reports/presentation/income_page.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/metric_block.h"
#include "kernel/portfolio_kernel.h"
#include "support/database_fixture.h"
#include "support/demo_ledger_kernel.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// Joins the label and amount of each row with a space, which is why the tests can match a whole
// label with a prefix such as "2024-05 ". Every widget with the given name must contain both
// labels.
QStringList rowTexts(QWidget* page, const char* name) {
    QStringList out;
    for (QWidget* row : page->findChildren<QWidget*>(name))
        out << row->findChild<QLabel*>("rowLabel")->text() + " " + row->findChild<QLabel*>("rowAmount")->text();
    return out;
}

class IncomePageTest : public test::PageTest {
protected:
    // The page over `result`, once the figures found on the worker show.
    std::unique_ptr<test::ThemedHost> open(const std::shared_ptr<const KernelResult>& result, Brightness brightness) {
        auto host = openWith(kernelResultProvider.overrideWithValue(result), brightness);
        // Both names appear only once the summary is there. A spinner or an error has neither, so
        // a failed worker ends in a failed expectation rather than in a test of the wrong view.
        EXPECT_TRUE(db::testing::waitUntil([this] {
            return page->findChild<QWidget*>("incomeList") || page->findChild<QWidget*>("incomeEmpty");
        }));
        test::drainEvents();
        return host;
    }
    // Replaces the container of the previous page, so the host returned earlier must be gone by
    // then. The loops ensure this by keeping the host local to one pass.
    std::unique_ptr<test::ThemedHost> openWith(ProviderOverride kernel, Brightness brightness) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{std::move(kernel)});
        auto host = hostOver(*container, brightness);
        page = PageTest::open(*host, new IncomePage);
        test::drainEvents();
        return host;
    }

    // Pins local time, so that the dates do not depend on the machine running the test.
    testing::ScopedTimeZone zone{"UTC"};
    std::unique_ptr<ProviderContainer> container;
    // Belongs to the widgets of the host that was opened last; use it only while that host lives.
    IncomePage* page = nullptr;
};

TEST_F(IncomePageTest, TotalsMonthsAndCurrenciesOfTheDemoLedger) {
    testing::TempDir dir;
    // With today at 10 January 2025, the 2024 dividends belong to last year.
    testing::FakeClock clock(DateTime::local(2025, 1, 10, 10));
    const testing::PricedDemoLedger ledger = testing::seedDemoLedger(dir.file("demo.sqlite"), clock);
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto host = open(ledger.result, brightness);
        // Three dividends of 2024: May (USD 120, HKD 800) and June (CNY 2000), oldest month first.
        const QStringList months = rowTexts(page, "incomeMonthRow");
        // Stops the test on a wrong count, since the lines below index into the list. The two May
        // dividends share one row, so three dividends make two months.
        ASSERT_EQ(months.size(), 2);
        EXPECT_TRUE(months[0].startsWith("2024-05 ")) << months[0].toStdString();
        EXPECT_TRUE(months[1].startsWith("2024-06 ")) << months[1].toStdString();
        // Each in its own currency, largest amount first whatever the currency.
        const QStringList currencies = rowTexts(page, "incomeCurrencyRow");
        ASSERT_EQ(currencies.size(), 3);
        // The order follows the bare numbers 2000, 800 and 120, without conversion to a common
        // currency.
        EXPECT_TRUE(currencies[0].startsWith("CNY ")) << currencies[0].toStdString();
        EXPECT_TRUE(currencies[1].startsWith("HKD "));
        EXPECT_TRUE(currencies[2].startsWith("USD "));
        EXPECT_EQ(page->findChild<QWidget*>("incomeTotals")->findChildren<MetricBlock*>().size(), 7);
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("income_page_data_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
}

// A result with nothing but a base currency still goes through the worker, and the totals card
// must not be built at all.
TEST_F(IncomePageTest, NoIncomeShowsTheEmptyState) {
    KernelResult::Parts parts;
    parts.facts.policy.baseCurrency = "USD";
    auto host = open(std::make_shared<const KernelResult>(KernelResult(std::move(parts))), Brightness::light);
    EXPECT_NE(page->findChild<QWidget*>("incomeEmpty"), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>("incomeTotals"), nullptr);
    EXPECT_FALSE(test::saveScreen(host.get(), "income_page_empty_light").isEmpty());
}

// Before a result the page shows its spinner; a failed run shows the error with a retry.
TEST_F(IncomePageTest, LoadingAndErrorStates) {
    using ResultPtr = std::shared_ptr<const KernelResult>;
    // A future that is started but never given a result keeps the provider loading for as long as
    // the test needs.
    QFutureInterface<ResultPtr> pending(QFutureInterfaceBase::Started);
    const QFuture<ResultPtr> never = pending.future();
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const char* tone = brightness == Brightness::light ? "light" : "dark";
        {
            auto host = openWith(kernelResultProvider.overrideWith([never](Ref&) { return never; }),
                                 brightness);
            // This is the loading state of the outer view, before any kernel result. The page's
            // own spinner, incomeLoading, needs a result first and is not what is tested here.
            EXPECT_EQ(page->findChild<AsyncValueViewBase*>("incomeView")->showing(),
                      AsyncValueViewBase::Showing::loading);
            EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("income_page_loading_") + tone).isEmpty());
        }
        {
            // The provider throws outright instead of returning a failed future, and the page must
            // still end up in its error state.
            auto host = openWith(kernelResultProvider.overrideWith([](Ref&) -> QFuture<ResultPtr> {
                                     throw std::runtime_error("the projection could not be read");
                                 }),
                                 brightness);
            test::drainEvents();
            EXPECT_EQ(page->findChild<AsyncValueViewBase*>("incomeView")->showing(), AsyncValueViewBase::Showing::error);
            EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("income_page_error_") + tone).isEmpty());
        }
    }
}

}  // namespace
}  // namespace qv
