/*
 * Checks that a shared summary is built once per kernel result and account filter, that it does
 * not outlive its result, and that the metric builders give the same figures with or without it.
 * Each test runs a small two-account ledger whose last price is the only thing that varies.
 * Sharing is shown by comparing pointers, correctness by comparing market values.
 */
#include "features/dashboard/holdings_data/portfolio_summary_share.h"

#include "features/dashboard/holdings_data/data_overview_models.h"
#include "features/dashboard/holdings_data/holdings_models.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/domain/account_historical_pnl.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

// Account a holds 10 X and account b holds 5, so a last price of 120 gives 1200 and 600, 1800
// together, and a price of 200 gives 3000.
std::shared_ptr<const KernelResult> summaryShareLedger(const char* lastPrice) {
    const auto d = [](int day) { return LocalDate::fromYmd(2026, 3, day); };
    testing::KernelLedger l(d(31));
    l.account("a").account("b").asset("X");
    l.activity("da", "a", "deposit", d(2), "10000");
    l.activity("db", "b", "deposit", d(2), "10000");
    l.activity("b1", "a", "buy", d(3), "1000", "X", "10", "100");
    l.activity("b2", "b", "buy", d(3), "500", "X", "5", "100");
    l.quote("X", d(3), "100").quote("X", d(31), lastPrice);
    return std::make_shared<const KernelResult>(l.run());
}

TEST(PortfolioSummaryShareTest, OneSummaryPerResultAndFilter) {
    testing::ScopedTimeZone zone("UTC");
    const auto result = summaryShareLedger("120");
    const PortfolioSummarySource shared = sharedPortfolioSummaries(result);
    // These compare the pointers themselves, so two equal summaries built separately would fail.
    const auto all = shared(std::nullopt);
    EXPECT_EQ(all, sharedPortfolioSummaries(result)(std::nullopt)) << "a second source of the same result shares it";
    const auto onlyB = shared(std::set<std::string>{"b"});
    EXPECT_NE(all, onlyB);
    EXPECT_EQ(onlyB, shared(std::set<std::string>{"b"}));
    EXPECT_EQ(all->marketValue, buildPortfolioSummary(*result).marketValue);
    EXPECT_EQ(onlyB->marketValue, Decimal(600));

    // Callers racing for the same filter get the one summary.
    std::vector<std::future<std::shared_ptr<const PortfolioSummary>>> racers;
    // The async policy gives each call its own thread, and no one has asked for account a before,
    // so the four really compete for the first build.
    for (int i = 0; i < 4; ++i)
        racers.push_back(std::async(std::launch::async, [&] { return shared(std::set<std::string>{"a"}); }));
    // A future can be read only once, so the first pointer is kept and the loop starts at 1.
    const auto first = racers.front().get();
    for (std::size_t i = 1; i < racers.size(); ++i) EXPECT_EQ(racers[i].get(), first);
}

TEST(PortfolioSummaryShareTest, ANewResultNeverGetsAnOldSummary) {
    testing::ScopedTimeZone zone("UTC");
    auto old = summaryShareLedger("120");
    EXPECT_EQ(sharedPortfolioSummaries(old)(std::nullopt)->marketValue, Decimal(1800));
    // Drops the last owner, because the source used above was a temporary and its share of the
    // result is already gone. The entry is now expired and cannot match the next result.
    old.reset();
    // Even at the freed address, the newer prices are what count.
    const auto fresh = summaryShareLedger("200");
    EXPECT_EQ(sharedPortfolioSummaries(fresh)(std::nullopt)->marketValue, Decimal(3000));
}

TEST(PortfolioSummaryShareTest, BuildersGiveTheSameFiguresWithASharedSummary) {
    testing::ScopedTimeZone zone("UTC");
    const auto result = summaryShareLedger("120");
    const PortfolioSummarySource shared = sharedPortfolioSummaries(result);
    const std::optional<std::vector<std::string>> onlyA = std::vector<std::string>{"a"};

    // Each builder runs twice on the same result, without and then with the shared source, so a
    // difference can only come from the sharing.
    const auto holdingsFresh = buildHoldingsMetrics(onlyA, std::nullopt, nullptr, *result);
    const auto holdingsShared = buildHoldingsMetrics(onlyA, std::nullopt, nullptr, *result, shared);
    // Stops here on a mismatch, since the next line reads the first item of both lists.
    ASSERT_EQ(holdingsShared.items.size(), holdingsFresh.items.size());
    EXPECT_EQ(holdingsShared.items[0].marketValue, holdingsFresh.items[0].marketValue);
    EXPECT_EQ(holdingsShared.accountCount, holdingsFresh.accountCount);

    HoldingsWeightRequest weight;
    weight.accountIds = onlyA;
    weight.cashMode = HoldingsWeightCashMode::include;
    const auto weightFresh = buildHoldingsWeightMetrics(nullptr, weight, *result, {});
    const auto weightShared = buildHoldingsWeightMetrics(nullptr, weight, *result, {}, shared);
    // Two empty lists would compare equal and prove nothing, so there must be slices first.
    EXPECT_FALSE(weightFresh.slices.empty());
    EXPECT_EQ(weightShared.slices, weightFresh.slices);

    const DataOverviewRequest overview{std::nullopt, std::nullopt, false};
    const auto overviewFresh = buildDataOverviewMetrics(nullptr, {}, overview, *result);
    const auto overviewShared = buildDataOverviewMetrics(nullptr, {}, overview, *result, shared);
    EXPECT_EQ(overviewShared.marketValue, overviewFresh.marketValue);
    EXPECT_EQ(overviewShared.totalGain, overviewFresh.totalGain);
}

}  // namespace
}  // namespace qv
