#include "portfolio/data/refold_planning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "core/database/quote_rows.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"

namespace qv {
namespace refold_planning_test {
namespace {

LocalDate day(std::string_view key) {
    return LocalDate::fromEpochDay(*parseDayKeyToEpochDay(key));
}

ProjectionMarker marker(const char* scope, const char* from) {
    return ProjectionMarker{scope, day(from), 1};
}

// "A1=2024-03-09,A2=2024-03-10" in plan order.
std::string startsText(const MarkerProjectionPlan& plan) {
    std::string out;
    for (const auto& [id, start] : plan.startDates) out += (out.empty() ? "" : ",") + id + "=" + start.dayKey();
    return out;
}

// A1 and A2 pass shares on 10 March (group S) and cash on 12 March (group C); A3 passes cash to A2 on
// 5 March (group K). X is held by A1 and A2, Y by A3.
std::vector<TransferLeg> ledgerLegs() {
    return {{"A1", "S", day("2024-03-10"), true},  {"A2", "S", day("2024-03-10"), true},
            {"A1", "C", day("2024-03-12"), false}, {"A2", "C", day("2024-03-12"), false},
            {"A3", "K", day("2024-03-05"), false}, {"A2", "K", day("2024-03-05"), false}};
}

ProjectionPlanInputs planInputs(std::vector<ProjectionMarker> markers, bool hasCache = true) {
    return {.accountIds = {"A1", "A2", "A3"},
            .hasCache = hasCache,
            .canRevalue = true,
            .holdersByAsset = {{"X", {"A1", "A2"}}, {"Y", {"A3"}}},
            .markers = std::move(markers),
            .cachedAsOfKey = "2024-03-20",
            .todayKey = "2024-03-20",
            .transferLegs = {}};
}

TEST(RefoldPlanningTest, PlansTheLeastWorkAndFindsTheLegsOnlyForARefold) {
    struct Case {
        const char* name;
        ProjectionPlanInputs in;
        ProjectionWork work;
        const char* reason;
        const char* starts;
    };
    auto onNewDay = [](ProjectionPlanInputs in) {
        in.todayKey = "2024-03-21";
        return in;
    };
    const Case cases[] = {
        {"nothing cached: a full rebuild", planInputs({marker("A1", "2024-03-15")}, false), ProjectionWork::full,
         "all-or-no-cache", ""},
        {"nothing pending: nothing to do", planInputs({}), ProjectionWork::none, "no-markers", ""},
        {"every account marked", planInputs({marker("@all", "2024-03-15")}), ProjectionWork::full, "all-or-no-cache",
         ""},
        {"quotes of a held asset: revalued", planInputs({marker("q:X", "2024-03-15")}), ProjectionWork::revalue,
         "quotes", ""},
        {"quotes nobody holds: facts only", planInputs({marker("q:Z", "2024-03-15")}), ProjectionWork::factsOnly,
         "unheld-quotes", ""},
        // An edit after the share transfer refolds only its account: the legs before its day stay.
        {"an edit after the transfers", planInputs({marker("A1", "2024-03-16")}), ProjectionWork::refoldAccounts,
         "facts", "A1=2024-03-15"},
        // From before the share transfer, the other account comes in from the leg's day; the cash legs
        // pair without refolding A2's books, and A3's group is not reached.
        {"an edit before the share transfer", planInputs({marker("A1", "2024-03-08")}), ProjectionWork::refoldAccounts,
         "facts", "A1=2024-03-07,A2=2024-03-10"},
        // A2 from before its cash leg with A3: cash alone takes nobody in.
        {"an edit before a cash transfer", planInputs({marker("A2", "2024-03-04")}), ProjectionWork::refoldAccounts,
         "facts", "A2=2024-03-03,A1=2024-03-10"},
        // A changed account row takes in the other account of every group it has, cash too.
        {"a changed account row", planInputs({marker("A3", "1970-01-01")}), ProjectionWork::refoldAccounts, "facts",
         "A3=1970-01-01,A2=2024-03-05,A1=2024-03-10"},
        // A new day refolds every account from the cached day, an earlier marker from its own.
        {"a new day", onNewDay(planInputs({marker("A3", "2024-03-06")})), ProjectionWork::refoldAccounts, "new-day",
         "A1=2024-03-20,A2=2024-03-20,A3=2024-03-05"},
        {"a new day without markers", onNewDay(planInputs({})), ProjectionWork::refoldAccounts, "new-day",
         "A1=2024-03-20,A2=2024-03-20,A3=2024-03-20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        const RefoldPlan planned = planRun(c.in, [&] {
            ++asked;
            return ledgerLegs();
        });
        EXPECT_EQ(planned.plan.work, c.work);
        EXPECT_EQ(planned.plan.reason, c.reason);
        EXPECT_EQ(startsText(planned.plan), c.starts);
        const bool refolds = c.work == ProjectionWork::refoldAccounts;
        EXPECT_EQ(asked, refolds ? 1 : 0);
        EXPECT_EQ(planned.legs != nullptr, refolds);
        if (refolds && planned.legs) {
            EXPECT_EQ(planned.legs->size(), ledgerLegs().size());
        }
    }
}

TEST(RefoldPlanningTest, APlanWithoutRevaluationRefoldsTheHoldersOrTakesTheLegsItHas) {
    const std::vector<std::string> accounts{"A1", "A2", "A3"};
    const HoldersByAsset holders{{"X", {"A1", "A2"}}, {"Y", {"A3"}}};
    int asked = 0;
    auto findLegs = [&] {
        ++asked;
        return ledgerLegs();
    };

    // Quotes that a revaluation would have taken refold their holders from the day before.
    RefoldPlan planned = planWithoutRevalue(accounts, holders, {marker("q:X", "2024-03-15")}, nullptr, findLegs);
    EXPECT_EQ(planned.plan.work, ProjectionWork::refoldAccounts);
    EXPECT_EQ(planned.plan.reason, "quotes-refold");
    EXPECT_EQ(startsText(planned.plan), "A1=2024-03-14,A2=2024-03-14");
    EXPECT_EQ(asked, 1);

    // The legs found before are taken as they are, not found again.
    auto known = std::make_shared<const std::vector<TransferLeg>>(ledgerLegs());
    planned = planWithoutRevalue(accounts, holders, {marker("q:X", "2024-03-09")}, known, findLegs);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(planned.legs, known);
    EXPECT_EQ(startsText(planned.plan), "A1=2024-03-08,A2=2024-03-08");

    // Nothing held: facts only, and no legs.
    planned = planWithoutRevalue(accounts, holders, {marker("q:Z", "2024-03-09")}, nullptr, findLegs);
    EXPECT_EQ(planned.plan.work, ProjectionWork::factsOnly);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(planned.legs, nullptr);
}

// "A1=2024-03-16,A2=2024-03-18" (startsText's form) as account and day pairs, in order.
std::vector<std::pair<std::string, LocalDate>> daysOf(std::string_view text) {
    std::vector<std::pair<std::string, LocalDate>> out;
    while (!text.empty()) {
        const std::string_view item = text.substr(0, text.find(','));
        const std::size_t equals = item.find('=');
        out.emplace_back(std::string(item.substr(0, equals)), day(item.substr(equals + 1)));
        text.remove_prefix(std::min(text.size(), item.size() + 1));
    }
    return out;
}

// A refold of the accounts from the days of `starts` ("A1=2024-03-16,A2=2024-03-18").
MarkerProjectionPlan refold(std::string_view starts) {
    MarkerProjectionPlan plan = MarkerProjectionPlan::of(ProjectionWork::refoldAccounts, "facts");
    for (const auto& [id, start] : daysOf(starts)) {
        plan.accounts.push_back(id);
        plan.startDates.put(id, start);
    }
    return plan;
}

TEST(RefoldPlanningTest, SeedRoundsGrowThePlanUntilTheReplayedDaysAreClosed) {
    struct Case {
        const char* name;
        const char* plan;       // the refold's accounts and days
        const char* keyframes;  // every account's keyframe days, in order
        const char* starts;     // the plan after the rounds
        const char* asked;      // every seed asked for, in order
        const char* dated;      // per account of the plan: whether a seed day was found
    };
    const Case cases[] = {
        {"seeds after the transfers", "A1=2024-03-16", "A1=2024-03-14", "A1=2024-03-16", "A1<2024-03-16", "1"},
        // A1's seed lies before the share transfer: A2 comes in from the leg's day, and its own seed is asked.
        {"a seed before the share transfer", "A1=2024-03-16", "A1=2024-03-08,A2=2024-03-09",
         "A1=2024-03-16,A2=2024-03-10", "A1<2024-03-16 A2<2024-03-10", "11"},
        // Without a seed an account replays from its beginning: its share leg takes A2 in, and A2's seed
        // before the cash leg with A3 takes no one in (cash alone).
        {"no seed", "A1=2024-03-16", "A2=2024-03-01", "A1=2024-03-16,A2=2024-03-10", "A1<2024-03-16 A2<2024-03-10",
         "01"},
        // A2 in the plan from a later day replays from its seed; the seed of A1 before the share leg pulls
        // A2 back to the leg's day, and A2's seed is asked again for it.
        {"an earlier day of an account in the plan", "A1=2024-03-16,A2=2024-03-18",
         "A1=2024-03-01,A2=2024-03-09,A2=2024-03-17", "A1=2024-03-16,A2=2024-03-10",
         "A1<2024-03-16 A2<2024-03-18 A2<2024-03-10", "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        const auto keyframes = daysOf(c.keyframes);
        const SeedRounds rounds =
            seedRounds(refold(c.plan), {"A1", "A2", "A3"}, ledgerLegs(), [&](const std::string& id, LocalDate before) {
                asked += (asked.empty() ? "" : " ") + id + "<" + before.dayKey();
                std::optional<LocalDate> last;  // the last keyframe before the day
                for (const auto& [account, on] : keyframes) {
                    if (account == id && on < before) last = on;
                }
                return last;
            });
        EXPECT_EQ(startsText(rounds.plan), c.starts);
        EXPECT_EQ(asked, c.asked);
        std::string dated;
        for (const bool d : rounds.dated) dated += d ? "1" : "0";
        EXPECT_EQ(dated, c.dated);
        ASSERT_EQ(rounds.asked.size(), rounds.plan.accounts.size());
        for (std::size_t i = 0; i < rounds.asked.size(); ++i) {
            EXPECT_EQ(rounds.asked[i].first, rounds.plan.accounts[i]);
            EXPECT_EQ(rounds.asked[i].second, *rounds.plan.startDates.find(rounds.asked[i].first));
        }
    }
}

TEST(RefoldPlanningTest, TheReplayedPlanAndItsClosure) {
    const MarkerProjectionPlan plan = refold("A1=2024-03-16,A2=2024-03-18");
    const MarkerProjectionPlan replayed = replayedPlan(plan, [](const std::string& id) {
        return id == "A1" ? std::optional<LocalDate>(day("2024-03-09")) : std::nullopt;
    });
    EXPECT_EQ(startsText(replayed), "A1=2024-03-10,A2=1970-01-01");
    EXPECT_EQ(startsText(plan), "A1=2024-03-16,A2=2024-03-18");  // left as it was

    // What the closure adds: a new account, an account's day earlier than its replayed one; not a
    // later day nor the same.
    MarkerProjectionPlan grown = plan;
    const MarkerProjectionPlan closed = refold("A1=2024-03-10,A2=2024-03-12,A3=2024-03-05");
    const MarkerProjectionPlan replayedSome = refold("A1=2024-03-10,A2=2024-03-13");
    EXPECT_TRUE(takeClosure(grown, replayedSome, closed));
    EXPECT_EQ(startsText(grown), "A1=2024-03-16,A2=2024-03-12,A3=2024-03-05");
    EXPECT_FALSE(takeClosure(grown, closed, closed));
    EXPECT_EQ(startsText(grown), "A1=2024-03-16,A2=2024-03-12,A3=2024-03-05");
}

TEST(RefoldPlanningTest, AReplayFromSeedsReadsFromItsEarliestDayLessThreeDays) {
    InsertionOrderedMap<LocalDate> starts;
    starts.put("A1", day("2024-03-10"));
    starts.put("A2", day("2024-03-06"));
    const std::int64_t dayMicros = 86'400'000'000LL;
    EXPECT_EQ(replayedFrom({"A1", "A2"}, starts), (day("2024-03-06").epochDay() - 3) * dayMicros);
    EXPECT_EQ(replayedFrom({"A1"}, starts), (day("2024-03-10").epochDay() - 3) * dayMicros);
    EXPECT_EQ(replayedFrom({"A1", "A3"}, starts), std::nullopt);  // A3 replays from its beginning
    EXPECT_EQ(replayedFrom({}, starts), std::nullopt);
}

// An activity on a day of March 2024.
ActivityRecord activity(const char* id, const char* account, const char* type, int on, const char* group = nullptr) {
    ActivityRecord a{.id = id,
                     .accountId = account,
                     .type = type,
                     .status = "posted",
                     .activityDate = DateTime::utc(2024, 3, on),
                     .amount = Decimal("10")};
    if (group) a.sourceGroupId = group;
    return a;
}

TEST(RefoldPlanningTest, AReplayFromSeedsLeavesOutWhatOnlyBuiltTheSeededBooks) {
    // A1 and A3 are refolded; A2 only gives the other legs of their groups.
    std::vector<ActivityRecord> all = {
        activity("d1", "A1", "deposit", 1),            // older than A1's latest earlier event
        activity("d2", "A1", "deposit", 3),            // A1's latest earlier event
        activity("f1", "A1", "fee", 12),               // replayed
        activity("g1", "A1", "transfer_out", 2, "G"),  // its group reaches the replayed days
        activity("g2", "A2", "transfer_in", 11, "G"),
        activity("h1", "A1", "transfer_out", 2, "H"),  // its group does not
        activity("h2", "A2", "transfer_in", 2, "H"),
        activity("s1", "A3", "split", 1),    // not taken alone
        activity("x1", "A3", "deposit", 2),  // A3's latest earlier event
        activity("y1", "A3", "mystery", 1),  // a type the kernel does not know
    };
    all[7].assetId = "X";
    all[7].amount.reset();
    all[7].splitRatio = Decimal("2");
    std::vector<std::size_t> picked;
    std::vector<char> inRun(all.size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        picked.push_back(i);
        inRun[i] = all[i].accountId != "A2";
    }
    const std::int64_t from = DateTime::utc(2024, 3, 10).microsecondsSinceEpoch();
    std::string kept;
    for (const std::size_t i : replayedActivities(all, picked, inRun, from)) kept += all[i].id + " ";
    EXPECT_EQ(kept, "d2 f1 g1 g2 s1 x1 y1 ");

    // From before everything, all is read.
    kept.clear();
    for (const std::size_t i : replayedActivities(all, picked, inRun, 0)) kept += all[i].id + " ";
    EXPECT_EQ(kept, "d1 d2 f1 g1 g2 h1 h2 s1 x1 y1 ");
}

TEST(RefoldPlanningTest, AReplayOfALargeLedgerKeepsWhatAWalkInOrderKeeps) {
    // Tens of thousands of fillers (old fees of A9, which is not refolded) put the telling activities
    // far apart in the list, where a walk in pieces could take them out of order.
    std::vector<ActivityRecord> all(30'000, activity("filler", "A9", "fee", 1));
    auto place = [&](std::size_t at, ActivityRecord a) { all[at] = std::move(a); };
    place(10, activity("a1-first", "A1", "deposit", 5));       // ties with a1-last, which comes later
    place(29'990, activity("a1-last", "A1", "deposit", 5));    // A1's latest earlier event
    place(20, activity("a2-latest", "A2", "deposit", 6));      // A2's latest earlier event, early in the list
    place(25'000, activity("a2-older", "A2", "deposit", 2));
    place(30, activity("g-early", "A1", "transfer_out", 2, "G"));  // its group reaches the replayed days
    place(28'000, activity("g-late", "A2", "transfer_in", 12, "G"));
    place(40, activity("h-early", "A2", "transfer_out", 2, "H"));  // its group does not
    place(27'000, activity("h-other", "A1", "transfer_in", 3, "H"));
    place(29'999, activity("b-late", "A2", "buy", 11));
    all[29'999].assetId = "Z";
    std::vector<std::size_t> picked(all.size());
    std::vector<char> inRun(all.size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        picked[i] = i;
        inRun[i] = all[i].accountId != "A9";
    }
    const std::int64_t from = DateTime::utc(2024, 3, 10).microsecondsSinceEpoch();
    std::string kept;
    for (const std::size_t i : replayedActivities(all, picked, inRun, from)) kept += all[i].id + " ";
    EXPECT_EQ(kept, "a2-latest g-early g-late a1-last b-late ");

    // The assets named anywhere in the list are valued, however far down.
    EXPECT_EQ(assetsValuing(all, picked, {}), (std::unordered_set<std::string_view>{"Z"}));
}

TEST(RefoldPlanningTest, AReplayFromADayReadsTheRowsFromTheFirstValidOneBeforeItOnWhereverTheyLie) {
    // A long list of another asset's rows puts the telling ones of X and Y far apart.
    auto quoteRow = [](const char* asset, int month, int on, const char* close) {
        QuoteRecord r;
        r.id = std::string(asset) + "-" + std::to_string(month) + "-" + std::to_string(on);
        r.assetId = asset;
        r.day = DateTime::utc(2024, month, on);
        r.close = Decimal(close);
        r.currency = "USD";
        return r;
    };
    std::vector<QuoteRecord> records(140'000, quoteRow("F", 3, 1, "1"));
    const std::pair<std::size_t, QuoteRecord> telling[] = {
        {5, quoteRow("X", 3, 20, "11")},       // after the cut
        {10, quoteRow("X", 3, 1, "0")},        // before the cut, ahead of X's first valid row there
        {70'000, quoteRow("X", 3, 5, "10")},   // X's first valid row before the cut
        {70'001, quoteRow("X", 3, 3, "9")},    // two days before it
        {80'000, quoteRow("X", 3, 2, "9")},    // older still: not read
        {139'000, quoteRow("X", 2, 1, "0")},   // not read either
        {139'100, quoteRow("X", 3, 4, "8")},   // valid, but not X's first before the cut: read as the others
        {139'500, quoteRow("Y", 2, 1, "5")},   // Y's first valid row before the cut
        {139'600, quoteRow("Y", 1, 1, "5")},   // not read
        {139'700, quoteRow("Z", 3, 20, "5")},  // an asset not valued
    };
    for (const auto& [at, record] : telling) records[at] = record;
    const QuoteRows rows(std::move(records));
    const std::unordered_set<std::string_view> valued = {"X", "Y"};
    struct Case {
        std::optional<std::int64_t> from;
        std::vector<std::size_t> read;
    };
    const Case cases[] = {
        {DateTime::utc(2024, 3, 10).microsecondsSinceEpoch(), {5, 10, 70'000, 70'001, 139'100, 139'500}},
        {std::nullopt, {5, 10, 70'000, 70'001, 80'000, 139'000, 139'100, 139'500, 139'600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from ? "from a day" : "from the beginning");
        EXPECT_EQ(*rowsRead(rows, valued, c.from), c.read);
    }
}

TEST(RefoldPlanningTest, ARefoldValuesTheAssetsItsActivitiesNameAndTheRates) {
    std::vector<ActivityRecord> all = {activity("b1", "A1", "buy", 1), activity("b2", "A2", "buy", 1),
                                       activity("d1", "A1", "deposit", 1)};
    all[0].assetId = "X";
    all[1].assetId = "Y";
    std::vector<AssetRecord> assets(3);
    assets[0].id = "X";
    assets[1].id = "Y";
    assets[2].id = "EURUSD";
    assets[2].instrumentType = "fx";
    const auto used = assetsValuing(all, {0, 2}, assets);
    EXPECT_EQ(used, (std::unordered_set<std::string_view>{"X", "EURUSD"}));
}

TEST(RefoldPlanningTest, OnlyAPlanOfQuoteMarkersAsksWhetherTheCacheRevalues) {
    EXPECT_TRUE(revalueMatters(true, {marker("q:X", "2024-03-01"), marker("q:Y", "2024-03-02")}));
    EXPECT_FALSE(revalueMatters(true, {marker("q:X", "2024-03-01"), marker("A1", "2024-03-02")}));
    EXPECT_FALSE(revalueMatters(true, {}));
    EXPECT_FALSE(revalueMatters(false, {marker("q:X", "2024-03-01")}));
}

}  // namespace
}  // namespace refold_planning_test
}  // namespace qv
