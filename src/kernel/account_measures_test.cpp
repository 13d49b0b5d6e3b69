#include "kernel/account_measures.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/aggregate.h"
#include "kernel/measure.h"
#include "kernel/performance_result.h"
#include "support/kernel_activity.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;

// Eight accounts over the first quarter of 2024: sales in four of them (their disposals interleaved in
// the result), a transfer between two accounts in two currencies and one in one currency, a conversion
// inside one account, an account without activity, one sold out and emptied in February, one whose first
// activity comes in March, one in a currency without any rate (no day of it is valued), and a credit card.
class AccountMeasuresLedger : public ::testing::TestWithParam<const char*> {
protected:
    testing::ScopedTimeZone pin{GetParam()};
    KernelRunRequest request;

    AccountMeasuresLedger() {
        request.input.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 3, 29), GetParam()};
        for (const char* id : {"AAPL", "MSFT"}) request.input.assets.push_back(testing::equityAsset(id, id));
        account("acc", "USD");
        account("acc2", "USD");
        account("eur", "EUR");
        account("empty", "USD");
        account("closed", "USD");
        account("late", "USD");
        account("chf", "CHF");
        account("card", "USD").kind = KernelAccountKind::creditCard;

        add("acc", "dep", "DEPOSIT", 1, 3, "20000");
        add("acc", "open", "FEE", 1, 3, "2");  // on the first day, which a measure from inception counts
        add("acc", "b1", "BUY", 1, 4, "5005", "AAPL", "50", "100", "5");
        add("acc", "b2", "BUY", 1, 10, "3003", "MSFT", "30", "100", "3");
        add("acc", "s1", "SELL", 1, 25, "2196", "AAPL", "20", "110", "4");
        add("acc", "div", "DIVIDEND", 2, 7, "30", "AAPL").tax = d("3");
        add("acc", "s2", "SELL", 2, 26, "2390", "MSFT", "20", "120", "10");
        add("acc", "fee", "FEE", 3, 1, "15");
        add("acc2", "dep", "DEPOSIT", 1, 5, "8000");
        add("acc2", "b1", "BUY", 1, 8, "4000", "MSFT", "40", "100");
        add("acc2", "s1", "SELL", 2, 14, "1100", "MSFT", "10", "110");
        add("acc2", "s2", "SELL", 3, 12, "1150", "MSFT", "10", "115");
        add("eur", "dep", "DEPOSIT", 1, 5, "6000", nullptr, nullptr, nullptr, nullptr, "EUR");
        add("eur", "b1", "BUY", 1, 9, "2000", "AAPL", "20", "100");
        add("eur", "s1", "SELL", 2, 20, "1140", "AAPL", "10", "114");
        add("eur", "fee", "FEE", 3, 4, "7", nullptr, nullptr, nullptr, nullptr, "EUR");
        add("closed", "dep", "DEPOSIT", 1, 3, "3000");
        add("closed", "b1", "BUY", 1, 4, "3000", "AAPL", "30", "100");
        add("closed", "s1", "SELL", 2, 1, "3300", "AAPL", "30", "110");
        add("closed", "wd", "WITHDRAWAL", 2, 2, "3300");
        add("late", "dep", "DEPOSIT", 3, 6, "1000");
        add("late", "b1", "BUY", 3, 7, "500", "MSFT", "4", "125");
        add("chf", "dep", "DEPOSIT", 1, 3, "900", nullptr, nullptr, nullptr, nullptr, "CHF");
        add("card", "dep", "DEPOSIT", 1, 3, "50");
        // acc → eur across currencies, acc2 → acc in one, and a conversion inside eur.
        add("acc", "out", "TRANSFER_OUT", 2, 5, "1100").sourceGroupId = "g1";
        add("eur", "in", "TRANSFER_IN", 2, 5, "1000", nullptr, nullptr, nullptr, nullptr, "EUR").sourceGroupId = "g1";
        add("acc2", "out", "TRANSFER_OUT", 2, 9, "700").sourceGroupId = "g2";
        add("acc", "in", "TRANSFER_IN", 2, 9, "700").sourceGroupId = "g2";
        KernelActivity& cOut =
            add("eur", "cout", "TRANSFER_OUT", 3, 8, "500", nullptr, nullptr, nullptr, nullptr, "EUR");
        cOut.subtype = "CONVERSION_OUT";
        cOut.sourceGroupId = "c";
        KernelActivity& cIn = add("eur", "cin", "TRANSFER_IN", 3, 8, "560");
        cIn.subtype = "CONVERSION_IN";
        cIn.sourceGroupId = "c";

        for (int month = 1; month <= 3; ++month) {
            for (int day = 1; day <= 29; day += 2) {
                const DateTime when = DateTime::local(2024, month, day);
                const std::string aapl = std::to_string(95 + month * 5 + day % 7);
                const std::string msft = std::to_string(98 + month * 6 + day % 5);
                request.input.quotes.push_back(KernelQuote{"AAPL", when, d(aapl.c_str()), "USD", "yahoo", {}});
                request.input.quotes.push_back(KernelQuote{"MSFT", when, d(msft.c_str()), "USD", "yahoo", {}});
                const char* eur = day < 10 ? "1.08" : (day < 20 ? "1.1" : "1.12");
                request.input.fxRates.push_back(KernelFxRate{"EUR", "USD", when, d(eur), "ecb"});
            }
        }
    }
    KernelAccount& account(const char* id, const char* currency) {
        KernelAccount a;
        a.id = id;
        a.name = std::string("Account ") + id;
        a.currency = currency;
        request.input.accounts.push_back(a);
        return request.input.accounts.back();
    }
    KernelActivity& add(const char* accountId, const char* id, const char* type, int month, int day, const char* amount,
                        const char* asset = nullptr, const char* quantity = nullptr, const char* price = nullptr,
                        const char* fee = nullptr, const char* currency = "USD") {
        KernelActivity a =
            testing::postedActivity(std::string(accountId) + "-" + id, accountId, type, 2024, month, day, currency);
        a.amount = d(amount);
        if (asset) a.assetId = asset;
        if (quantity) a.quantity = d(quantity);
        if (price) a.unitPrice = d(price);
        if (fee) a.fee = d(fee);
        request.input.activities.push_back(a);
        return request.input.activities.back();
    }
    KernelResult compute() const {
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }
};

