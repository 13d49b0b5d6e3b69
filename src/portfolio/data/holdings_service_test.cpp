/*
 * Checks how holdings snapshots are merged into a kernel run and how they are loaded from a
 * database. The fixture supplies accounts, assets, quotes and activities for February 2024, and
 * the augment tests pass a real kernel run through HoldingsService::augment with hand-made points.
 * Expected values follow from those quotes and splits, so changing the fixture shifts the numbers
 * in the tests. The load test uses a temporary database of its own instead.
 */
#include "portfolio/data/holdings_service.h"

#include <gtest/gtest.h>

#include "core/database/app_database.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/text/number_text.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_request_builder.h"
#include "support/database_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Given in UTC because this constant is created before the fixture sets its time zone.
const DateTime kCreated = DateTime::utc(2024, 1, 1);

AccountRecord account(const char* id, const char* mode, bool archived = false) {
    AccountRecord a;
    a.id = id;
    a.name = id;
    a.type = "securities";
    a.currency = "USD";
    a.trackingMode = mode;
    a.isArchived = archived;
    a.createdAt = kCreated;
    a.updatedAt = kCreated;
    return a;
}

AssetRecord asset(const char* id, const char* symbol, const char* currency, const char* type = "equity") {
    AssetRecord a;
    a.id = id;
    a.symbol = symbol;
    a.name = id;
    a.quoteCurrency = currency;
    a.instrumentType = type;
    a.contractMultiplier = Decimal(1);
    a.createdAt = kCreated;
    a.updatedAt = kCreated;
    return a;
}

// Ids stay unset, since a HoldingsPoint already groups its rows. Leaving out the cost gives a
// position whose cost is unknown.
SnapshotPositionRecord position(const char* assetId, const char* quantity, const char* currency = "USD",
                                std::optional<const char*> cost = std::nullopt) {
    SnapshotPositionRecord p;
    p.assetId = assetId;
    p.quantity = Decimal(quantity);
    p.currency = currency;
    if (cost) p.costBasis = Decimal(*cost);
    return p;
}

// The amount keeps its sign, so a test can state a liability as a negative number.
SnapshotBalanceRecord balance(const char* kind, const char* currency, const char* amount) {
    SnapshotBalanceRecord b;
    b.kind = kind;
    b.currency = currency;
    b.amount = Decimal(amount);
    return b;
}

// The date is local midnight, so it depends on the zone the fixture has set.
HoldingsPoint point(int feb, std::vector<SnapshotPositionRecord> positions,
                    std::vector<SnapshotBalanceRecord> balances = {}) {
    return HoldingsPoint{DateTime::local(2024, 2, feb), std::move(positions), std::move(balances)};
}

LocalDate feb(int d) {
    return LocalDate::fromYmd(2024, 2, d);
}

// Members are initialised in the order they are declared, so the zone must stay ahead of now and
// the other local dates. Each test gets fresh vectors and may add to them.
class HoldingsServiceTest : public ::testing::Test {
protected:
    testing::ScopedTimeZone zone{"Europe/Berlin"};
    // Today is 20 February, so a snapshot on the 25th lies in the future.
    const DateTime now = DateTime::local(2024, 2, 20, 12);
    // T carries all activities. H to H4 each play one holdings case, with H2's mode written in
    // mixed case and with a trailing space. OLD, TX and LATE are there to be passed over.
    std::vector<AccountRecord> accounts = {account("T", "transactions"),  account("H", "holdings"),
                                           account("H2", "Holdings "),    account("H3", "holdings"),
                                           account("H4", "holdings"),     account("OLD", "holdings", true),
                                           account("TX", "transactions"), account("LATE", "holdings")};
    // N gets no quotes, which makes its value unknown. The fx-eur asset supplies the rate that
    // turns EUR into USD.
    std::vector<AssetRecord> assets = {asset("X", "XXX", "USD"), asset("Z", "ZZZ", "USD"), asset("N", "NNN", "USD"),
                                       asset("CASH", "$cash-eur", "EUR"), asset("fx-eur", "EUR/USD", "USD", "fx")};
    std::vector<QuoteRecord> quotes;
    std::vector<ActivityRecord> activities;

