/*
 * Runs whole ledgers through the projection and compares the books, lots, snapshots, keyframes,
 * disposals and issues with figures worked out by hand. A fixture collects activities; its run()
 * sorts and numbers them, compiles the ledger, resolves the surfaces and projects, in that order,
 * as each step reads what the one before it filled. Some tests go a level lower after a run: they
 * ask a RunContext for rates or assets, whose answers must equal those of the facts and surfaces
 * the run left in the fixture. The last test needs no ledger and feeds hand-built books to the
 * snapshot builders. Tests on the fixture run once per time zone, with the same expected figures.
 */
#include "kernel/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>

#include "core/text/number_text.h"
#include "kernel/event_applier.h"
#include "kernel/snapshot_builder.h"
#include "kernel/surfaces.h"
#include "support/test_values.h"

namespace qv {


namespace {

using test_values::d;
LocalDate ymd(int y, int m, int dd) {
    return LocalDate::fromYmd(y, m, dd);
}

// Everything of a book that an event can change, as text.
std::string describe(const AccountState& book) {
    // Positions and lots are written in the order the book holds them, so two books with the same
    // content in another order give different texts. The incremental test relies on this to show
    // that a replay ends in the same arrangement, not just in the same sums.
    std::ostringstream out;
    for (const CashBucket& b : book.cash()) out << "cash " << b.currency << " " << b.amount.toString() << "\n";
    for (const PositionState& p : book.positions()) {
        out << "pos " << p.assetId << " " << p.currency << " r=" << p.realized.toString()
            << " rb=" << p.realizedBase.toString() << " i=" << p.income.toString() << " f=" << p.fees.toString()
            << " t=" << p.taxes.toString() << "\n";
        // q is the quantity in the units the lot was opened in and x the split factor on top of
        // it; the open quantity is their product. A lot of 10 after a 2-for-1 split reads q=10 x2
        // and stands for 20 units.
        for (const Lot& l : p.lots) {
            out << "  lot " << l.id << " q=" << l.quantity.toString() << " x" << l.splitRatio.toString()
                << " c=" << l.cost.toString() << " ca=" << l.bookCostAccount.toString()
                << " cb=" << l.bookCostBase.toString() << " at=" << l.acquiredAt.dayKey() << " seq=" << l.sequence
                << " fee=" << l.fee.toString() << " tr=" << l.transferred << "\n";
        }
    }
    for (const LotDisposal& x : book.disposals) out << "disp " << x.id << " " << x.realized.toString() << "\n";
    for (const ActivityIssue& i : book.issues) out << "issue " << i.activityId << " " << i.message << "\n";
    out << "nc=" << book.netContribution.toString() << " r=" << book.realized.toString()
        << " i=" << book.income.toString() << " f=" << book.fees.toString() << " t=" << book.taxes.toString();
    return out.str();
}

// One line for a snapshot, starting with the ten-character day, which the clamp test cuts off by
// position. A "?" after a position's cost marks a book cost that is not fully known, so two
// snapshots that differ only in that flag still differ as text.
std::string describe(const DailyAccountSnapshot& s) {
    std::ostringstream out;
    out << s.date.dayKey();
    for (const auto& [currency, amount] : *s.cash) out << " " << currency << "=" << amount.toString();
    for (const PositionSnapshot& p : *s.positions) {
        out << " " << p.assetId << ":" << p.quantity.toString() << "@" << p.costBasis.toString()
            << (p.bookCostKnown ? "" : "?");
    }
    out << " nc=" << s.netContribution.toString() << " r=" << s.realized.toString() << " i=" << s.income.toString()
        << " f=" << s.fees.toString() << " t=" << s.taxes.toString();
    return out.str();
}

// The parameter is a zone name, given to the process and to the policy alike. Facts, ledger and
// surfaces are members, not locals of run(), because the request holds pointers to them and
// because tests go on using them after the run.
class Projection : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The C library takes a changed TZ for certain only after tzset(), so the two calls belong
        // together, here and in TearDown.
        setenv("TZ", GetParam(), 1);
        tzset();
        // The as-of day sets the lengths the tests expect: from 2 January to 10 February 2024 is
        // 30 + 10 = 40 days, both ends included.
        facts.policy = KernelPolicy{"USD", ymd(2024, 2, 10), GetParam()};
        addAccount("acc", "USD");
        addAccount("other", "USD");
        addAsset("AAPL", "equity", "USD");
        addAsset("FUND", "fund", "USD");
        KernelAsset& option = addAsset("CALL", "option", "USD");
        // Prices of this option count a hundredfold: one contract settled at a price of 1 comes to
        // 100, which the expiry test expects as proceeds.
        option.storedContractMultiplier = Decimal(100);
    }
    void TearDown() override {
        // Without this the zone of the last case would stay set for whatever test runs next in the
        // same process.
        unsetenv("TZ");
        tzset();
    }
    KernelAccount& addAccount(const char* id, const char* currency) {
        KernelAccount a;
        a.id = id;
        a.currency = currency;
        // The reference is to the stored record, not to the local one, so a caller can still set
        // fields such as isArchived on it before calling run().
        return facts.accounts.put(id, a);
    }
    KernelAsset& addAsset(const char* id, const char* kind, const char* currency) {
        KernelAsset a;
        a.id = id;
        a.symbol = id;
        a.kind = kind;
        a.quoteCurrency = currency;
        return facts.assets.put(id, a);
    }
    // Numbers come as text, so that a value like 0.333333333333333333 reaches the decimal type
    // without passing through a double. The order of the calls matters: run() derives each
    // activity's sequence from it for activities of the same date.
    CanonicalActivity& add(const char* id, ActivityType type, LocalDate date, const char* amount,
                           const char* asset = nullptr, const char* quantity = "0", const char* price = "0",
                           const char* fee = "0", const char* tax = "0", const char* account = "acc") {
        CanonicalActivity a;
        a.id = id;
        a.accountId = account;
        a.type = type;
        a.date = date;
        const CivilDate c = date.civil();
        // Noon UTC is 07:00 in New York in winter, so the timestamp falls on the activity's own
        // date in both zones. Tests about order within a day overwrite it.
        a.timestamp = DateTime::utc(static_cast<int>(c.year), c.month, c.day, 12);
        // A null amount leaves the field unset, which is not the same as "0": a deposit without an
        // amount is reported as MISSING_AMOUNT, while splits and transfer legs are normally added
        // this way.
        if (amount != nullptr) a.amount = d(amount);
        if (asset != nullptr) a.assetId = asset;
        a.quantity = d(quantity);
        a.unitPrice = d(price);
        a.fee = d(fee);
        a.tax = d(tax);
        a.currency = "USD";
        activities.push_back(a);
        return activities.back();
    }
    // Can be called again after the activities were edited, since ledger and surfaces are built
    // anew each time. Of the request only the three pointers are overwritten; seeds, start dates
    // and includeValuation stay as the caller set them.
    ProjectionBundle run(ProjectionRequest request = {}) {
        // Sorting a copy keeps the fixture's list in the order of the add() calls, so a test can
        // still address an activity by its index, or cut the list short, between runs.
        std::vector<CanonicalActivity> sorted = activities;
        // The sort looks at the date alone and is stable, so activities of one day keep the order
        // in which they were added. An unstable sort would make same-day sequences, and with them
        // the expected results, arbitrary.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const CanonicalActivity& a, const CanonicalActivity& b) { return a.date < b.date; });
        // Numbered after sorting, so the sequence rises with the date: a later add() with an
        // earlier date still gets the smaller number.
        for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i].sequence = static_cast<int>(i);
        facts.activities = sorted;
        ledger = compileLedger(facts);
        // Must come after facts.activities is assigned: the surfaces are resolved from the
        // activities together with the quotes, which is how a split can be matched against the
        // price history.
        surfaces = resolveSurfaces({facts.activities, facts.policy.asOf, facts.fxRates, facts.quotes});
        request.facts = &facts;
        request.ledger = &ledger;
        request.surfaces = &surfaces;
        // Only the log starts afresh with each run. Progress reports pile up over several runs, so
        // a test should look at the last one, not at the first or at their number.
        logLines.clear();
        return projectLedger(
            request, [this](const std::string& line) { logLines.push_back(line); },
            [this](const KernelProgress& p) { progress.push_back(p); });
    }
    // The small ledger: a deposit, two buys, a partial sell and a dividend with tax.
    void smallLedger() {
        // The amounts are the final cash figures with fee and tax already in them: the buys cost
        // 10 × 100 + 1 = 1001 and 10 × 120 + 1 = 1201, the sale brings 15 × 130 − 2 = 1948, and
        // the dividend pays 9 out of a gross 10 after 1 of tax.
        add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000");
        add("buy1", ActivityType::buy, ymd(2024, 1, 3), "1001", "AAPL", "10", "100", "1");
        add("buy2", ActivityType::buy, ymd(2024, 1, 10), "1201", "AAPL", "10", "120", "1");
        add("sell", ActivityType::sell, ymd(2024, 1, 20), "1948", "AAPL", "15", "130", "2");
        add("div", ActivityType::dividend, ymd(2024, 2, 5), "9", "AAPL", "0", "0", "0", "1");
    }

    CanonicalFacts facts;
    std::vector<CanonicalActivity> activities;
    CompiledLedger ledger;
    ResolvedSurfaces surfaces;
    std::vector<std::string> logLines;
    std::vector<KernelProgress> progress;
};

