/*
 * Checks the negative-cash search and the cash ledger against balances from the real kernel. The
 * fixture computes a portfolio with one account and one asset, and the tests feed the same
 * activities to detectNegativeCash or buildCashLedger and compare. Every test runs in two time
 * zones, since the day an activity falls on depends on the zone.
 */
#include "kernel/cash_audit.h"

#include <gtest/gtest.h>

#include "kernel/portfolio_kernel.h"
#include "support/kernel_activity.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {


namespace {

using test_values::d;

// Posts to the fixture's one account on a day of January 2024. A null amount leaves the field
// absent, which differs from zero: such an activity books no cash at all.
KernelActivity activity(const char* id, const char* type, int day, const char* amount, const char* currency = "USD") {
    KernelActivity a = testing::postedActivity(id, "acc", type, 2024, 1, day, currency);
    if (amount) a.amount = d(amount);
    return a;
}

// A movement of AAPL; a null price or fee is left out.
KernelActivity trade(const char* id, const char* type, int day, const char* amount, const char* quantity,
                     const char* price = nullptr, const char* fee = nullptr) {
    KernelActivity a = activity(id, type, day, amount);
    a.assetId = "AAPL";
    a.quantity = d(quantity);
    if (price) a.unitPrice = d(price);
    if (fee) a.fee = d(fee);
    return a;
}

std::vector<std::string> ids(const std::vector<KernelActivity>& list) {
    std::vector<std::string> out;
    for (const KernelActivity& a : list) out.push_back(a.id);
    return out;
}

class CashAudit : public ::testing::TestWithParam<const char*> {
protected:
    // As a fixture member it is set up before the test body and lasts until the test ends, so
    // activities built in the body and the kernel run both see the same zone.
    testing::ScopedTimeZone pin{GetParam()};

    // The account id and the asset id must match those that activity and trade write. The policy's
    // zone is the pinned one, and asOfDay is the last day valued.
    KernelResult compute(const std::vector<KernelActivity>& activities, int asOfDay,
                         KernelAccountKind kind = KernelAccountKind::securities) {
        KernelRunRequest request;
        request.input.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 1, asOfDay), GetParam()};
        KernelAccount account;
        account.id = "acc";
        account.name = "acc";
        account.currency = "USD";
        account.kind = kind;
        request.input.accounts = {account};
        KernelAsset asset;
        asset.id = "AAPL";
        asset.symbol = "AAPL";
        asset.quoteCurrency = "USD";
        asset.kind = "equity";
        request.input.assets = {asset};
        request.input.activities = activities;
        return PortfolioKernel::compute(
            request, [](const std::string&) {}, [](const KernelProgress&) {});
    }
};

INSTANTIATE_TEST_SUITE_P(Zones, CashAudit, ::testing::Values("UTC", "America/New_York"));

// The USD balance goes 100 on day 2, −50 on day 4, 50 on day 6 and −30 on day 8, which makes two
// runs. The lower-case "withdrawal" checks that types match in any case.
TEST_P(CashAudit, NegativeRunsWithTheirFirstDayAndSuspects) {
    std::vector<KernelActivity> rows = {
        activity("dep", "DEPOSIT", 2, "100"),     activity("out", "WITHDRAWAL", 4, "150"),
        activity("dep2", "DEPOSIT", 6, "100"),    activity("eur", "FEE", 7, "3", "EUR"),
        activity("split", "SPLIT", 7, nullptr),   activity("out2", "withdrawal", 8, "80"),
        activity("later", "DEPOSIT", 12, "1000"),  // after the as-of day: not valued, never a suspect
    };
    // Completes the split, which has no amount. It falls inside the later run's window but must
    // not be named as a suspect.
    rows[4].assetId = "AAPL";
    rows[4].splitRatio = d("2");
    const KernelResult result = compute(rows, 9);
    const std::vector<NegativeCashInterval> runs = detectNegativeCash(result.accountSeries(), rows, {});
    ASSERT_EQ(runs.size(), 2u);
    // The later run first; it is still open on the last day.
    EXPECT_EQ(runs[0].start, LocalDate::fromYmd(2024, 1, 8));
    // The day before the start, although nothing in USD happened on it: the series has a point for
    // days without activity too.
    EXPECT_EQ(runs[0].previousPositiveDay, LocalDate::fromYmd(2024, 1, 7));
    EXPECT_EQ(runs[0].lastBalance, d("-30"));
    EXPECT_EQ(runs[0].worstBalance, d("-30"));
    // Days 8, 6, 4 and 2 all lie within seven days of the start. The fee on day 7 is left out for
    // its currency and the split for its type.
    EXPECT_EQ(ids(runs[0].suspects), (std::vector<std::string>{"out2", "dep2", "out", "dep"}));
    EXPECT_EQ(runs[0].ignoreKey(), "negative_cash|acc|2024-01-08");
    EXPECT_EQ(runs[1].start, LocalDate::fromYmd(2024, 1, 4));
    EXPECT_EQ(runs[1].previousPositiveDay, LocalDate::fromYmd(2024, 1, 3));
    EXPECT_EQ(runs[1].worstBalance, d("-50"));
    EXPECT_EQ(runs[1].worstDay, LocalDate::fromYmd(2024, 1, 4));
    // An activity on the start day itself is a suspect; those from day 6 on come after the start
    // and are passed over.
    EXPECT_EQ(ids(runs[1].suspects), (std::vector<std::string>{"out", "dep"}));
    // Excluding the only account leaves no runs.
    EXPECT_TRUE(detectNegativeCash(result.accountSeries(), rows, {"acc"}).empty());

    // The ledger rebuilds the same balances from the account's cash and flags the first dip only.
    rows.pop_back();
    // The deposit of day 12 was removed first, because the ending balance of −30 does not contain
    // it and the ledger would otherwise open 1000 too low. The lower-case currency must still
    // match, and the EUR fee and the split drop out, leaving four rows.
    const std::vector<CashLedgerRow> ledger = buildCashLedger(rows, "usd", d("-30"));
    ASSERT_EQ(ledger.size(), 4u);
    EXPECT_EQ(ledger[0].balance, d("100"));
    EXPECT_EQ(ledger[1].balance, d("-50"));
    EXPECT_TRUE(ledger[1].isFirstNegative);
    EXPECT_EQ(ledger[2].balance, d("50"));
    EXPECT_EQ(ledger[3].balance, d("-30"));
    EXPECT_FALSE(ledger[3].isFirstNegative);
}