    void SetUp() override {
        for (int d = 1; d <= 20; ++d) {
            // X rises from 100 to 120 on the 13th, between H2's snapshots of the 10th and 14th, so
            // a price move and a deposit can be told apart.
            addQuote("X", d, d <= 12 ? "100" : "120");
            addQuote("Z", d, "50");
            addQuote("fx-eur", d, "1.1");
        }
        addActivity("dep", "deposit", 1, "10000");
        addActivity("bx", "buy", 2, "1000", "X", "10", "100");
        addActivity("bz", "buy", 2, "500", "Z", "10", "50");
        // The split belongs to account T, yet it has to change the quantities of holdings accounts
        // too.
        addActivity("sx", "split", 15, "0", "X")->splitRatio = Decimal("2");
        // Lies before H's snapshot of the 10th, so that snapshot's quantity of 5 must not become
        // 15.
        addActivity("sz", "split", 5, "0", "Z")->splitRatio = Decimal("3");
    }
    void addQuote(const char* assetId, int d, const char* close) {
        QuoteRecord q;
        q.id = std::string(assetId) + intText(d);
        q.assetId = assetId;
        q.day = DateTime::local(2024, 2, d);
        q.close = Decimal(close);
        q.currency = "USD";
        q.source = "manual";
        q.createdAt = kCreated;
        quotes.push_back(q);
    }
    // Always books to account T. An empty asset id and null quantity or price leave those fields
    // unset.
    ActivityRecord* addActivity(const char* id, const char* type, int d, const char* amount, const char* assetId = "",
                                const char* quantity = nullptr, const char* price = nullptr) {
        ActivityRecord a;
        a.id = id;
        a.accountId = "T";
        a.type = type;
        a.status = "posted";
        a.activityDate = DateTime::local(2024, 2, d);
        a.amount = Decimal(amount);
        if (*assetId) a.assetId = std::string(assetId);
        if (quantity) a.quantity = Decimal(quantity);
        if (price) a.unitPrice = Decimal(price);
        a.currency = "USD";
        a.createdAt = DateTime::utc(2024, 2, d, 10);
        a.updatedAt = a.createdAt;
        activities.push_back(a);
        // Points into the vector, so it is valid only until the next activity is added.
        return &activities.back();
    }
    std::shared_ptr<const KernelResult> kernelRun() {
        return std::make_shared<const KernelResult>(PortfolioKernel::compute(
            buildKernelRequest(accounts, activities, now, assets, "USD", quotes, "Europe/Berlin"), nullptr, nullptr));
    }
    // Passes the same accounts, assets, quotes and day that kernelRun uses, so both sides describe
    // the same world.
    std::shared_ptr<const KernelResult> augment(const HoldingsData& data, std::shared_ptr<const KernelResult> r) {
        return HoldingsService::augment(accounts, now, assets, "USD", data, quotes, std::move(r), "Europe/Berlin");
    }
};

// Equality here means the same pointer, not just equal contents.
TEST_F(HoldingsServiceTest, NothingToAddGivesTheSameResult) {
    const auto result = kernelRun();
    EXPECT_EQ(augment(*HoldingsData::empty(), result), result);
    HoldingsData untouched;
    untouched.byAccount.put("OLD", {point(10, {position("X", "1")})});   // archived
    untouched.byAccount.put("TX", {point(10, {position("X", "1")})});    // transactions mode
    untouched.byAccount.put("LATE", {point(25, {position("X", "1")})});  // after today
    // An entry with an empty list counts as no snapshots.
    untouched.byAccount.put("H", {});
    // LATE passes the account filter but produces no days, so this case gets as far as the check
    // for an empty series.
    EXPECT_EQ(augment(untouched, result), result);
}

