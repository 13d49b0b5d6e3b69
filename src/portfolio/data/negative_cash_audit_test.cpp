/*
 * Checks the negative-cash audit in three ways. One test runs a small ledger through the real
 * kernel and audits its result; one compares the parallel selection by spans and slices with a
 * plain walk over each account's whole list, on a random ledger in four time zones; the last
 * drives the provider over a database and a fixed kernel result, changing rows and waiting for the
 * audit to follow. Dates are built in local time, so each test sets its scoped time zone before
 * making any records.
 */
#include "portfolio/data/negative_cash_audit.h"

#include "kernel/cash_audit.h"
#include "core/text/strings.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "support/database_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace qv {
namespace {

AccountRecord auditAccount(const char* id, const char* type) {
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

// The activity falls at local midnight of the given day in January 2024, so the zone in force when
// this runs decides its instant. No asset or override is set.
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
    testing::ScopedTimeZone tz{"America/New_York"};
    const std::vector<AccountRecord> accounts{auditAccount("broker", "securities"), auditAccount("card", "credit_card"),
                                              auditAccount("odd", "Credit_Card"), auditAccount("saver", "securities")};
    std::vector<ActivityRecord> activities;
    for (const char* id : {"broker", "card", "odd"}) {
        // 100 in on the 2nd and 150 out on the 4th leave 100 - 150 = -50 from the 4th on.
        activities.push_back(activity((std::string(id) + "-in").c_str(), id, "deposit", 2, "100"));
        activities.push_back(activity((std::string(id) + "-out").c_str(), id, "withdrawal", 4, "150"));
        // An account that never goes negative, its rows between theirs: no run, and no suspect of another's.
        activities.push_back(activity((std::string("saver-") + id).c_str(), "saver", "deposit", 3, "10"));
    }
    KernelRunRequest request;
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
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].worstBalance, Decimal("-50"));
    const auto suspectIds = [](const NegativeCashInterval& run) {
        std::vector<std::string> ids;
        for (const auto& a : run.suspects) ids.push_back(a.id);
        return ids;
    };
    // Latest first: the withdrawal of the 4th, then the deposit of the 2nd. The saver rows of the
    // 3rd lie between them and must not show.
    EXPECT_EQ(suspectIds(runs[0]), (std::vector<std::string>{"broker-out", "broker-in"}));
    EXPECT_EQ(suspectIds(runs[1]), (std::vector<std::string>{"odd-out", "odd-in"}));
}

// The suspects as one walk over each account's whole list picks them: every activity of the account,
// oldest first, walked back from the latest.
std::vector<NegativeCashInterval> auditByWholeWalk(const SharedPartsMap<ValuationSeries>& series,
                                                   const std::set<std::string>& creditCards,
                                                   const std::vector<ActivityRecord>& activities) {
    const std::vector<KernelActivity> mapped = mapKernelActivities(activities);
    std::vector<NegativeCashInterval> runs = negativeCashRuns(series, creditCards);
    for (NegativeCashInterval& run : runs) {
        std::vector<const KernelActivity*> list;
        for (const KernelActivity& a : mapped)
            if (a.accountId == run.accountId) list.push_back(&a);
        // Stable, so activities of equal date keep ledger order; the walk back then meets the
        // later row of a tie first.
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->date < b->date; });
        for (auto it = list.rbegin(); it != list.rend() && run.suspects.size() < 5; ++it) {
            const KernelActivity& a = **it;
            const std::int64_t day = a.date.epochDay();
            if (day > run.start.epochDay()) continue;
            // The list is in date order, so the first activity more than 7 days before the start
            // ends the walk. For a start on 7 February, 31 January still counts and 30 January
            // stops it.
            if (run.start.epochDay() - day > 7) break;
            if (toUpperCase(trim(a.currency)) != toUpperCase(run.currency)) continue;
            // A non-blank override replaces the type; one of " " counts as blank and leaves the
            // type in force.
            const std::string type = toUpperCase(trim(
                a.activityTypeOverride && !isBlank(*a.activityTypeOverride) ? *a.activityTypeOverride : a.type));
            // Of the types drawn in the test below, split and add_holding are not listed, so such
            // rows are passed over unless an override says otherwise.
            if (type == "BUY" || type == "SELL" || type == "DEPOSIT" ||
                type == "WITHDRAWAL" || type == "FEE" || type == "TAX" || type == "TRANSFER_IN" ||
                type == "TRANSFER_OUT" || type == "CREDIT" || type == "DIVIDEND" || type == "INTEREST")
                run.suspects.push_back(a);
        }
    }
    return runs;
}