// Cash goes 1000, then 1000 − 995 = 5, then 5 + 990 = 995, then 995 − 2 = 993. The balance comes
// close to zero without crossing it, so there is neither a run nor a flagged row.
TEST_P(CashAudit, LedgerThatNeverGoesNegativeOpensAtZero) {
    // Amounts are the final cash: the buy's 995 include its fee and the sell's 990 are net of it.
    const KernelActivity buy = trade("buy", "BUY", 3, "995", "10", "99", "5");
    const KernelActivity sell = trade("sell", "SELL", 4, "990", "10", "100", "10");
    // A security transfer books only its fee; without one it moves no cash.
    const KernelActivity received = trade("in", "TRANSFER_IN", 5, "500", "5");
    const KernelActivity sent = trade("out", "TRANSFER_OUT", 6, "500", "5", nullptr, "2");
    const std::vector<KernelActivity> rows = {activity("dep", "DEPOSIT", 2, "1000"),     buy, sell, received, sent,
                                              activity("nothing", "DEPOSIT", 7, nullptr)};
    const KernelResult result = compute(rows, 8);
    // The ending balance comes from the kernel, so a movement that bookedCash prices differently
    // would shift the opening balance and show up in the rows.
    const Decimal ending = result.accountStates().find("acc")->findCash("USD")->amount;
    EXPECT_EQ(ending, d("993"));
    EXPECT_TRUE(detectNegativeCash(result.accountSeries(), rows, {}).empty());
    const std::vector<CashLedgerRow> ledger = buildCashLedger(rows, "USD", ending);
    std::vector<std::string> balances;
    for (const CashLedgerRow& row : ledger) balances.push_back(row.activity.id + "=" + row.balance.toString());
    // The received transfer and the deposit without an amount have no row, since neither books any
    // cash.
    EXPECT_EQ(balances, (std::vector<std::string>{"dep=1000", "buy=5", "sell=995", "out=993"}));
    for (const CashLedgerRow& row : ledger) EXPECT_FALSE(row.isFirstNegative);
}

TEST_P(CashAudit, LedgerBooksWhatTheKernelBooks) {
    // A sale whose charges (6) exceed its value (1 × 1) takes its amount, the 5 of shortfall; the
    // same sale with an amount that does not match the shortfall brings it. Credit-card interest
    // is owed, not earned.
    const KernelActivity buy = trade("buy", "BUY", 3, "2", "2", "1");
    KernelActivity losing = trade("losing", "SELL", 4, "5", "1", "1", "4");
    losing.tax = d("2");
    // Copied after the tax is set, so both sales carry the same charges of 6 and differ only in
    // id, day and amount.
    KernelActivity unmatched = losing;
    unmatched.id = "unmatched";
    // Both time fields move together, which keeps the copy a day after the first sale.
    unmatched.date = unmatched.timestamp = DateTime::local(2024, 1, 5);
    unmatched.amount = d("7");
    struct Case {
        const char* name;
        KernelAccountKind kind;
        std::vector<KernelActivity> rows;
        const char* ending;
        std::vector<std::string> balances;
    };
    // Sales: 100 − 2 = 98, then 98 − 5 = 93, then 93 + 7 = 100. Card: 100 − 3 = 97, then 97 − 1 =
    // 96.
    const std::vector<Case> cases = {
        {"sales",
         KernelAccountKind::securities,
         {activity("dep", "DEPOSIT", 2, "100"), buy, losing, unmatched},
         "100",
         {"dep=100", "buy=98", "losing=93", "unmatched=100"}},
        {"card",
         KernelAccountKind::creditCard,
         {activity("pay", "DEPOSIT", 2, "100"), activity("int", "INTEREST", 3, "3"), activity("fee", "FEE", 4, "1")},
         "96",
         {"pay=100", "int=97", "fee=96"}},
    };
    for (const Case& c : cases) {
        const KernelResult result = compute(c.rows, 6, c.kind);
        const Decimal ending = result.accountStates().find("acc")->findCash("USD")->amount;
        EXPECT_EQ(ending, d(c.ending)) << c.name;
        std::vector<std::string> balances;
        // The facts carry the account kind. Without them the card's interest would count as +3 and
        // the ledger would open at −6, making the first row 94 instead of 100.
        for (const CashLedgerRow& row : buildCashLedger(c.rows, "USD", ending, &result.facts()))
            balances.push_back(row.activity.id + "=" + row.balance.toString());
        EXPECT_EQ(balances, c.balances) << c.name;
    }
}

}  // namespace
}  // namespace qv