TEST_F(HoldingsServiceTest, DailySnapshotsCarryHoldingsThroughSplitsAndFlowsComeFromUnexplainedValue) {
    HoldingsData data;
    // One snapshot: X splits 2:1 on the 15th; Z's split lies before it.
    data.byAccount.put("H", {point(10, {position("X", "10", "usd", "900"), position("Z", "5")})});
    // Cash put in between two snapshots while X's price moves; then an asset without quotes.
    data.byAccount.put("H2", {point(14, {position("X", "10")}, {balance("Cash", "USD", "2000")}),
                              point(10, {position("X", "10")}, {balance("Cash", "USD", "1000")}),
                              point(16, {position("N", "1")}, {balance("Cash", "USD", "2000")})});
    // A liability stated as a negative amount.
    data.byAccount.put("H3", {point(18, {}, {balance("Cash", "USD", "800"), balance("Liability", "USD", "-500")})});
    // Cash placeholders are worth one unit of their currency.
    data.byAccount.put("H4", {point(18, {}), point(19, {position("CASH", "50", "EUR")})});
    // Archived, so its snapshot must have no effect even while other accounts are augmented.
    data.byAccount.put("OLD", {point(10, {position("X", "1")})});
    const auto incoming = kernelRun();
    const auto result = augment(data, incoming);
    ASSERT_NE(result, incoming);

    // H: the 10th through today, quantities split-adjusted per asset.
    const auto& h = *result->accountSnapshots().find("H");
    // Both ends count: the 10th to the 20th is 11 days, and index i stands for day 10 + i.
    ASSERT_EQ(h.size(), 11u);
    EXPECT_EQ(h.front().date, feb(10));
    EXPECT_EQ(h.back().date, feb(20));
    EXPECT_EQ(h[4].positions->find("X")->quantity, Decimal("10"));  // the 14th
    EXPECT_EQ(h[5].positions->find("X")->quantity, Decimal("20"));  // the 15th
    // Z's threefold split on the 5th came before the snapshot, so the quantity stays as stated.
    EXPECT_EQ(h[10].positions->find("Z")->quantity, Decimal("5"));
    EXPECT_EQ(h[10].positions->find("X")->currency, "usd");
    // The cost is a total for the position, so the doubled quantity leaves it at 900.
    EXPECT_EQ(h[10].positions->find("X")->costBasis, Decimal("900"));
    EXPECT_FALSE(h[10].positions->find("Z")->bookCostKnown);
    const auto& hSeries = result->accountSeries().find("H")->points;
    ASSERT_EQ(hSeries.size(), 11u);
    // A single snapshot gives nothing to compare with. Neither the price rise on the 13th nor the
    // split on the 15th may appear as money put in.
    for (const DailyValuation& v : hSeries) EXPECT_NE(v.flow.source, FlowSource::netContributionFallback);
    const AccountState& hState = *result->accountStates().find("H");
    ASSERT_NE(hState.findPosition("X"), nullptr);
    EXPECT_EQ(hState.findPosition("X")->lots.at(0).id, "holding:X");
    // The state comes from the last daily snapshot, which already holds the 20 units left by the
    // split.
    EXPECT_EQ(hState.findPosition("X")->quantity(), Decimal("20"));

    // H2: the inflow of 1000 on the 14th (the price move is no flow), unknown on the 16th.
    const auto& h2 = *result->accountSnapshots().find("H2");
    ASSERT_EQ(h2.size(), 11u);
    // The holding gains 200 on this day, 10 units at 20 more each, and none of it is a
    // contribution.
    EXPECT_EQ(h2[3].netContribution, Decimal());        // the 13th
    // At the 14th's price the earlier snapshot is worth 10 × 120 + 1000 = 2200 and the new one 10
    // × 120 + 2000 = 3200. The difference of 1000 is what prices do not explain.
    EXPECT_EQ(h2[4].netContribution, Decimal("1000"));  // the 14th
    // The unknown flow of the 16th adds nothing, so the running total stays at 1000 through today.
    EXPECT_EQ(h2[10].netContributionBase, Decimal("1000"));
    EXPECT_EQ(*h2[4].cash->find("USD"), Decimal("2000"));
    const auto& h2Series = result->accountSeries().find("H2")->points;
    ASSERT_EQ(h2Series.size(), 11u);
    EXPECT_EQ(h2Series[4].flow, (DailyFlow{Decimal("1000"), Decimal(), FlowSource::netContributionFallback}));
    // N has no quote, so the new snapshot cannot be valued and neither amount of the flow can be
    // given.
    EXPECT_EQ(h2Series[6].flow, (DailyFlow{std::nullopt, std::nullopt, FlowSource::unknown}));
    EXPECT_NE(h2Series[3].flow.source, FlowSource::netContributionFallback);

    // H3: a liability of 500 lowers the cash bucket.
    const auto& h3 = *result->accountSnapshots().find("H3");
    // Stated as -500, but the daily snapshot holds liabilities as positive amounts.
    EXPECT_EQ(*h3.back().liabilities->find("USD"), Decimal("500"));
    // 800 of cash less the liability of 500.
    EXPECT_EQ(result->accountStates().find("H3")->findCash("USD")->amount, Decimal("300"));

    // H4: 50 EUR of cash placeholder at 1.1 is an inflow of 55.
    const auto& h4Series = result->accountSeries().find("H4")->points;
    // The empty snapshot of the 18th still starts the series, which runs over the 18th, 19th and
    // 20th.
    ASSERT_EQ(h4Series.size(), 3u);
    // Index 1 is the 19th: the account goes from nothing to 50 × 1 × 1.1 = 55 USD.
    EXPECT_EQ(h4Series[1].flow, (DailyFlow{Decimal("55"), Decimal(), FlowSource::netContributionFallback}));

    // The rest of the result.
    EXPECT_EQ(result->accountSeries().find("OLD"),
              incoming->accountSeries().find("OLD") ? result->accountSeries().find("OLD") : nullptr);
    // Merging must not disturb the order of the accounts already in the run.
    EXPECT_EQ(result->accountSeries().keys().front(), incoming->accountSeries().keys().front());
    EXPECT_EQ(result->diagnostics(), incoming->facts().diagnostics);
    EXPECT_EQ(result->disposals().size(), incoming->disposals().size());
    // The holdings days fall within the span the run already covers, so the total changes in value
    // but gains no days.
    EXPECT_EQ(result->scopeSeries().points.size(), incoming->scopeSeries().points.size());
    EXPECT_NE(result->scopeSeries().points.back().totalValueBase, incoming->scopeSeries().points.back().totalValueBase);
}