// New York lies behind UTC, so midnight UTC is still the evening before there. A day derived
// through local time would shift by one in that zone and break the expected dates, while under UTC
// the same slip would go unseen.
INSTANTIATE_TEST_SUITE_P(Zones, Projection, ::testing::Values("America/New_York", "UTC"));

TEST_P(Projection, SmallLedgerBooksLotsDisposalCashAndTotals) {
    smallLedger();
    const ProjectionBundle bundle = run();
    const AccountState& book = *bundle.accountStates.find("acc");
    ASSERT_EQ(book.cash().size(), 1u);
    EXPECT_EQ(book.cash()[0].amount, d("9755"));  // 10000 − 1001 − 1201 + 1948 + 9
    const PositionState& aapl = *book.findPosition("AAPL");
    ASSERT_EQ(aapl.lots.size(), 1u);
    const Lot& rest = aapl.lots[0];
    // First in, first out: the sale of 15 uses up the first buy's 10 and takes 5 of the second's
    // 10. What is left is half of the second lot, with half of its cost (1201 / 2 = 600.5) and
    // half of its fee (0.5), still under its own id and date.
    EXPECT_EQ(rest.id, "buy2:event:0");
    EXPECT_EQ(rest.quantity, d("5"));
    EXPECT_EQ(rest.cost, d("600.5"));
    EXPECT_EQ(rest.bookCostBase, d("600.5"));
    EXPECT_EQ(rest.acquiredAt, ymd(2024, 1, 10));
    EXPECT_EQ(rest.fee, d("0.5"));
    // Proceeds of 1948 less the released cost of 1601.5. Both fees are inside this figure already,
    // since the buys' amounts include theirs and the sale's amount is net of its own; the fee
    // total below is kept beside it, not taken off again.
    EXPECT_EQ(aapl.realized, d("346.5"));
    // Income is booked gross, 9 received plus 1 withheld, and the tax is counted separately. Cash
    // rises by the 9 only.
    EXPECT_EQ(aapl.income, d("10"));
    EXPECT_EQ(aapl.taxes, d("1"));
    EXPECT_EQ(book.netContribution, d("10000"));
    EXPECT_EQ(book.netContributionBase, d("10000"));
    EXPECT_EQ(book.realized, d("346.5"));
    EXPECT_EQ(book.realizedBase, d("346.5"));
    EXPECT_EQ(book.income, d("10"));
    EXPECT_EQ(book.incomeBase, d("10"));
    // 1 + 1 for the buys and 2 for the sale.
    EXPECT_EQ(book.fees, d("4"));
    EXPECT_EQ(book.taxes, d("1"));

    ASSERT_EQ(bundle.disposals.size(), 1u);
    const LotDisposal& sold = bundle.disposals[0];
    EXPECT_EQ(sold.id, "sell:event:disposal");
    EXPECT_EQ(sold.quantity, d("15"));
    EXPECT_EQ(sold.costBasis, d("1601.5"));  // 1001 + half of 1201
    EXPECT_EQ(sold.proceeds, d("1948"));
    EXPECT_EQ(sold.realized, d("346.5"));
    EXPECT_EQ(sold.realizedAccount, d("346.5"));
    EXPECT_EQ(sold.date, ymd(2024, 1, 20));
    EXPECT_TRUE(sold.proceedsBaseKnown);
    EXPECT_TRUE(bundle.issues.empty());

    // One snapshot per day from the first activity; the other account has none until asOf.
    const auto& snaps = *bundle.accountSnapshots.find("acc");
    // The index into the snapshots is the number of days since 2 January: index 1 is 3 January, 8
    // is the 10th and 18 the 20th.
    ASSERT_EQ(snaps.size(), 40u);
    EXPECT_EQ(snaps.front().date, ymd(2024, 1, 2));
    EXPECT_EQ(snaps.back().date, ymd(2024, 2, 10));
    EXPECT_EQ(describe(snaps[1]), "2024-01-03 USD=8999 AAPL:10@1001 nc=10000 r=0 i=0 f=1 t=0");
    EXPECT_EQ(describe(snaps[8]), "2024-01-10 USD=7798 AAPL:20@2202 nc=10000 r=0 i=0 f=2 t=0");
    // Cash is 7798 + 1948 = 9746 and the fee total has gone from 2 to 4. Income is still 0,
    // because the dividend comes in February.
    EXPECT_EQ(describe(snaps[18]), "2024-01-20 USD=9746 AAPL:5@600.5 nc=10000 r=346.5 i=0 f=4 t=0");
    EXPECT_EQ(describe(snaps.back()), "2024-02-10 USD=9755 AAPL:5@600.5 nc=10000 r=346.5 i=10 f=4 t=1");
    // Untouched days share the maps of the day before.
    EXPECT_EQ(snaps[2].positions, snaps[1].positions);
    // These checks compare the pointers, not the contents. A day without events that built an
    // equal but separate map would give the right numbers and still fail here.
    EXPECT_EQ(snaps[2].cash, snaps[1].cash);
    // The buy of 10 January must give a new map; writing into the shared one would change the
    // snapshots of the days before it.
    EXPECT_NE(snaps[8].positions, snaps[1].positions);
    const auto& other = *bundle.accountSnapshots.find("other");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].date, ymd(2024, 2, 10));

    // Keyframes on the 1st of each month and on the last day.
    const auto& frames = *bundle.keyframes.find("acc");
    // The frames are keyed by epoch day. January has none, because the projection starts on the
    // 2nd and so misses the first of that month.
    std::vector<std::string> frameDays;
    for (const auto& [epoch, frame] : frames) frameDays.push_back(LocalDate::fromEpochDay(epoch).dayKey());
    EXPECT_EQ(frameDays, (std::vector<std::string>{"2024-02-01", "2024-02-10"}));
    // The frame of 1 February was taken before the dividend of the 5th, so it must not show that
    // income: a keyframe is a state of its own, not a view of the running book.
    EXPECT_EQ(frames.at(ymd(2024, 2, 1).epochDay()).income, Decimal());
    EXPECT_EQ(describe(frames.at(ymd(2024, 2, 10).epochDay())), describe(book));
    // The unused account gets its one frame on the as-of day, in step with its single snapshot.
    ASSERT_EQ(bundle.keyframes.find("other")->size(), 1u);

    ASSERT_FALSE(logLines.empty());
    EXPECT_EQ(logLines.front(), "project 开始 | first=2024-01-02 asOf=2024-02-10 snapshots=true clamped=false");
    // Progress counts days here, 40 of 40, and the last report must reach the total.
    EXPECT_EQ(progress.back(), (KernelProgress{KernelStage::project, 40, 40}));
}

