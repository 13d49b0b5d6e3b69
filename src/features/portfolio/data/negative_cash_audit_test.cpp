/*
 * Checks the negative cash audit from stored rows to reported runs, without a database or
 * providers. Small builders fill in account and activity records, the mappers and the kernel turn
 * them into account series, and the audit reads those series together with the same rows.
 */
#include "features/portfolio/data/negative_cash_audit.h"

#include "features/portfolio/domain/cash_audit.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Only the id and the type vary between accounts; the id doubles as the name.
AccountRecord account(const char* id, const char* type) {
    AccountRecord a;
    a.id = id;
    a.name = id;
    a.type = type;
    a.currency = "USD";
    a.isActive = true;
    a.trackingMode = "transactions";
    a.costBasisMethod = "fifo";
    a.createdAt = DateTime::utc(2024, 1, 1);
    a.updatedAt = a.createdAt;
    return a;
}

// The amount is passed without a sign, for withdrawals too: the type alone tells the direction.
ActivityRecord activity(const char* id, const char* account, const char* type, int day, const char* amount) {
    ActivityRecord a;
    a.id = id;
    a.accountId = account;
    a.type = type;
    a.activityDate = DateTime::local(2024, 1, day);
    a.amount = Decimal(amount);
    a.status = "posted";
    a.currency = "USD";
    a.createdAt = DateTime::local(2024, 1, day, 12);
    a.updatedAt = a.createdAt;
    return a;
}

// Ledger rows through the kernel, as the projection runs them, then audited.
TEST(NegativeCashAuditTest, RunsOfEveryAccountButCreditCards) {
    // Fixed before any row is built, because the activity dates are local and the expected keys
    // contain calendar days.
    testing::ScopedTimeZone tz{"America/New_York"};
    const std::vector<AccountRecord> accounts{account("broker", "securities"), account("card", "credit_card"),
                                              account("odd", "Credit_Card")};
    std::vector<ActivityRecord> activities;
    // Each account receives 100 on 2 January and pays out 150 on 4 January, so its cash goes from
    // 100 to -50 and the run begins on the 4th.
    for (const char* id : {"broker", "card", "odd"}) {
        activities.push_back(activity((std::string(id) + "-in").c_str(), id, "deposit", 2, "100"));
        activities.push_back(activity((std::string(id) + "-out").c_str(), id, "withdrawal", 4, "150"));
    }
    KernelRunRequest request;
    // The moment given is 6 January, after the last withdrawal, and the zone is the one set above.
    request.input.policy = mapKernelPolicy(DateTime::local(2024, 1, 6, 9), "USD", "America/New_York");
    request.input.accounts = mapKernelAccounts(accounts);
    request.input.activities = mapKernelActivities(activities);
    const KernelResult result = PortfolioKernel::compute(
        request, [](const std::string&) {}, [](const KernelProgress&) {});

    const auto runs = auditNegativeCash(result, accounts, activities);
    std::vector<std::string> keys;
    for (const auto& run : runs) keys.push_back(run.ignoreKey());
    // Only an exact "credit_card" makes a credit card; any other text reads as a securities account.
    EXPECT_EQ(keys, (std::vector<std::string>{"negative_cash|broker|2024-01-04", "negative_cash|odd|2024-01-04"}));
    // Stops the test here when there are no runs, since the next lines read the first one.
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].worstBalance, Decimal("-50"));
    ASSERT_FALSE(runs[0].suspects.empty());
    EXPECT_EQ(runs[0].suspects.front().id, "broker-out");
}

}  // namespace
}  // namespace qv
