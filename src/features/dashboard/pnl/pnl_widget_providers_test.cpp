/*
 * Runs the widget providers in a real container whose inputs are replaced by fixed values, so that
 * the wiring from request to finished metrics is tested along with the builders. The fixture holds
 * one account with three valued days and one purchase, under a fake clock. Tests go through
 * settled, which starts a member and waits until it has stopped loading.
 */
#include "features/dashboard/pnl/pnl_widget_providers.h"

#include "core/database/activity_rows.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/fx/fx_service.h"
#include "kernel/portfolio_kernel.h"
#include "platform/fx/fx_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/pnl_result_builder.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// The value goes 1000, 1010, 1030 over three days, which makes daily results of 10 and 20. The
// first day has no earlier one to compare with, so the calendar shows two points.
std::shared_ptr<const KernelResult> providerTestResult() {
    const auto d = [](int day) { return LocalDate::fromYmd(2026, 3, day); };
    return std::make_shared<const KernelResult>(testing::PnlResultBuilder(d(30))
                                                    .account("a")
                                                    .valuation("a", d(28), "1000", "1000", "1000")
                                                    .valuation("a", d(29), "1010", "1000")
                                                    .valuation("a", d(30), "1030", "1000")
                                                    .build());
}

class PnlWidgetProvidersTest : public ::testing::Test {
protected:
    PnlWidgetProvidersTest() {
        ActivityRecord trade;
        trade.id = "t";
        trade.accountId = "a";
        trade.type = "buy";
        trade.status = "posted";
        // The purchase falls in the same local month as the fake clock's 30 March, so the monthly
        // flow counts its 700.
        trade.activityDate = DateTime::local(2026, 3, 10);
        trade.amount = Decimal(700);
        trade.currency = "USD";
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            kernelResultProvider.overrideWithValue(providerTestResult()),
            fxServiceProvider.overrideWithValue(nullptr),
            allAccountsProvider.overrideWithValue(std::vector<AccountRecord>{}),
            activitiesProvider.overrideWithValue(ActivityRows(std::vector<ActivityRecord>{trade})),
            clockProvider.overrideWithValue(std::make_shared<testing::FakeClock>(DateTime::local(2026, 3, 30, 9))),
        });
    }

    // The first read starts the computation. A timeout is only recorded, since ASSERT macros
    // cannot be used in a function that returns a value, so callers assert the value themselves
    // before using it.
    template <class Member>
    auto settled(const Member& member) {
        container->read(member);
        EXPECT_TRUE(db::testing::waitUntil([&] { return !container->read(member).isLoading(); }));
        return container->read(member);
    }

    // Declared before the container so that the zone is already set when the constructor body
    // builds local times, and is restored only after the container is gone.
    testing::ScopedTimeZone zone{"Europe/Berlin"};
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(PnlWidgetProvidersTest, EqualRequestsShareOneMember) {
    const DailyPnlCalendarRequest all{std::nullopt, std::nullopt};
    const auto value = settled(dailyPnlCalendarDataProvider(all));
    ASSERT_TRUE(value.valueOrNull());
    ASSERT_EQ(value.valueOrNull()->points.size(), 2u);
    EXPECT_EQ(value.valueOrNull()->points.back().amount, Decimal(20));
    // A separately built but equal request must find the very same member. The EUR request was
    // never read, so findIn returns null for it rather than creating one.
    EXPECT_EQ(dailyPnlCalendarDataProvider(DailyPnlCalendarRequest{std::nullopt, std::nullopt}).findIn(*container),
              dailyPnlCalendarDataProvider(all).findIn(*container));
    EXPECT_EQ(dailyPnlCalendarDataProvider(DailyPnlCalendarRequest{std::nullopt, "EUR"}).findIn(*container), nullptr);

    // The retry invalidates the family: every member computes again.
    dailyPnlCalendarDataProvider.invalidateIn(*container);
    const auto again = settled(dailyPnlCalendarDataProvider(all));
    ASSERT_TRUE(again.valueOrNull());
    EXPECT_EQ(again.valueOrNull()->points.size(), 2u);
}

TEST_F(PnlWidgetProvidersTest, EachKindComputesFromItsInputs) {
    const auto statistics =
        settled(pnlStatisticsDataProvider({std::nullopt, std::nullopt, PnlStatisticsPeriod::daily,
                                           PnlStatisticsRange::month1, std::nullopt}));
    ASSERT_TRUE(statistics.valueOrNull());
    // All three valued days appear here, one more than the calendar's points.
    EXPECT_EQ(statistics.valueOrNull()->cumulative.size(), 3u);

    const auto flow = settled(monthlyFlowMetricsProvider({std::nullopt, Decimal(1000), std::nullopt}));
    ASSERT_TRUE(flow.valueOrNull());
    EXPECT_EQ(flow.valueOrNull()->flowAmount, Decimal(700));
    EXPECT_EQ(flow.valueOrNull()->limitAmount, Decimal(1000));
    EXPECT_EQ(flow.valueOrNull()->accountCount, 1);

    // Without an exchange-rate service nothing converts into another currency.
    const auto cumulative = settled(cumulativePnlMetricsProvider({std::nullopt, "EUR", CumulativePnlGrouping::risk, {}, false}));
    // A missing rate sets a flag on the metrics and does not fail the future, so a value must be
    // there. The risk grouping also takes this request through the volatility index.
    ASSERT_TRUE(cumulative.valueOrNull());
    EXPECT_TRUE(cumulative.valueOrNull()->fxMissing);
}

}  // namespace
}  // namespace qv