TEST_P(Projection, EachAccountReleasesByItsOwnMethodAndTradesWithoutIncomeLeaveThePositionsIncome) {
    // The other account keeps the method it was created with, which the results below show to be
    // first in, first out. With both accounts trading alike, any difference comes from the method.
    facts.accounts.find("other")->costBasisMethod = CostBasisMethod::lifo;
    for (const char* account : {"acc", "other"}) {
        add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000", nullptr, "0", "0", "0", "0", account);
        add("buy1", ActivityType::buy, ymd(2024, 1, 3), "1000", "AAPL", "10", "100", "0", "0", account);
        add("buy2", ActivityType::buy, ymd(2024, 1, 10), "1200", "AAPL", "10", "120", "0", "0", account);
        add("div", ActivityType::dividend, ymd(2024, 1, 12), "7", "AAPL", "0", "0", "0", "0", account);
        add("sell", ActivityType::sell, ymd(2024, 1, 20), "1300", "AAPL", "10", "130", "0", "0", account);
    }
    // The loop gave both accounts the same ids. The prefix makes them distinct, as in "acc:buy1"
    // and "other:buy1".
    for (CanonicalActivity& a : activities) a.id = a.accountId + ":" + a.id;
    const ProjectionBundle bundle = run();
    const PositionState& fifo = *bundle.accountStates.find("acc")->findPosition("AAPL");
    const PositionState& lifo = *bundle.accountStates.find("other")->findPosition("AAPL");
    // Both sales bring 1300. First in, first out releases the lot that cost 1000 and realizes 300;
    // last in, first out releases the one that cost 1200 and realizes 100.
    EXPECT_EQ(fifo.realized, d("300"));
    EXPECT_EQ(lifo.realized, d("100"));
    ASSERT_EQ(fifo.lots.size(), 1u);
    EXPECT_EQ(fifo.lots[0].acquiredAt, ymd(2024, 1, 10));
    ASSERT_EQ(lifo.lots.size(), 1u);
    EXPECT_EQ(lifo.lots[0].acquiredAt, ymd(2024, 1, 3));
    for (const PositionState* p : {&fifo, &lifo}) {
        // The dividend was booked before the sale, so 7 here shows that applying a trade without
        // income neither clears the position's income nor adds to it.
        EXPECT_EQ(p->income, d("7"));
        EXPECT_EQ(p->fees, Decimal());
        EXPECT_EQ(p->taxes, Decimal());
    }
}

// The rates a run keeps for a day are the surface's, for codes that pack into a number and for
// those that do not (longer than seven bytes, or empty), asked in any order and on changing days.
TEST_P(Projection, DayRatesAreTheSurfacesWhetherOrNotTheCodesPack) {
    // STABLECOIN has ten bytes and so cannot be packed into a number, while TOKEN and the usual
    // three-letter codes can. The observations also link the two kinds, so that a pair may mix
    // them.
    facts.fxRates = std::vector<FxObservation>{{"EUR", "USD", ymd(2024, 1, 2), d("1.1"), "ecb"},
                                               {"EUR", "USD", ymd(2024, 1, 3), d("1.2"), "ecb"},
                                               {"STABLECOIN", "USD", ymd(2024, 1, 2), d("0.99"), "x"},
                                               {"STABLECOIN", "EUR", ymd(2024, 1, 3), d("0.9"), "x"},
                                               {"TOKEN", "STABLECOIN", ymd(2024, 1, 2), d("3"), "x"}};
    // Run only to fill the surfaces from these rates; its bundle is not needed.
    run();
    std::vector<KernelDiagnostic> diagnostics;
    std::vector<ActivityIssue> issues;
    RunContext context(facts, surfaces, diagnostics, issues);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"EUR", "USD"},   {"STABLECOIN", "USD"}, {"USD", "STABLECOIN"}, {"TOKEN", "STABLECOIN"},
        {"", "USD"},      {"USD", ""},           {"USD", "EUR"},        {"STABLECOIN", "EUR"},
        {"TOKEN", "USD"}, {"EUR", "STABLECOIN"}, {"EUR", "TOKEN"},      {"GBP", "USD"},
        {"", ""}};
    // 3 January is asked twice in a row to get answers kept for the same day, and 9 January lies
    // after the last observation.
    for (LocalDate day : {ymd(2024, 1, 2), ymd(2024, 1, 3), ymd(2024, 1, 3), ymd(2024, 1, 9)}) {
        // The second pass asks the same day's pairs backwards, so each answer kept from the first
        // pass is read again after different neighbours.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const auto& [from, to] = pairs[pass == 0 ? i : pairs.size() - 1 - i];
                EXPECT_EQ(context.rate(from, to, day), surfaces.fx.rate(from, to, day))
                    << from << "→" << to << " " << day.dayKey();
            }
        }
    }
}

// Over the days a run projects, a pair's rates come from its rates of every day, worked out once: they
// are the surface's on each day, inside and outside those days, between and beyond the rate days (the
// nearest rate, a tie going to the earlier), through another currency, in minor units, and none.
TEST_P(Projection, DayRatesOverTheProjectedDaysAreTheSurfaces) {
    // With rates on 2 and 6 January, the 4th is two days from both and takes the earlier 1.1,
    // while the 5th is nearer to the 6th. The long fraction of the second rate makes a difference
    // in rounding visible when a pair is inverted or crossed.
    facts.fxRates = std::vector<FxObservation>{{"EUR", "USD", ymd(2024, 1, 2), d("1.1"), "ecb"},
                                               {"EUR", "USD", ymd(2024, 1, 6), d("1.2345678901234"), "ecb"},
                                               {"GBP", "EUR", ymd(2024, 1, 5), d("1.16"), "ecb"},
                                               {"TOKEN", "STABLECOIN", ymd(2024, 1, 4), d("3"), "x"}};
    run();
    // GBP has a rate to EUR only, so GBP to USD must go through the euro, and GBp and GBX add the
    // step from pence to pounds. JPY appears in no observation, which covers the answer without a
    // rate.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"EUR", "USD"}, {"USD", "EUR"}, {"GBP", "USD"}, {"GBp", "USD"}, {"USD", "GBX"},
        {"GBp", "GBP"}, {"TOKEN", "STABLECOIN"}, {"TOKEN", "USD"}, {"JPY", "USD"}, {"USD", "USD"}};
    std::vector<LocalDate> days;
    for (int day = 1; day <= 10; ++day) days.push_back(ymd(2024, 1, day));
    // Each direction gets a new context, so the first question comes once from before the covered
    // days (1 January) and once from after them (10 January), with nothing kept yet.
    for (const bool descending : {false, true}) {
        std::vector<KernelDiagnostic> diagnostics;
        std::vector<ActivityIssue> issues;
        RunContext context(facts, surfaces, diagnostics, issues);
        // The context covers 3 to 8 January, while the questions run from the 1st to the 10th. Two
        // days on either side therefore fall outside what it prepares and must still be answered
        // like the rest.
        context.coverRateDays(ymd(2024, 1, 3), ymd(2024, 1, 8));
        std::vector<LocalDate> asked = days;
        if (descending) std::reverse(asked.begin(), asked.end());
        for (LocalDate day : asked) {
            for (const auto& [from, to] : pairs) {
                const std::optional<Decimal> expected = surfaces.fx.rate(from, to, day);
                const std::optional<Decimal>& got = context.rate(from, to, day);
                // Asserted, not merely expected, because the next step reads the value and an
                // empty optional has none to read.
                ASSERT_EQ(got.has_value(), expected.has_value()) << from << "→" << to << " " << day.dayKey();
                if (expected) {
                    // Comparing the texts demands the same digits, not merely equal values.
                    EXPECT_EQ(got->toString(), expected->toString()) << from << "→" << to << " " << day.dayKey();
                }
            }
        }
        // Each pair whose codes pack is worked out once; STABLECOIN's is kept by its texts.
        EXPECT_EQ(context.pairDays.size(), pairs.size() - 1);
    }
}