// A ledger of several accounts whose times fall on every side of the days' edges, in zones far east and
// west of UTC: the audit's spans and slices pick the very suspects a walk over whole lists picks.
TEST(NegativeCashAuditTest, SuspectsAreThoseOfAWalkOverTheWholeLedger) {
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "America/New_York"}) {
        SCOPED_TRACE(zone);
        testing::ScopedTimeZone tz{zone};
        const std::vector<AccountRecord> accounts{auditAccount("a", "securities"), auditAccount("b", "securities"),
                                                  auditAccount("c", "securities"), auditAccount("card", "credit_card")};
        // The fixed seed and plain modulo give every zone the same sequence of draws, so a failure
        // can be repeated.
        std::mt19937 draw(94);
        const auto pick = [&draw](std::uint32_t n) { return static_cast<int>(draw() % n); };
        static const char* const kTypes[] = {"deposit", "withdrawal", "buy", "split", "fee", "dividend", "add_holding"};
        std::vector<ActivityRecord> activities;
        // 30,000 rows make (30,000 + 8191) / 8192 = 4 slices, the last of 5424 rows, so a run's
        // candidates can come from several slices and have to be joined in order.
        for (int i = 0; i < 30'000; ++i) {
            const char* account = accounts[static_cast<std::size_t>(pick(4))].id.c_str();
            const int day = pick(400);
            // Midnight, either side of it, midday, or a UTC time; a fifth share their time with another.
            static const int kMinutes[] = {0, 1, 30, 720, 1439};
            const int minute = kMinutes[pick(5)];
            // minute counts from midnight: 1439 / 60 and 1439 % 60 give 23:59. In a zone away from
            // UTC, the quarter made in UTC can fall on another local day.
            DateTime at = pick(4) == 0 ? DateTime::utc(2024, 1, 1 + day, minute / 60, minute % 60)
                                       : DateTime::local(2024, 1, 1 + day, minute / 60, minute % 60);
            // Shared times test the order of ties. The first row has no earlier one to copy.
            if (!activities.empty() && pick(5) == 0)
                at = activities[static_cast<std::size_t>(pick(static_cast<std::uint32_t>(activities.size())))]
                         .activityDate;
            ActivityRecord a = activity(("x" + std::to_string(i)).c_str(), account, kTypes[pick(7)], 1, "5");
            a.activityDate = at;
            // The series are in USD, so a EUR row must be passed over as a suspect.
            if (pick(10) == 0) a.currency = "EUR";
            // About half of the overrides turn the row into a deposit, even a split; the others
            // are blank and must change nothing.
            if (pick(15) == 0) a.activityTypeOverride = pick(2) == 0 ? "DEPOSIT" : " ";
            activities.push_back(std::move(a));
        }
        InsertionOrderedMap<ValuationSeries> series;
        // The card account gets a series with negative days too, so leaving it out has to come
        // from its type.
        for (const AccountRecord& account : accounts) {
            ValuationSeries s;
            s.scopeId = account.id;
            s.currency = "USD";
            // Runs of one day and of many, one at the series' start for "c".
            for (int day = 0; day < 400; ++day) {
                DailyValuation p;
                p.date = LocalDate::fromYmd(2024, 1, 1).addDays(day);
                // Stretches can join: 73 % 53 = 20 makes day 73 negative, and days 74 to 76 give 0
                // to 2 for % 37, so four negative days stand in a row.
                const bool negative = (day % 37 < 3) || (day % 53 == 20) || (account.id == "c" && day < 4);
                // Between -10 and -16, so the lowest balance of a run need not be its first: days
                // 73 to 76 hold -13, -14, -15 and -16.
                p.cashBalance = Decimal(negative ? -10 - day % 7 : 10);
                s.points.push_back(p);
            }
            series.put(account.id, std::move(s));
        }
        KernelResult::Parts parts;
        parts.accountSeries = std::move(series);
        const KernelResult result(std::move(parts));

        const auto runs = auditNegativeCash(result, accounts, activities);
        const auto expected = auditByWholeWalk(result.accountSeries(), {"card"}, activities);
        // Keeps the comparison from passing on next to nothing. Each account has 11 stretches from
        // % 37 and 8 from % 53, one pair of them joined, so 18; three accounts give 54.
        ASSERT_GT(expected.size(), 30u);
        std::size_t suspects = 0;
        for (const auto& run : expected) suspects += run.suspects.size();
        EXPECT_GT(suspects, expected.size() * 3);
        ASSERT_EQ(runs.size(), expected.size());
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], expected[i]) << runs[i].ignoreKey();
    }
}