INSTANTIATE_TEST_SUITE_P(Zones, AccountMeasuresLedger, ::testing::Values("UTC", "America/New_York"));

// Every account measured through the shared index gives, field by field, what a measure walking every
// event and disposal of the result gives, over windows from before the first activity to one day, and
// under the same memo key as the kernel's own measure.
TEST_P(AccountMeasuresLedger, AccountsMeasuredTogetherEqualAWalkOverEveryEventAndDisposal) {
    const KernelResult result = compute();
    const AccountMeasures measures(result);
    std::set<std::string> disposing;
    for (const LotDisposal& disposal : result.disposals()) disposing.insert(disposal.accountId.str());
    ASSERT_EQ(disposing, (std::set<std::string>{"acc", "acc2", "closed", "eur"}));

    using Day = std::optional<std::pair<int, int>>;
    const std::vector<std::pair<Day, Day>> windows = {
        {std::nullopt, std::nullopt},
        {std::pair{1, 1}, std::nullopt},
        {std::pair{1, 20}, std::pair{2, 20}},
        {std::pair{2, 10}, std::pair{3, 29}},
        {std::pair{3, 5}, std::pair{3, 20}},
        {std::pair{2, 9}, std::pair{2, 9}},
        // Events and sales on the first and the last day.
        {std::pair{2, 5}, std::pair{2, 26}},
        {std::pair{1, 25}, std::pair{3, 12}},
    };
    bool realized = false;
    bool currencyEffect = false;
    bool unvalued = false;
    for (const MeasureProfile profile : {MeasureProfile::full, MeasureProfile::summary, MeasureProfile::dashboard}) {
        for (const auto& [from, to] : windows) {
            PerformanceOptions options;
            if (from) options.start = DateTime::local(2024, from->first, from->second, 9);
            if (to) options.end = DateTime::local(2024, to->first, to->second, 18);
            for (const std::string id : {"acc", "acc2", "eur", "empty", "closed", "late", "chf", "card", "none"}) {
                SCOPED_TRACE(id + " " + std::string(memberName(profile)) + " from " +
                             (from ? std::to_string(from->first) + "/" + std::to_string(from->second) : "-"));
                const auto together = measures.performance(profile, id, options);
                ASSERT_TRUE(together);
                EXPECT_EQ(together, PortfolioKernel::performance(result, profile, id, options));
                const ValuationSeries* series = result.accountSeries().find(id);
                if (series == nullptr || id == "card") continue;
                MeasureRequest walk;
                walk.accountSeries = {{id, series}};
                walk.disposals = &result.disposals();
                if (options.start) walk.start = KernelPolicy::businessDate(*options.start);
                if (options.end) walk.end = KernelPolicy::businessDate(*options.end);
                walk.events = &result.ledger().events;
                walk.facts = &result.facts();
                walk.profile = profile;
                walk.scopeSeries = series;
                walk.surfaces = &result.surfaces();
                const PerformanceResult alone = measurePerformance(walk);
                EXPECT_TRUE(*together == alone);
                EXPECT_EQ(together->attribution, alone.attribution);
                EXPECT_EQ(together->returns, alone.returns);
                realized |= !Attribution::value(alone.attribution.realizedPnl).isZero();
                currencyEffect |= id == "eur" && !Attribution::value(alone.attribution.fxEffect).isZero();
                unvalued |= alone.quality.status != QualityStatus::ok;
            }
        }
    }
    // The ledger reaches what the index changes: disposals, the pairs' currency effect, unvalued days.
    EXPECT_TRUE(realized);
    EXPECT_TRUE(currencyEffect);
    EXPECT_TRUE(unvalued);
}