// Far more pairs than the run keeps slots for, on days that alternate: pairs that share a slot
// push each other out, and a slot's rate is that of its own pair and day.
TEST_P(Projection, DayRatesOfManyPairsAreTheSurfaces) {
    // Sixty codes, C10 to C69, and USD make 61 × 61 = 3721 ordered pairs a day, each asked in both
    // directions.
    std::vector<std::string> codes;
    std::vector<FxObservation> observations;
    for (int i = 0; i < 60; ++i) {
        codes.push_back("C" + intText(10 + i));
        // Every observation has a rate of its own: 1.5, 2.5 and so on for one day and 2.25, 3.25
        // and so on for the next. An answer taken from another pair's slot, or from the other day,
        // therefore shows up as a wrong number.
        observations.push_back({codes.back(), "USD", ymd(2024, 1, 2), d("1.5") + Decimal(i), "x"});
        observations.push_back({codes.back(), "USD", ymd(2024, 1, 3), d("2.25") + Decimal(i), "x"});
    }
    codes.push_back("USD");
    facts.fxRates = observations;
    run();
    std::vector<KernelDiagnostic> diagnostics;
    std::vector<ActivityIssue> issues;
    RunContext context(facts, surfaces, diagnostics, issues);
    // Coming back to each day checks that a slot filled for 2 January is not used for the 3rd, nor
    // the other way round.
    for (LocalDate day : {ymd(2024, 1, 2), ymd(2024, 1, 3), ymd(2024, 1, 2), ymd(2024, 1, 3)}) {
        for (const std::string& from : codes) {
            for (const std::string& to : codes) {
                ASSERT_EQ(context.rate(from, to, day), surfaces.fx.rate(from, to, day))
                    << from << "→" << to << " " << day.dayKey();
                // The reverse pair is asked straight after its forward one, so an entry kept
                // without regard to direction would answer with the uninverted rate.
                ASSERT_EQ(context.rate(to, from, day), surfaces.fx.rate(to, from, day))
                    << to << "→" << from << " " << day.dayKey();
            }
        }
    }
}

// Assets are found by their whole ids, also among many whose first and last bytes agree, and an
// unknown id stays unknown after its neighbours were found.
TEST_P(Projection, AssetsAreFoundByTheirWholeIds) {
    // An id such as "asset-100000-listed" has 19 bytes. All 600 begin with "asset-10", and the
    // last eight bytes differ in a single digit, so 60 ids share each combination of head, tail
    // and length. Only the three bytes in the middle tell those apart.
    std::vector<std::string> ids;
    for (int i = 0; i < 600; ++i) {
        std::string id = "asset-" + intText(100000 + i) + "-listed";
        addAsset(id.c_str(), "equity", "USD");
        ids.push_back(id);
    }
    run();
    std::vector<KernelDiagnostic> diagnostics;
    std::vector<ActivityIssue> issues;
    RunContext context(facts, surfaces, diagnostics, issues);
    // The backward pass finds every id again after different neighbours and with all the others
    // already looked up.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string& id = ids[pass == 0 ? i : ids.size() - 1 - i];
            const RunContext::AssetEntry* entry = context.assetEntry(id);
            ASSERT_NE(entry, nullptr) << id;
            EXPECT_EQ(entry->asset->id, id);
            std::string unknown = id;
            // Index 9 lies between the first eight bytes (0 to 7) and the last eight (11 to 18),
            // and the letter gives an id that was not added. It is asked right after its near twin
            // was found, when a comparison of the ends alone would return the twin.
            unknown[9] = 'x';  // the same first and last eight bytes
            EXPECT_EQ(context.assetEntry(unknown), nullptr) << unknown;
            // Both ways of asking must give the same record, not just equal ones, as the pointers
            // are compared.
            EXPECT_EQ(context.asset(id), entry->asset);
        }
    }
    EXPECT_EQ(context.assetEntry(""), nullptr);
    EXPECT_EQ(context.assetEntry("AAPL")->asset->id, "AAPL");
    // These flags decide what a sale beyond the holding does. A share may go short only with an
    // explicit mark, an option may hold negative lots without one, and a fund may not go short;
    // the oversell and expiry tests below show each case on a ledger.
    EXPECT_TRUE(context.assetEntry("AAPL")->explicitShortIntent);
    EXPECT_TRUE(context.assetEntry("CALL")->negativeLots);
    EXPECT_FALSE(context.assetEntry("FUND")->negativeLots);
}

TEST_P(Projection, RefusedEventsLeaveTheBookAsItWas) {
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "1000");
    add("buy", ActivityType::buy, ymd(2024, 1, 3), "100", "AAPL", "10", "10");
    add("over", ActivityType::sell, ymd(2024, 1, 4), "150", "AAPL", "15", "10");  // no POSITION_OPEN mark
    add("fund", ActivityType::sell, ymd(2024, 1, 4), "10", "FUND", "1", "10");    // funds never go short
    add("noasset", ActivityType::buy, ymd(2024, 1, 4), "10");                     // ignored by compilation
    add("later", ActivityType::sell, ymd(2024, 1, 4), "20", "AAPL", "2", "10");
    add("dep2", ActivityType::deposit, ymd(2024, 1, 5), nullptr);
    const ProjectionBundle bundle = run();
    const AccountState& book = *bundle.accountStates.find("acc");
    // The refused sale of 15 leaves the 10 shares in place, so the later sale of 2 on the same day
    // still works and 8 remain. A refusal stops one event, not the account's day.
    EXPECT_EQ(book.findPosition("AAPL")->quantity(), d("8"));
    // Not even an empty position may remain from the refused sale of the fund.
    EXPECT_EQ(book.findPosition("FUND"), nullptr);
    // 1000 − 100 + 20: neither refused sale has moved any cash.
    EXPECT_EQ(book.cash()[0].amount, d("920"));
    std::vector<std::string> kinds;
    for (const ActivityIssue& i : bundle.issues)
        kinds.push_back(i.activityId + ":" + issueKindStoredName(i.kind) + ":" + i.message);
    // The whole text is compared, and the order too: the three refusals of 4 January in the order
    // they were added, then the deposit of the 5th. A change of wording in the messages has to be
    // made here as well.
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "over:OVERSOLD:活动 over 会建立空头，但未标记 POSITION_OPEN",
                         "fund:OVERSOLD:活动 fund 的资产类型不允许做空",
                         "noasset:REJECTED:活动 noasset 无法应用（buy）",
                         "dep2:MISSING_AMOUNT:活动 dep2 缺少最终金额",
                     }));
    EXPECT_EQ(book.issues.size(), 3u);  // the missing amount is the run's only
    int errors = 0;
    for (const KernelDiagnostic& x : bundle.diagnostics) {
        // Each refused activity must also appear once as a diagnostic of severity error, so the
        // count is three; a second error for the same event would make it more.
        if (x.severity == DiagnosticSeverity::error &&
            (x.code == DiagnosticCode::oversold || x.code == DiagnosticCode::rejected) && x.activityId &&
            (*x.activityId == "over" || *x.activityId == "fund" || *x.activityId == "noasset")) {
            ++errors;
        }
    }
    EXPECT_EQ(errors, 3);
}

TEST_P(Projection, SplitMultipliesEarlierLotsWithOrWithoutAdjustedQuotes) {
    for (bool adjusted : {false, true}) {
        SCOPED_TRACE(adjusted ? "adjusted history" : "raw history");
        // The activities stay in the fixture between the two passes, so without this the second
        // pass would hold every trade and split twice.
        activities.clear();
        std::vector<QuoteObservation> quotes;
        for (int i = 0; i < 20; ++i) {
            const LocalDate date = ymd(2024, 1, 1).addDays(i);
            const bool after = date >= ymd(2024, 1, 10);
            // Raw history drops from 100 to 50 on the split day, while adjusted history shows 50
            // throughout because the earlier prices are already halved. Only the second kind may
            // be recorded as an adjusted split, and the book must come out the same in both.
            quotes.push_back(QuoteObservation{SharedText("AAPL"),
                                              date,
                                              QuoteSourcePriority::provider,
                                              (after || adjusted) ? d("50") : d("100"),
                                              SharedText("USD"),
                                              SharedText("provider"),
                                              {}});
        }
        facts.quotes = quotes;
        add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000");
        add("buy1", ActivityType::buy, ymd(2024, 1, 3), "1000", "AAPL", "10", "100");
        add("buy2", ActivityType::buy, ymd(2024, 1, 10), "500", "AAPL", "10", "50");
        CanonicalActivity& split = add("split", ActivityType::split, ymd(2024, 1, 10), nullptr, "AAPL");
        split.splitRatio = d("2");
        // A split on an option is skipped with a diagnostic, and must not disturb the share's
        // split on the same day.
        add("osplit", ActivityType::split, ymd(2024, 1, 10), nullptr, "CALL", "2").splitRatio = d("2");
        const ProjectionBundle bundle = run();
        EXPECT_EQ(surfaces.adjustedSplits.size(), adjusted ? 1u : 0u);
        const PositionState& p = *bundle.accountStates.find("acc")->findPosition("AAPL");
        ASSERT_EQ(p.lots.size(), 2u);
        // The split is kept as a factor on the lot and leaves its quantity and cost alone. The
        // open quantity is 10 × 2 from the first lot plus 10 × 1 from the second, 30 in all.
        EXPECT_EQ(p.lots[0].splitRatio, d("2"));
        EXPECT_EQ(p.lots[0].quantity, d("10"));
        EXPECT_EQ(p.lots[0].cost, d("1000"));
        EXPECT_EQ(p.lots[1].splitRatio, d("1"));  // bought on the split day: post-split units
        EXPECT_EQ(p.quantity(), d("30"));
        const auto& snaps = *bundle.accountSnapshots.find("acc");
        // Index 8 is 10 January, the split day, and index 7 the day before. The split may not
        // reach back into the earlier snapshot, which keeps its 10 units.
        EXPECT_EQ(snaps[8].positions->find("AAPL")->quantity, d("30"));
        EXPECT_EQ(snaps[7].positions->find("AAPL")->quantity, d("10"));
        bool ignoredOption = false;
        for (const KernelDiagnostic& x : bundle.diagnostics) {
            ignoredOption |=
                x.code == DiagnosticCode::invalidSplitRatio && x.message == "活动 osplit 针对期权，忽略拆股";
        }
        EXPECT_TRUE(ignoredOption);
    }
}