// The provider audits the current result with the live rows and follows them: a new activity before a run
// joins its suspects; an account becoming a credit card leaves the audit.
TEST(CashAuditProviderTest, AuditsTheCurrentResultWithTheLiveRows) {
    using db::testing::await;
    using db::testing::waitUntil;
    testing::ScopedTimeZone tz{"America/New_York"};
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("audit.sqlite"));
    const auto rows = [](db::Executor& ex) {
        return std::pair(ex.selectRows<AccountRecord>("WHERE deleted_at IS NULL ORDER BY created_at, id"),
                         ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL ORDER BY id"));
    };
    const auto [accounts, activities] = await(database->run([&](db::Executor& ex) {
        for (const char* id : {"broker", "card"}) {
            const DateTime t = DateTime::utc(2024, 1, 1);
            ex.insert(AccountRecordsCompanion::insert(id, id, id == std::string("card") ? "credit_card" : "securities",
                                                      "USD", t, t));
            for (const auto& a : {activity((std::string(id) + "-in").c_str(), id, "deposit", 2, "100"),
                                  activity((std::string(id) + "-out").c_str(), id, "withdrawal", 4, "150")}) {
                // The companion's insert takes no amount, so it is set on its own before the row
                // is written.
                auto c = ActivityRecordsCompanion::insert(a.id, a.accountId, a.type, a.activityDate, a.currency,
                                                          a.createdAt, a.updatedAt);
                c.amount = a.amount;
                ex.insert(c);
            }
        }
        return rows(ex);
    }));
    KernelRunRequest request;
    request.input.policy = mapKernelPolicy(DateTime::local(2024, 1, 6, 9), "USD", "America/New_York");
    request.input.accounts = mapKernelAccounts(accounts);
    request.input.activities = mapKernelActivities(activities);
    // Computed once from the first rows and never again: what changes in the audit later comes
    // from the live accounts and activities.
    auto result = std::make_shared<const KernelResult>(PortfolioKernel::compute(request, nullptr, nullptr));

    ProviderContainer c{
        {databaseStateProvider.overrideWithValue(database), kernelResultProvider.overrideWithValue(result)}};
    auto sub = c.listen(cashAuditProvider, [](const auto&, const auto&) {});
    const auto shows = [&](const std::function<bool(const std::vector<NegativeCashInterval>&)>& accept) {
        return waitUntil([&] {
            const auto state = c.read(cashAuditProvider);
            return state.isData() && accept(*state.valueOrNull());
        });
    };
    const auto suspects = [](const NegativeCashInterval& run) {
        std::vector<std::string> ids;
        for (const auto& a : run.suspects) ids.push_back(a.id);
        return ids;
    };
    // One run only, that of broker. The card went just as negative but is a credit card.
    ASSERT_TRUE(shows([](const auto& runs) { return runs.size() == 1; }));
    const auto first = c.read(cashAuditProvider).valueOrNull()->front();
    EXPECT_EQ(first.ignoreKey(), "negative_cash|broker|2024-01-04");
    EXPECT_EQ(suspects(first), (std::vector<std::string>{"broker-out", "broker-in"}));

    // A fee on the 3rd falls between the deposit and the withdrawal, inside the span before the
    // run's start on the 4th.
    await(database->run([](db::Executor& ex) {
        auto c = ActivityRecordsCompanion::insert("broker-fee", "broker", "fee", DateTime::local(2024, 1, 3), "USD",
                                                  DateTime::utc(2024, 1, 3, 12), DateTime::utc(2024, 1, 3, 12));
        c.amount = Decimal("1");
        ex.insert(c);
    }));
    // Waits for the third suspect and not just for one run, since the audit from before the insert
    // already shows one.
    ASSERT_TRUE(shows([&](const auto& runs) { return runs.size() == 1 && runs.front().suspects.size() == 3; }));
    EXPECT_EQ(suspects(c.read(cashAuditProvider).valueOrNull()->front()),
              (std::vector<std::string>{"broker-out", "broker-fee", "broker-in"}));

    await(database->run([](db::Executor& ex) {
        // The fixed result still holds broker's negative series, so the audit can become empty
        // only by reading the changed type.
        AccountRecordsCompanion change;
        change.type = std::string("credit_card");
        ex.update(change, "id = ?", {std::string("broker")});
    }));
    EXPECT_TRUE(shows([](const auto& runs) { return runs.empty(); }));
}

}  // namespace
}  // namespace qv