// Indexes whose lists are out of date order are read whole: the same figures as a walk over every event.
TEST_P(AccountMeasuresLedger, IndexesOutOfDateOrderAreReadWhole) {
    const KernelResult result = compute();
    const std::vector<EconomicEvent>& events = result.ledger().events;
    const std::vector<EconomicEvent> reversedEvents(events.rbegin(), events.rend());
    const std::vector<LotDisposal> reversedDisposals(result.disposals().rbegin(), result.disposals().rend());
    const LedgerEventIndex eventIndex = indexLedgerEvents(reversedEvents);
    const DisposalIndex disposalIndex = indexDisposals(reversedDisposals);
    EXPECT_FALSE(eventIndex.datesAscending);
    EXPECT_FALSE(disposalIndex.datesAscending);
    EXPECT_TRUE(indexLedgerEvents(events).datesAscending);
    EXPECT_TRUE(indexDisposals(result.disposals()).datesAscending);
    for (const std::string id : {"acc", "acc2", "eur", "closed"}) {
        MeasureRequest walk;
        walk.accountSeries = {{id, result.accountSeries().find(id)}};
        walk.disposals = &result.disposals();
        walk.start = LocalDate::fromYmd(2024, 1, 25);
        walk.end = LocalDate::fromYmd(2024, 3, 8);
        walk.events = &events;
        walk.facts = &result.facts();
        walk.scopeSeries = walk.accountSeries.front().second;
        walk.surfaces = &result.surfaces();
        MeasureRequest indexed = walk;
        indexed.events = &reversedEvents;
        indexed.eventIndex = &eventIndex;
        indexed.disposals = &reversedDisposals;
        indexed.disposalIndex = &disposalIndex;
        const PerformanceResult alone = measurePerformance(walk);
        EXPECT_TRUE(measurePerformance(indexed) == alone) << id;
        EXPECT_FALSE(Attribution::value(alone.attribution.realizedPnl).isZero()) << id;
    }
}