// Under weighted average cost a lot opened on a recorded split day stays out of the pool a sale
// takes from first.
TEST_P(Projection, WeightedAverageKeepsALotOpenedOnASplitDayOutOfThePool) {
    // After the split the first lot stands for 20 units that cost 1000, or 50 each, so a sale of
    // 15 from that lot alone releases 750. With the split-day lot in the pool it would be 1800 /
    // 30 = 60 each, and 900.
    facts.accounts.find("acc")->costBasisMethod = CostBasisMethod::wac;
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000");
    add("buy1", ActivityType::buy, ymd(2024, 1, 3), "1000", "AAPL", "10", "100");
    add("buy2", ActivityType::buy, ymd(2024, 1, 10), "800", "AAPL", "10", "80");
    add("split", ActivityType::split, ymd(2024, 1, 10), nullptr, "AAPL").splitRatio = d("2");
    add("sell", ActivityType::sell, ymd(2024, 1, 20), "1500", "AAPL", "15", "100");
    const ProjectionBundle bundle = run();
    ASSERT_EQ(bundle.disposals.size(), 1u);
    // Pooled with the split-day lot it would be half of 1800; the pool alone is the first lot.
    EXPECT_EQ(bundle.disposals[0].costBasis, d("750"));
    const PositionState& p = *bundle.accountStates.find("acc")->findPosition("AAPL");
    ASSERT_EQ(p.lots.size(), 2u);
    // 250 is left of the first lot and the whole 800 of the second.
    EXPECT_EQ(p.costBasis(), d("1050"));
}

TEST_P(Projection, TransferBeyondTheHoldingWarnsAndTheReceiverBooksTheGap) {
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000");
    add("buy1", ActivityType::buy, ymd(2024, 1, 3), "400", "AAPL", "4", "100");
    add("buy2", ActivityType::buy, ymd(2024, 1, 4), "660", "AAPL", "6", "110");
    // Added first, so the in leg also has the smaller sequence. (References into the list are
    // only used before the next add: adding may move the list.)
    CanonicalActivity& in =
        add("in", ActivityType::transferIn, ymd(2024, 1, 8), nullptr, "AAPL", "12", "120", "0", "0", "other");
    // The legs are matched through the group id they share; the flag marks them as moving
    // securities instead of cash.
    in.isSecurityTransfer = true;
    in.sourceGroupId = "g1";
    CanonicalActivity& out = add("out", ActivityType::transferOut, ymd(2024, 1, 8), nullptr, "AAPL", "12", "120");
    out.isSecurityTransfer = true;
    out.sourceGroupId = "g1";
    const ProjectionBundle bundle = run();
    // Asserted first, because the lots checked below are meaningful only if the two legs were
    // paired.
    ASSERT_EQ(ledger.transferPairs.size(), 1u);
    const AccountState& from = *bundle.accountStates.find("acc");
    // Giving out 12 with 10 in hand empties the position and stops there: the missing 2 do not
    // become a short position in the giving account.
    EXPECT_TRUE(from.findPosition("AAPL")->lots.empty());
    bool warned = false;
    for (const KernelDiagnostic& x : bundle.diagnostics) {
        warned |= x.code == DiagnosticCode::oversold && x.severity == DiagnosticSeverity::warning &&
                  x.message == "活动 out 转出 12，但账户只持有 10；缺口由接收方按转账价入账";
    }
    EXPECT_TRUE(warned);
    const PositionState& received = *bundle.accountStates.find("other")->findPosition("AAPL");
    ASSERT_EQ(received.lots.size(), 3u);
    // The released lots keep cost and acquisition date; the gap comes at the transfer value.
    EXPECT_EQ(received.lots[0].quantity, d("4"));
    EXPECT_EQ(received.lots[0].cost, d("400"));
    EXPECT_EQ(received.lots[0].acquiredAt, ymd(2024, 1, 3));
    EXPECT_TRUE(received.lots[0].transferred);
    EXPECT_EQ(received.lots[1].quantity, d("6"));
    EXPECT_EQ(received.lots[1].cost, d("660"));
    EXPECT_EQ(received.lots[1].acquiredAt, ymd(2024, 1, 4));
    // The suffix is the lot's place among those received by this event, counted from 0. The two
    // released lots take places 0 and 1, so the gap is the third, with 2 × 120 = 240 as its cost
    // and the transfer day as its date.
    EXPECT_EQ(received.lots[2].id, "in:event:2");
    EXPECT_EQ(received.lots[2].quantity, d("2"));
    EXPECT_EQ(received.lots[2].cost, d("240"));
    EXPECT_EQ(received.lots[2].acquiredAt, ymd(2024, 1, 8));
    EXPECT_TRUE(received.lots[2].transferred);
    EXPECT_TRUE(bundle.issues.empty());
    // An internal transfer moves no contribution.
    EXPECT_EQ(bundle.accountStates.find("other")->netContribution, Decimal());
}

TEST_P(Projection, ShortOptionExpiresAndRealizesThePremiumLeft) {
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "1000");
    // With nothing held, the sale opens a lot of −1 whose cost is −250: the premium received is
    // carried as negative cost until the position is closed.
    add("write", ActivityType::sell, ymd(2024, 1, 3), "250", "CALL", "1", "2.5");
    // The quantity of zero names no size, and the expiry closes the whole position. The price of 1
    // with the multiplier of 100 makes a payment of 100, so 250 − 100 = 150 is realized.
    CanonicalActivity& expiry = add("exp", ActivityType::adjustment, ymd(2024, 1, 19), nullptr, "CALL", "0", "1");
    expiry.subtype = ActivitySubtype::optionExpiry;
    // A second expiry finds the position already flat. It must end as an issue and leave cash and
    // realized result alone.
    add("exp2", ActivityType::adjustment, ymd(2024, 1, 20), nullptr, "CALL", "0", "0").subtype =
        ActivitySubtype::optionExpiry;
    const ProjectionBundle bundle = run();
    const AccountState& book = *bundle.accountStates.find("acc");
    const auto& snaps = *bundle.accountSnapshots.find("acc");
    EXPECT_EQ(snaps[1].positions->find("CALL")->quantity, d("-1"));
    EXPECT_EQ(snaps[1].positions->find("CALL")->costBasis, d("-250"));
    EXPECT_TRUE(book.findPosition("CALL")->lots.empty());
    EXPECT_EQ(book.realized, d("150"));
    EXPECT_EQ(book.cash()[0].amount, d("1150"));  // 1000 + 250 − 100
    ASSERT_EQ(bundle.disposals.size(), 1u);
    EXPECT_EQ(bundle.disposals[0].id, "exp:event:disposal");
    // The disposal of a short is recorded with a positive quantity, and its proceeds are the 100
    // paid to close it.
    EXPECT_EQ(bundle.disposals[0].quantity, d("1"));
    EXPECT_EQ(bundle.disposals[0].proceeds, d("100"));
    ASSERT_EQ(bundle.issues.size(), 1u);
    EXPECT_EQ(bundle.issues[0].message, "活动 exp2 的期权到期没有可处置持仓");
    bool openedShort = false;
    for (const KernelDiagnostic& x : bundle.diagnostics) openedShort |= x.message == "活动 write 开空 1 股";
    EXPECT_TRUE(openedShort);
}