TEST_F(HoldingsServiceTest, EveryCalendarDayOnceAcrossTheClockChange) {
    // Berlin leaves summer time on 27 October: that day has 25 hours.
    const DateTime later = DateTime::local(2024, 11, 2, 12);
    for (int d = 20; d <= 31; ++d) {
        // addQuote only makes February days, so the next line moves the new quote to October.
        addQuote("X", 1, "100");
        quotes.back().day = DateTime::local(2024, 10, d);
    }
    HoldingsData data;
    data.byAccount.put("H", {HoldingsPoint{DateTime::local(2024, 10, 20), {position("X", "1")}, {}}});
    // Built by hand because kernelRun is tied to the fixture's day in February.
    const auto incoming = std::make_shared<const KernelResult>(PortfolioKernel::compute(
        buildKernelRequest(accounts, activities, later, assets, "USD", quotes, "Europe/Berlin"), nullptr, nullptr));
    const auto result =
        HoldingsService::augment(accounts, later, assets, "USD", data, quotes, incoming, "Europe/Berlin");
    const auto& list = *result->accountSnapshots().find("H");
    // Twelve days of October and two of November. The last two have no quote of their own but must
    // still appear.
    ASSERT_EQ(list.size(), 14u);  // 20 October to 2 November
    // Stepping by 24 hours from midnight on the 27th would end at 23:00 the same day and list it
    // twice. Comparing each entry with its calendar day catches a repeat or a gap.
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].date, LocalDate::fromYmd(2024, 10, 20).addDays(static_cast<int>(i)));
}

TEST_F(HoldingsServiceTest, LoadGroupsTheSnapshotsThatAreNotDeletedByAccount) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("holdings.sqlite"));
    HoldingsService service(*database);
    // With no snapshots stored, load returns the shared empty instance, so the pointers are equal.
    EXPECT_EQ(db::testing::await(service.load()), HoldingsData::empty());
    database
        ->run([&](db::Executor& ex) {
            for (const char* id : {"H", "H2"})
                ex.insert(AccountRecordsCompanion::insert(id, id, "securities", "USD", kCreated, kCreated));
            ex.insert(AssetRecordsCompanion::insert("X", "X", "X", "USD", kCreated, kCreated));
            auto snap = [&](const char* id, const char* accountId, int d, bool deleted = false) {
                auto c = HoldingsSnapshotRecordsCompanion::insert(id, accountId, DateTime::local(2024, 2, d), kCreated);
                if (deleted) c.deletedAt = kCreated;
                ex.insert(c);
            };
            // Inserted before the earlier s1, so the order checked below has to come from the
            // query.
            snap("s2", "H", 12);
            snap("s1", "H", 10);
            snap("s3", "H2", 11);
            // Dated between s1 and s2 and given a position of its own, so it would show up as a
            // third point if deleted snapshots were read.
            snap("gone", "H", 11, true);
            ex.insert(SnapshotPositionRecordsCompanion::insert("p1", "s1", "X", Decimal("3"), "USD"));
            // The same asset twice in one snapshot: load keeps both rows and does not add them up.
            ex.insert(SnapshotPositionRecordsCompanion::insert("p2", "s1", "X", Decimal("4"), "USD"));
            ex.insert(SnapshotBalanceRecordsCompanion::insert("b1", "s2", "cash", "USD", Decimal("10")));
            ex.insert(SnapshotPositionRecordsCompanion::insert("p3", "gone", "X", Decimal("1"), "USD"));
        })
        .waitForFinished();
    // A second call reads the tables again, so it sees the rows written after the first.
    const auto data = db::testing::await(service.load());
    // Accounts appear in the order of their earliest snapshot: H on the 10th, H2 on the 11th.
    ASSERT_EQ(data->byAccount.keys(), (std::vector<std::string>{"H", "H2"}));
    const auto& h = *data->byAccount.find("H");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].date, DateTime::local(2024, 2, 10));
    ASSERT_EQ(h[0].positions.size(), 2u);
    EXPECT_EQ(h[0].positions[1].id, "p2");
    // The only balance belongs to s2, so the point of the 10th has none.
    EXPECT_TRUE(h[0].balances.empty());
    ASSERT_EQ(h[1].balances.size(), 1u);
    // s3 has no rows at all and still yields a point with empty lists.
    EXPECT_TRUE(data->byAccount.find("H2")->front().positions.empty());
}

}  // namespace
}  // namespace qv