// The page measures its accounts side by side on the pool: threads sharing one object, each measuring
// every account of a fresh result in its own order, share its disposal index and the ledger's event
// index and get what measuring one account after the other gives.
TEST_P(AccountMeasuresLedger, AccountsMeasuredOnThreadsGiveWhatOneThreadGives) {
    const std::vector<std::string> ids = {"acc", "acc2", "eur", "empty", "closed", "late", "chf", "card"};
    PerformanceOptions options;
    options.start = DateTime::local(2024, 1, 20);
    options.end = DateTime::local(2024, 3, 20, 23);
    std::vector<PerformanceResult> oneThread;
    {
        const KernelResult result = compute();
        const AccountMeasures measures(result);
        for (const std::string& id : ids) oneThread.push_back(*measures.performance(MeasureProfile::full, id, options));
    }
    const KernelResult result = compute();
    const AccountMeasures measures(result);
    constexpr std::size_t kThreads = 6;
    std::vector<std::vector<std::shared_ptr<const PerformanceResult>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < ids.size(); ++k) {
                const std::size_t i = (k + t) % ids.size();
                seen[t].push_back(measures.performance(MeasureProfile::full, ids[i], options));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::size_t i = (k + t) % ids.size();
            ASSERT_TRUE(seen[t][k]) << ids[i];
            EXPECT_TRUE(*seen[t][k] == oneThread[i]) << ids[i];
            EXPECT_EQ(seen[t][k], PortfolioKernel::performance(result, MeasureProfile::full, ids[i], options))
                << ids[i];
        }
    }
}

std::vector<std::string> describeTotals(const std::vector<AccountPortfolioResult>& accounts, bool withHoldings) {
    std::vector<std::string> out;
    for (const AccountPortfolioResult& a : accounts) {
        out.push_back(a.accountId + " " + a.name + " " + a.currency + " cash=" + a.cash.toString() + " mv=" +
                      a.marketValue.toString() + " u=" + a.unrealized.toString() + " r=" + a.realized.toString() +
                      " i=" + a.income.toString() + " total=" + a.totalValue().toString());
        if (!withHoldings) {
            EXPECT_TRUE(a.holdings.empty()) << a.accountId;
        }
    }
    return out;
}

// The accounts' totals alone are the whole summary's accounts, in its order, on any number of threads:
// a holding without a quote, a short, an account without a rate and the accounts the summary leaves out
// (archived, credit card) included.
TEST_P(AccountMeasuresLedger, AccountTotalsAreTheSummarysAccountsWithoutTheirHoldings) {
    account("old", "USD").isArchived = true;
    add("old", "dep", "DEPOSIT", 1, 3, "100");
    request.input.assets.push_back(testing::equityAsset("NOQ", "no quote"));
    request.input.assets.push_back(testing::equityAsset("OPT", "option"));
    request.input.assets.back().kind = "option";  // may go short without a mark
    add("acc2", "noq", "BUY", 1, 9, "300", "NOQ", "3", "100");
    add("eur", "short", "SELL", 3, 1, "100", "OPT", "1", "100");
    add("chf", "buy", "BUY", 1, 4, "200", "AAPL", "2", "100", nullptr, "CHF");
    const KernelResult result = compute();
    const PortfolioSummary summary = buildPortfolioSummary(result);
    std::vector<AccountPortfolioResult> accounts(summary.accounts.begin(), summary.accounts.end());
    const std::vector<std::string> expected = describeTotals(accounts, true);
    ASSERT_EQ(expected.size(), 7u);  // the archived account and the card are left out
    for (const std::size_t threads : {0u, 1u, 2u, 16u}) {
        EXPECT_EQ(describeTotals(buildAccountTotals(result, threads), false), expected) << threads;
    }
}

}  // namespace
}  // namespace qv