// A position's open quantity is kept as its lots change, not summed anew: after every event of a ledger
// that buys, rounds, sells in part and to zero, splits, moves lots out and pools them, it is still the
// sum of the position's lots.
TEST_P(Projection, OpenQuantityIsTheSumOfTheLotsAfterEveryEvent) {
    facts.accounts.find("other")->costBasisMethod = CostBasisMethod::wac;
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "100000");
    add("b1", ActivityType::buy, ymd(2024, 1, 3), "1000", "AAPL", "10", "100");
    add("b2", ActivityType::buy, ymd(2024, 1, 4), "30", "AAPL", "0.333333333333333333", "90");
    // Eighteen decimal places, so that the split, the slices moved out and the sale down to zero
    // all have to deal with rounding.
    add("b3", ActivityType::buy, ymd(2024, 1, 5), "550", "AAPL", "5", "110");
    add("s1", ActivityType::sell, ymd(2024, 1, 6), "480", "AAPL", "4", "120");
    add("split", ActivityType::split, ymd(2024, 1, 7), nullptr, "AAPL").splitRatio = d("3");
    add("b4", ActivityType::buy, ymd(2024, 1, 8), "80", "AAPL", "2", "40");
    CanonicalActivity& in =
        add("in", ActivityType::transferIn, ymd(2024, 1, 9), nullptr, "AAPL", "6", "40", "0", "0", "other");
    in.isSecurityTransfer = true;
    in.sourceGroupId = "g1";
    CanonicalActivity& out = add("out", ActivityType::transferOut, ymd(2024, 1, 9), nullptr, "AAPL", "6", "40");
    out.isSecurityTransfer = true;
    out.sourceGroupId = "g1";
    add("b5", ActivityType::buy, ymd(2024, 1, 10), "45", "AAPL", "1", "45", "0", "0", "other");
    add("s2", ActivityType::sell, ymd(2024, 1, 11), "100", "AAPL", "2.5", "40", "0", "0", "other");
    // By then the account holds about 30 units: (15.333… − 4) × 3 + 2 − 6. The sale leaves a
    // remainder far below a billionth, which has to count as zero: after the last buy of 1 the
    // position must be exactly 1.
    add("s3", ActivityType::sell, ymd(2024, 1, 12), "1200", "AAPL", "29.999999999999", "40");
    add("b6", ActivityType::buy, ymd(2024, 1, 13), "40", "AAPL", "1", "40");
    const std::vector<CanonicalActivity> all = activities;
    // A bundle shows only the end of a run, so each prefix of the ledger is projected anew to see
    // the state after its last event. With eight activities the in leg stands there without its
    // out leg, and that run must give no issue either.
    for (std::size_t n = 1; n <= all.size(); ++n) {
        activities.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        const ProjectionBundle bundle = run();
        SCOPED_TRACE("after " + all[n - 1].id);
        EXPECT_TRUE(bundle.issues.empty());
        for (const char* account : {"acc", "other"}) {
            const AccountState* book = bundle.accountStates.find(account);
            // An account may have no book in a run, and then there is nothing to compare.
            if (book == nullptr) continue;
            for (const PositionState& p : book->positions()) {
                Decimal summed;
                for (const Lot& l : p.lots) summed += l.quantity * l.splitRatio;
                // The comparison is exact, so a kept total that drifted from the lots by one unit
                // in the last place would fail.
                EXPECT_EQ(p.quantity(), summed) << account << " " << p.assetId;
            }
        }
        if (n == all.size()) {
            EXPECT_EQ(bundle.accountStates.find("acc")->findPosition("AAPL")->quantity(), d("1"));
            // The slices moved out were rounded to 12 places each.
            EXPECT_EQ(bundle.accountStates.find("other")->findPosition("AAPL")->quantity(), d("4.499999999995"));
        }
    }
}

TEST_P(Projection, ConversionPairCarriesCostAndAnUnpairedLegIsIgnored) {
    addAsset("NEWCO", "equity", "USD");
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000");
    add("buy", ActivityType::buy, ymd(2024, 1, 3), "1000", "AAPL", "100", "10");
    // The in leg is added before the out leg, so on their common day it also has the smaller
    // sequence, although its cost can only come from the lots the out leg releases.
    CanonicalActivity& cin = add("cin", ActivityType::adjustment, ymd(2024, 1, 8), nullptr, "NEWCO", "50");
    cin.subtype = ActivitySubtype::conversionIn;
    cin.sourceGroupId = "c1";
    CanonicalActivity& cout = add("cout", ActivityType::adjustment, ymd(2024, 1, 8), nullptr, "AAPL", "100");
    cout.subtype = ActivitySubtype::conversionOut;
    cout.sourceGroupId = "c1";
    const ProjectionBundle paired = run();
    const AccountState& book = *paired.accountStates.find("acc");
    EXPECT_TRUE(book.findPosition("AAPL")->lots.empty());
    const PositionState& newco = *book.findPosition("NEWCO");
    ASSERT_EQ(newco.lots.size(), 1u);
    // A hundred old shares become fifty new ones: the quantity is the in leg's own, while the cost
    // of 1000 and the purchase date are carried over from the old lot. Nothing is realized, as no
    // sale took place.
    EXPECT_EQ(newco.lots[0].quantity, d("50"));
    EXPECT_EQ(newco.lots[0].cost, d("1000"));
    EXPECT_EQ(newco.lots[0].acquiredAt, ymd(2024, 1, 3));
    EXPECT_EQ(book.realized, Decimal());
    EXPECT_TRUE(paired.issues.empty());

    // The out leg alone: refused as unpaired, the book as before it.
    activities.erase(activities.begin() + 2);
    // The activity taken out at index 2, after the deposit and the buy, is the in leg. Applying
    // the out leg by itself would remove 100 shares with their cost and book them nowhere.
    const ProjectionBundle alone = run();
    const AccountState& same = *alone.accountStates.find("acc");
    EXPECT_EQ(same.findPosition("AAPL")->quantity(), d("100"));
    EXPECT_EQ(same.findPosition("NEWCO"), nullptr);
    ASSERT_EQ(alone.issues.size(), 1u);
    EXPECT_EQ(alone.issues[0].kind, ActivityIssueKind::rejected);
    EXPECT_EQ(alone.issues[0].message, "CONVERSION_OUT 活动 cout 未配对，已忽略");
    const auto& snaps = *alone.accountSnapshots.find("acc");
    // Index 6 is the day of the refused event and 5 the day before. Sharing the map shows that the
    // refusal did not count as a change to the positions.
    EXPECT_EQ(snaps[6].positions, snaps[5].positions);
}

