/*
 * Runs the real providers in a container whose inputs are replaced by fixed values: a kernel
 * result from a tiny ledger, no exchange-rate service, no account rows, two target records and a
 * fake clock. Asynchronous members are read once to start them and awaited until they settle,
 * while the target maps can be read directly. The expected figures all follow from the one ledger.
 */
#include "features/dashboard/holdings_data/holdings_data_providers.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/fx/fx_service.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "kernel/portfolio_kernel.h"
#include "platform/fx/fx_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

// Of the 1000 paid in, 400 buys 4 units at 100, which leaves 600 in cash. The last quote of 150
// makes the units worth 4 × 150 = 600, so holdings and cash together come to 1200.
std::shared_ptr<const KernelResult> holdingsProviderResult() {
    const auto d = [](int day) { return LocalDate::fromYmd(2026, 3, day); };
    testing::KernelLedger l(d(31));
    l.account("a").asset("X");
    l.activity("da", "a", "deposit", d(2), "1000");
    l.activity("b1", "a", "buy", d(3), "400", "X", "4", "100");
    l.quote("X", d(3), "100").quote("X", d(31), "150");
    return std::make_shared<const KernelResult>(l.run());
}

WidgetTargetRecord holdingsProviderTarget(const char* subject, const char* key, const char* value,
                                          const char* valueKind) {
    WidgetTargetRecord r;
    r.logicalId = "g";
    r.subjectKey = subject;
    r.targetKey = key;
    r.targetValue = Decimal(value);
    r.valueKind = valueKind;
    return r;
}

// The two records share group g but serve different maps, one being a weight and the other a
// take-profit level. Another group id would not meet the override.
class HoldingsDataProvidersTest : public ::testing::Test {
protected:
    HoldingsDataProvidersTest() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            kernelResultProvider.overrideWithValue(holdingsProviderResult()),
            fxServiceProvider.overrideWithValue(nullptr),
            allAccountsProvider.overrideWithValue(std::vector<AccountRecord>{}),
            widgetTargetsByLogicalIdProvider("g").overrideWithValue(std::vector<WidgetTargetRecord>{
                holdingsProviderTarget("asset:X", "weight", "0.4", "ratio"),
                holdingsProviderTarget("X", "take_profit", "800", "amount")}),
            clockProvider.overrideWithValue(std::make_shared<testing::FakeClock>(DateTime::local(2026, 3, 31, 9))),
        });
    }

    // The first read starts the computation, the wait lets its continuations and worker finish,
    // and the last read returns the settled state. A timeout is recorded as a failure but still
    // returns, so callers assert that a value exists before they use it.
    template <class Member>
    auto settledHoldings(const Member& member) {
        container->read(member);
        EXPECT_TRUE(db::testing::waitUntil([&] { return !container->read(member).isLoading(); }));
        return container->read(member);
    }

    // Declared before the container, so the zone is already set when the constructor body makes
    // local times, and is restored only after the container is gone.
    testing::ScopedTimeZone zone{"Europe/Berlin"};
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(HoldingsDataProvidersTest, BuildersRunForEachRequest) {
    const auto holdings = settledHoldings(holdingsMetricsProvider(HoldingsRequest{std::nullopt, std::nullopt}));
    ASSERT_TRUE(holdings.valueOrNull());
    ASSERT_EQ(holdings.valueOrNull()->items.size(), 1u);
    EXPECT_EQ(holdings.valueOrNull()->items[0].marketValue, Decimal(600));
    // Requests are compared by value: two built separately but equal must lead to the same member,
    // or each reader would start its own computation.
    EXPECT_EQ(holdingsMetricsProvider(HoldingsRequest{std::nullopt, std::nullopt}).findIn(*container),
              holdingsMetricsProvider(HoldingsRequest{std::nullopt, std::nullopt}).findIn(*container));

    // No exchange-rate service: another display currency has no rate.
    const auto euros = settledHoldings(holdingsMetricsProvider(HoldingsRequest{std::nullopt, "EUR"}));
    // A missing rate is a normal value with a flag set, not a failed future.
    ASSERT_TRUE(euros.valueOrNull());
    EXPECT_TRUE(euros.valueOrNull()->fxMissing);

    HoldingsWeightRequest weightRequest;
    weightRequest.cashMode = HoldingsWeightCashMode::include;
    const auto weight = settledHoldings(holdingsWeightMetricsProvider(weightRequest));
    ASSERT_TRUE(weight.valueOrNull());
    // Cash of 600 plus holdings of 600.
    EXPECT_EQ(weight.valueOrNull()->total(), Decimal(1200));

    const auto overview = settledHoldings(dataOverviewMetricsProvider(DataOverviewRequest{}));
    ASSERT_TRUE(overview.valueOrNull());
    // The account rows are overridden with an empty list, so the count of 1 cannot come from them.
    EXPECT_EQ(overview.valueOrNull()->selectedAccountCount, 1);
    EXPECT_EQ(overview.valueOrNull()->marketValue, Decimal(600));
}

TEST_F(HoldingsDataProvidersTest, TargetMapsFollowTheGroupsRecords) {
    const auto weights = container->read(holdingsWeightTargetsProvider("g"));
    // Comparing the whole map also proves that the take-profit record was left out.
    EXPECT_EQ(weights, (HoldingsWeightTargetMap{{"asset:X", Decimal("0.4")}}));
    const auto holdings = container->read(holdingsTargetsProvider("g"));
    ASSERT_EQ(holdings.count("X"), 1u);
    EXPECT_EQ(holdings.at("X").count(HoldingTargetKind::takeProfit), 1u);
}

}  // namespace
}  // namespace qv