TEST_P(Projection, IncomeInKindReturnOfCapitalAndNotionalDistribution) {
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "10000");
    add("buy1", ActivityType::buy, ymd(2024, 1, 3), "100", "AAPL", "10", "10");
    add("buy2", ActivityType::buy, ymd(2024, 1, 4), "5", "AAPL", "10", "0.5");
    CanonicalActivity& roc = add("roc", ActivityType::dividend, ymd(2024, 1, 5), "30", "AAPL");
    roc.subtype = ActivitySubtype::returnOfCapital;
    // Only a price is given, and the units follow from the amount: 50 / 10 = 5.
    CanonicalActivity& drip = add("drip", ActivityType::dividend, ymd(2024, 1, 6), "50", "AAPL", "0", "10");
    drip.subtype = ActivitySubtype::drip;
    CanonicalActivity& nd = add("nd", ActivityType::adjustment, ymd(2024, 1, 7), "0", "AAPL", "0", "0");
    nd.subtype = ActivitySubtype::notionalDistribution;
    // Replaces the zero passed to add(). The distribution raises income and lot cost by 45 but
    // pays nothing out, which is why the cash below does not contain it.
    nd.amount = d("45");
    const ProjectionBundle bundle = run();
    const AccountState& book = *bundle.accountStates.find("acc");
    const PositionState& p = *book.findPosition("AAPL");
    ASSERT_EQ(p.lots.size(), 3u);
    // Return of capital 30 over 10 + 10 units: 15 off the first lot, the second's whole 5, 10 realized.
    // The drip of 50 at 10 opens 5 units; the notional 45 then spreads over 25 units.
    EXPECT_EQ(p.lots[0].cost, d("103"));  // 85 + 18
    EXPECT_EQ(p.lots[1].cost, d("18"));   // 0 + 18
    EXPECT_EQ(p.lots[2].quantity, d("5"));
    EXPECT_EQ(p.lots[2].cost, d("59"));  // 50 + 9
    // The return of capital is 30 / 20 = 1.5 a unit, or 15 for each lot. The second lot had only 5
    // of cost to give, and since a lot's cost stops at zero the other 10 become a gain.
    EXPECT_EQ(p.realized, d("10"));
    EXPECT_EQ(book.cash()[0].amount, d("9925"));  // 10000 − 100 − 5 + 30; the drip moves no cash
    EXPECT_EQ(book.income, d("95"));              // drip 50 + notional 45
    bool excess = false;
    for (const KernelDiagnostic& x : bundle.diagnostics) {
        excess |= x.message == "活动 roc 的 RETURN_OF_CAPITAL 超出成本基础，超出部分计已实现";
    }
    EXPECT_TRUE(excess);
}

TEST_P(Projection, IncrementalRunFromAKeyframeMatchesTheFullRun) {
    smallLedger();
    add("buy3", ActivityType::buy, ymd(2024, 2, 6), "505", "AAPL", "5", "101");
    add("sell2", ActivityType::sell, ymd(2024, 2, 8), "700", "AAPL", "7", "100");
    addAccount("old", "USD").isArchived = true;
    add("olddep", ActivityType::deposit, ymd(2024, 1, 5), "5", nullptr, "0", "0", "0", "0", "old");
    const ProjectionBundle full = run();
    AccountState seed = full.keyframes.find("acc")->at(ymd(2024, 2, 1).epochDay());
    // Taken before the run, to show that replaying from the seed leaves the caller's own book
    // unchanged.
    const std::string seedBefore = describe(seed);
    ProjectionRequest incremental;
    incremental.seedStates.put("acc", seed);
    // The keyframe is the state at the end of 1 February, so the replay begins on the 2nd.
    // Starting on the keyframe's own day would apply that day's events a second time.
    incremental.startDates.put("acc", ymd(2024, 2, 2));
    const ProjectionBundle part = run(incremental);
    EXPECT_EQ(describe(seed), seedBefore);
    EXPECT_EQ(describe(*part.accountStates.find("acc")), describe(*full.accountStates.find("acc")));
    const auto& fullSnaps = *full.accountSnapshots.find("acc");
    const auto& partSnaps = *part.accountSnapshots.find("acc");
    ASSERT_EQ(partSnaps.size(), 9u);  // 2 to 10 February
    for (std::size_t i = 0; i < partSnaps.size(); ++i) {
        // The two lists are aligned at their ends: the full run has 40 days, so its index 31,
        // which is 2 February, belongs to index 0 of the partial run.
        EXPECT_EQ(describe(partSnaps[i]), describe(fullSnaps[fullSnaps.size() - partSnaps.size() + i]));
    }
    // The sale of 20 January lies before the first replayed day, so it can only reach this bundle
    // through the disposals carried in the seed.
    EXPECT_EQ(part.disposals.size(), full.disposals.size());
}

TEST_P(Projection, ScopeClampAndProjectionWithoutValuation) {
    KernelAccount& archived = addAccount("old", "USD");
    archived.isArchived = true;
    addAccount("held", "USD").trackingMode = KernelTrackingMode::holdings;
    add("ancient", ActivityType::deposit, ymd(1990, 1, 2), "100");
    add("dep", ActivityType::deposit, ymd(2024, 1, 2), "50");
    add("arch", ActivityType::deposit, ymd(2024, 1, 2), "50", nullptr, "0", "0", "0", "0", "old");
    const ProjectionBundle clamped = run();
    // Every account has an entry, including the archived one and the one tracked by holdings.
    // Those two entries are empty, which a reader must tell apart from a missing key.
    EXPECT_EQ(clamped.accountSnapshots.size(), 4u);
    EXPECT_TRUE(clamped.accountSnapshots.find("old")->empty());
    EXPECT_TRUE(clamped.accountSnapshots.find("held")->empty());
    EXPECT_EQ(clamped.accountStates.find("old"), nullptr);
    const auto& snaps = *clamped.accountSnapshots.find("acc");
    // The limit is 30 × 365 = 10950 days back from the as-of day, without leap days, so the first
    // snapshot does not fall on the same calendar date thirty years earlier.
    EXPECT_EQ(snaps.front().date, ymd(2024, 2, 10).addDays(-10950));
    // The deposit of 1990 is older than the first snapshot day, and its 100 must still be in that
    // snapshot: the limit cuts the days shown, not the events applied. Offset 10 skips the date.
    EXPECT_EQ(describe(snaps.front()).substr(10, 8), " USD=100");
    bool warned = false;
    for (const KernelDiagnostic& x : clamped.diagnostics) warned |= x.code == DiagnosticCode::historyRangeClamped;
    EXPECT_TRUE(warned);
    EXPECT_EQ(clamped.accountStates.find("acc")->cash()[0].amount, d("150"));

    ProjectionRequest quick;
    // Without valuation there are no snapshots to limit, so the clamp and its warning go away,
    // while the final cash of 100 + 50 is the same.
    quick.includeValuation = false;
    const ProjectionBundle plain = run(quick);
    EXPECT_TRUE(plain.accountSnapshots.empty());
    EXPECT_TRUE(plain.keyframes.empty());
    EXPECT_EQ(plain.accountStates.find("acc")->cash()[0].amount, d("150"));
    for (const KernelDiagnostic& x : plain.diagnostics) EXPECT_NE(x.code, DiagnosticCode::historyRangeClamped);
}

TEST_P(Projection, AsyncFormGivesTheSameBundle) {
    smallLedger();
    // Besides giving the bundle to compare with, this call fills the ledger and surfaces that the
    // request below points to.
    const ProjectionBundle sync = run();
    class Counting : public YieldingKernelScheduler {};
    Counting scheduler;
    ProjectionRequest request;
    request.facts = &facts;
    request.ledger = &ledger;
    request.surfaces = &surfaces;
    // Both callbacks are left empty, so the projection must also work with nobody listening.
    const ProjectionBundle async = projectLedgerAsync(request, scheduler, {}, {});
    EXPECT_EQ(describe(*async.accountStates.find("acc")), describe(*sync.accountStates.find("acc")));
    EXPECT_EQ(async.accountSnapshots.find("acc")->size(), sync.accountSnapshots.find("acc")->size());
    EXPECT_EQ(scheduler.checkpointCount(), 2);  // before days 20 and 40
}

// A transfer of 4 shares bought at 100 (priced at 120 on the legs) with a deposit into the receiving
// account near the legs. The in leg receives the released lot (cost 400, bought 3 January) whenever
// the out leg is applied first: always on one day, whatever the timestamps and sequences say, and
// when the out leg is on an earlier day. An in leg dated before its out leg receives nothing and
// books the shares at the transfer value on its own date.
struct LegOrderCase {
    const char* name;
    // Days are of January 2024 and hours are UTC.
    int inDay, inHour;
    int depositDay, depositHour;
    int outDay, outHour;
    // The expected cost and acquisition day go together: 400 and the 3rd if the released lot
    // arrives, 4 × 120 = 480 and the in leg's own day if the shares are booked at the transfer
    // value.
    const char* cost;
    int acquiredDay;
};

// The same fixture under another suite name. Zones are instantiated per suite, so this one needs
// its own list to run at all.
class TransferLegOrder : public Projection {};

INSTANTIATE_TEST_SUITE_P(Zones, TransferLegOrder, ::testing::Values("America/New_York", "UTC"));

TEST_P(TransferLegOrder, OtherEventsBetweenTheLegsDoNotChangeTheReceivedLot) {
    const LegOrderCase cases[] = {
        {"same day, in leg earlier by timestamp", 10, 9, 10, 10, 10, 11, "400", 3},
        {"same day and time, in leg earlier by sequence", 10, 12, 10, 12, 10, 12, "400", 3},
        {"out leg two days before the in leg", 12, 12, 11, 12, 10, 12, "400", 3},
        {"in leg two days before the out leg", 8, 12, 9, 12, 10, 12, "480", 8},
    };
    for (const LegOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        activities.clear();
        add("dep", ActivityType::deposit, ymd(2024, 1, 2), "1000");
        add("buy", ActivityType::buy, ymd(2024, 1, 3), "400", "AAPL", "4", "100");
        auto at = [](int dd, int hour) { return DateTime::utc(2024, 1, dd, hour); };
        // Added in this order, so that on one day the in leg also has the smaller sequence.
        CanonicalActivity& in =
            add("in", ActivityType::transferIn, ymd(2024, 1, c.inDay), nullptr, "AAPL", "4", "120", "0", "0", "other");
        // Only the timestamp changes and the date stays. run() sorts by date alone, so a timestamp
        // can influence the order only from compilation onwards.
        in.timestamp = at(c.inDay, c.inHour);
        in.isSecurityTransfer = true;
        in.sourceGroupId = "g";
        CanonicalActivity& between = add("between", ActivityType::deposit, ymd(2024, 1, c.depositDay), "80", nullptr,
                                         "0", "0", "0", "0", "other");
        between.timestamp = at(c.depositDay, c.depositHour);
        CanonicalActivity& out =
            add("out", ActivityType::transferOut, ymd(2024, 1, c.outDay), nullptr, "AAPL", "4", "120");
        out.timestamp = at(c.outDay, c.outHour);
        out.isSecurityTransfer = true;
        out.sourceGroupId = "g";

        const ProjectionBundle bundle = run();
        ASSERT_EQ(ledger.transferPairs.size(), 1u);
        EXPECT_TRUE(bundle.issues.empty());
        EXPECT_TRUE(bundle.accountStates.find("acc")->findPosition("AAPL")->lots.empty());
        const PositionState& received = *bundle.accountStates.find("other")->findPosition("AAPL");
        ASSERT_EQ(received.lots.size(), 1u);
        EXPECT_EQ(received.lots[0].quantity, d("4"));
        EXPECT_EQ(received.lots[0].cost, d(c.cost));
        EXPECT_EQ(received.lots[0].acquiredAt, ymd(2024, 1, c.acquiredDay));
        EXPECT_TRUE(received.lots[0].transferred);
        // Just the deposit made near the legs: a transfer of securities brings no cash, whatever
        // price the legs carry.
        EXPECT_EQ(bundle.accountStates.find("other")->cash()[0].amount, d("80"));

        // The ledger itself holds the order: on one day the out leg comes right before its in leg.
        std::vector<std::string> order;
        for (const EconomicEvent& e : ledger.events) order.push_back(e.activityId);
        const auto outAt = std::find(order.begin(), order.end(), "out");
        const auto inAt = std::find(order.begin(), order.end(), "in");
        // Directly before, not merely before: in the first case the deposit's timestamp lies
        // between those of the legs, and it must not end up between them in the ledger.
        if (c.inDay == c.outDay) {
            EXPECT_EQ(outAt + 1, inAt);
        } else if (c.inDay < c.outDay) {
            // Legs on different days are not moved together, since that would shift one of them to
            // a day it did not happen on. This is why the receiver here has to book at the
            // transfer value.
            EXPECT_LT(inAt, outAt);
        }
    }
}

// A builder that skips the blocks of positions it saw unchanged gives, day after day, the snapshot a
// fresh builder makes of the same book: changes in one block, in several, a position added to a
// block already seen and to a new block, a position gone flat and one changed in income alone.
TEST(SnapshotBuilding, SkippingUnchangedBlocksGivesTheSnapshotOfAFreshBuilder) {
    // Taken from the book itself, so the positions picked below keep to the block borders if the
    // block size changes.
    const std::size_t block = AccountState::positionBlockSize();
    auto assetOf = [](std::size_t i) { return "A" + intText(1000 + i); };
    auto buy = [](PositionState& p, const char* quantity, const char* cost, bool known = true) {
        Lot lot;
        // The number of lots before the push, so ids run 0, 1, 2 within each position.
        lot.id = p.assetId + ":" + intText(p.lots.size());
        lot.originalQuantity = d(quantity);
        lot.quantity = d(quantity);
        lot.cost = d(cost);
        lot.bookCostAccount = d(cost);
        lot.bookCostBase = d(cost);
        lot.bookCostBaseKnown = known;
        lot.currency = "USD";
        p.lots.push_back(std::move(lot));
    };
    AccountState book("acc", "USD");
    // Two full blocks and a third with three positions in it, which leaves room to add to a block
    // the builder has already seen.
    for (std::size_t i = 0; i < 2 * block + 3; ++i) buy(book.position(assetOf(i), "USD"), "1", "10");
    // Each step changes a copy of the book and keeps it, as the projection does with its events.
    const std::vector<std::function<void(AccountState&)>> steps = {
        [](AccountState&) {},
        [&](AccountState& b) { buy(*b.mutablePosition(assetOf(1)), "2", "30"); },
        [&](AccountState& b) {
            // One change in the second block and one in the third, in a single step. The first
            // also has an unknown book cost, so the flag must come through as well as the sums.
            buy(*b.mutablePosition(assetOf(block + 2)), "1", "5", false);
            buy(*b.mutablePosition(assetOf(2 * block + 1)), "4", "44");
        },
        [&](AccountState& b) { buy(b.position(assetOf(2 * block + 3), "USD"), "3", "33"); },
        [&](AccountState& b) {
            // Fills the third block and puts two positions into a fourth, which no builder has
            // seen so far.
            for (std::size_t i = 2 * block + 4; i < 3 * block + 2; ++i) buy(b.position(assetOf(i), "USD"), "1", "1");
        },
        [&](AccountState& b) { b.mutablePosition(assetOf(block))->lots.clear(); },
        [&](AccountState& b) { b.mutablePosition(assetOf(0))->income += d("7"); },
        [&](AccountState& b) { b.addCash("USD", d("12.5")); },
        [&](AccountState& b) { buy(*b.mutablePosition(assetOf(block)), "9", "90"); },
    };
    // Both builders live through all the steps, because what is tested is their memory of the
    // previous book; a new builder per step would have nothing to skip.
    SnapshotBuilder kept;
    SnapshotBuilder normalised;  // the projection's: its books are normalised after every event
    std::vector<DailyAccountSnapshot> days;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // The step works on a copy while the old book is still there, so a block that differs
        // between the two is one the step has touched.
        AccountState work = book;
        steps[i](work);
        // Has to come before either builder reads the book: buildNormalised() is called on the
        // understanding that this has been done, and in the projection it follows every event.
        work.normalizeChanged();
        book = std::move(work);
        const LocalDate day = ymd(2024, 1, static_cast<int>(i) + 1);
        days.push_back(kept.build(book, day));
        // snapshotOf() starts from nothing, so it is the yardstick here; the builder that skips
        // blocks must reach the same text.
        EXPECT_EQ(describe(days.back()), describe(snapshotOf(book, day)));
        EXPECT_EQ(describe(normalised.buildNormalised(book, day)), describe(days.back()));
    }
    // Earlier days keep what they showed.
    EXPECT_EQ(days[0].positions->size(), 2 * block + 3);
    // By then 3 × block + 2 positions have been opened and one has lost its lots. A flat position
    // stays in the book but drops out of the snapshot.
    EXPECT_EQ(days[5].positions->size(), 3 * block + 1);
    EXPECT_NE(days[4].positions.get(), days[6].positions.get());
    EXPECT_EQ(days[6].positions.get(), days[7].positions.get());  // income and cash alone keep the map
}

}  // namespace
}  // namespace qv
