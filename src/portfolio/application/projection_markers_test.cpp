/*
 * Pins the planner's decisions down to reason texts, account order and start days. Small builders
 * make markers, legs and a standard set of inputs; the case table runs them through planProjection
 * as a whole, with variations layered on by wrapping one builder in another. Two further tests go
 * beneath that: one calls the marker step and the day change separately, the other checks the
 * marker and work texts along with the asset id and all-marker rules the planner relies on.
 */
#include "portfolio/application/projection_markers.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The parse result is dereferenced unchecked, so the key must be a valid day such as "2024-03-09".
LocalDate d(const char* key) {
    return LocalDate::fromEpochDay(*parseDayKeyToEpochDay(key));
}

// The version is carried along only to fill the marker; the planner decides by scope and day.
ProjectionMarker m(const char* scope, const char* day, std::int64_t version = 1) {
    return ProjectionMarker{scope, d(day), version};
}

// Leaves movesHoldings at its default of true, so the group takes in its other accounts without a
// changed account row.
TransferLeg leg(const char* account, const char* group, const char* day) {
    return TransferLeg{account, group, d(day)};
}

// A leg that moves only cash.
TransferLeg cashLeg(const char* account, const char* group, const char* day) {
    return TransferLeg{account, group, d(day), false};
}

// "A1=2024-03-09,A2=2024-03-10" in plan order.
std::string startsText(const MarkerProjectionPlan& plan) {
    std::string out;
    for (const auto& [id, day] : plan.startDates) out += (out.empty() ? "" : ",") + id + "=" + day.dayKey();
    return out;
}

// An empty list gives an empty text, which is what the defaults of PlanCase expect.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
}

// One row of the table. The defaults are expectations too: a row that leaves out accounts, starts,
// assets or from demands that the plan has none, so a revaluation that suddenly carried start days
// would fail.
struct PlanCase {
    const char* name;
    ProjectionPlanInputs in;
    ProjectionWork work;
    const char* reason;
    const char* accounts = "";
    const char* starts = "";
    const char* assets = "";
    const char* from = "";
};

// The baseline for the cases: four accounts, a cache, and equal cached and current days, so that
// no change of day interferes unless newDay adds one.
ProjectionPlanInputs inputs(std::vector<ProjectionMarker> markers, bool canRevalue = true, bool hasCache = true) {
    ProjectionPlanInputs in;
    in.accountIds = {"A1", "A2", "A3", "A4"};
    in.hasCache = hasCache;
    // X lists A2 before A1, against the account order, so a plan's order shows whether it came
    // from the holders or from the accounts. W leads to an id outside accountIds, which must count
    // as unheld on the refold path.
    in.canRevalue = canRevalue;
    // X is held by A2 then A1, Y by A3; Z by nobody; W by an account that is gone.
    in.holdersByAsset = {{"X", {"A2", "A1"}}, {"Y", {"A3"}}, {"Z", {}}, {"W", {"gone"}}};
    in.markers = std::move(markers);
    in.cachedAsOfKey = "2024-03-20";
    in.todayKey = "2024-03-20";
    return in;
}

// Moves today two days past the cache by default. An empty cached text is still a present key, so
// it tests the unreadable key and not the missing one.
ProjectionPlanInputs newDay(ProjectionPlanInputs in, const char* cached = "2024-03-20",
                            const char* today = "2024-03-22") {
    in.cachedAsOfKey = cached;
    in.todayKey = today;
    return in;
}

// Takes finished inputs and returns them, so it nests with newDay in one expression.
ProjectionPlanInputs withLegs(ProjectionPlanInputs in, std::vector<TransferLeg> legs) {
    in.transferLegs = std::move(legs);
    return in;
}

// Runs each case through all three planning steps. In the first transfer case A1 starts on
// 2024-03-09; its leg of 2024-03-15 brings in A2 from A2's own leg on 2024-03-14, and A2's leg of
// 2024-03-16 brings in A3. A4 stays out: its group with A1 lies on 2024-03-01, before A1's start,
// and the legs without a group join nobody. The leg of the unknown account is ignored.
TEST(ProjectionPlannerTest, CaseTable) {
    using W = ProjectionWork;
    // The row with several markers shows how starts combine. A1 goes from 2024-03-09 to 2024-03-05
    // through the fx marker, which also adds A2, A3 and A4, then to 2024-03-03 through its second
    // marker. The quote of X is applied last, although it stands third, and takes A1 and A2 to
    // 2024-03-02; A3 and A4 stay at 2024-03-05.
    const std::vector<PlanCase> cases = {
        {"no markers with a cache", inputs({}), W::none, "no-markers"},
        {"no markers without a cache", inputs({}, true, false), W::full, "no-cache"},
        {"markers without a cache", inputs({m("A1", "2024-03-10")}, true, false), W::full, "all-or-no-cache"},
        {"one @all among others", inputs({m("A1", "2024-03-10"), m("@all", "1970-01-01"), m("q:X", "2024-03-01")}),
         W::full, "all-or-no-cache"},
        // Quote path.
        {"held quotes revalue from the earliest day",
         inputs({m("q:Z", "2024-03-05"), m("q:X", "2024-03-12"), m("q:Y", "2024-03-08"), m("q:X", "2024-03-15")}),
         W::revalue, "quotes", "", "", "Z,X,Y", "2024-03-05"},
        {"unheld quotes refresh facts", inputs({m("q:Z", "2024-03-05"), m("q:V", "2024-03-04")}), W::factsOnly,
         "unheld-quotes", "", "", "Z,V", "2024-03-04"},
        {"a quote marker without an asset", inputs({m("q:", "2024-03-05")}), W::none, "quote-without-assets"},
        {"quotes without cached snapshots refold the holders a day early",
         inputs({m("q:X", "2024-03-12"), m("q:Y", "2024-03-08"), m("q:X", "2024-03-10")}, false), W::refoldAccounts,
         "quotes-refold", "A2,A1,A3", "A2=2024-03-09,A1=2024-03-09,A3=2024-03-07"},
        // Account path.
        {"an account marker refolds from the day before", inputs({m("A3", "2024-03-10")}), W::refoldAccounts, "facts",
         "A3", "A3=2024-03-09"},
        {"a marker from the beginning stays at the beginning", inputs({m("A1", "1970-01-01")}), W::refoldAccounts,
         "facts", "A1", "A1=1970-01-01"},
        {"several markers: the earliest day, the first met on a tie",
         inputs({m("A1", "2024-03-10"), m("fx:EUR", "2024-03-06"), m("q:X", "2024-03-03"), m("A1", "2024-03-04")}),
         W::refoldAccounts, "facts", "A1,A2,A3,A4", "A1=2024-03-02,A2=2024-03-02,A3=2024-03-05,A4=2024-03-05"},
        {"an fx marker refolds every account", inputs({m("fx:EUR", "2024-03-06")}), W::refoldAccounts, "facts",
         "A1,A2,A3,A4", "A1=2024-03-05,A2=2024-03-05,A3=2024-03-05,A4=2024-03-05"},
        {"an asset marker refolds its holders from the beginning", inputs({m("a:X", "2024-03-06")}), W::refoldAccounts,
         "facts", "A2,A1", "A2=1970-01-01,A1=1970-01-01"},
        {"an asset marker nobody holds", inputs({m("a:Z", "2024-03-06"), m("a:W", "2024-03-06")}), W::factsOnly,
         "unheld-assets"},
        {"a quote beside an account marker of no holder", inputs({m("@other", "2024-03-06"), m("q:Z", "2024-03-06")}),
         W::factsOnly, "unheld-assets"},
        {"only unknown @ scopes", inputs({m("@other", "2024-03-06")}), W::none, "markers-without-accounts"},
        {"a deleted account after marked ones", inputs({m("A1", "2024-03-10"), m("gone", "2024-03-11")}), W::full,
         "unknown-account-marker"},
        // A change of day.
        {"a new day with pending quotes keeps the holders' earlier days",
         newDay(inputs({m("q:X", "2024-03-12"), m("q:Y", "2024-03-21")})), W::refoldAccounts, "new-day", "A1,A2,A3,A4",
         "A1=2024-03-11,A2=2024-03-11,A3=2024-03-20,A4=2024-03-20"},
        {"a new day with an account marker", newDay(inputs({m("A4", "2024-02-01")})), W::refoldAccounts, "new-day",
         "A1,A2,A3,A4", "A1=2024-03-20,A2=2024-03-20,A3=2024-03-20,A4=2024-01-31"},
        {"a new day without markers", newDay(inputs({})), W::refoldAccounts, "new-day", "A1,A2,A3,A4",
         "A1=2024-03-20,A2=2024-03-20,A3=2024-03-20,A4=2024-03-20"},
        {"a new day keeps a full plan", newDay(inputs({m("gone", "2024-03-01")})), W::full, "unknown-account-marker"},
        {"a cached day after today", newDay(inputs({m("A1", "2024-03-01")}), "2024-03-23"), W::full, "clock-backwards"},
        {"a cache without an as-of key", newDay(inputs({}), ""), W::full, "as-of-unreadable"},
        {"an unreadable today", newDay(inputs({}), "2024-03-20", "soon"), W::full, "as-of-unreadable"},
        // Transfer groups.
        {"a transfer leg pulls in the other account from its own day",
         withLegs(inputs({m("A1", "2024-03-10")}),
                  {leg("A1", "link:t1:t2", "2024-03-15"), leg("A2", "link:t1:t2", "2024-03-14"),
                   leg("A2", "link:t3:t4", "2024-03-16"), leg("A3", "link:t3:t4", "2024-03-16"),
                   leg("A1", "link:t5:t6", "2024-03-01"), leg("A4", "link:t5:t6", "2024-03-01"),
                   leg("A1", "", "2024-03-12"), leg("A4", "", "2024-03-12"), leg("gone", "link:t1:t2", "2024-03-13")}),
         W::refoldAccounts, "facts", "A1,A2,A3", "A1=2024-03-09,A2=2024-03-14,A3=2024-03-16"},
        {"a transfer leg moves an already refolded account earlier",
         withLegs(inputs({m("A1", "2024-03-10"), m("A2", "2024-03-20")}),
                  {leg("A1", "link:t1:t2", "2024-03-15"), leg("A2", "link:t1:t2", "2024-03-15"),
                   leg("A2", "fx:e", "2024-03-17"), leg("A2", "fx:e", "2024-03-17"),
                   leg("A2", "link:t3:t4", "2024-03-18"), leg("A4", "link:t3:t4", "2024-03-18")}),
         W::refoldAccounts, "facts", "A1,A2,A4", "A1=2024-03-09,A2=2024-03-15,A4=2024-03-18"},
        {"cash transfer groups pull in no account; a group with one security leg does",
         withLegs(inputs({m("A1", "2024-03-10")}),
                  {cashLeg("A1", "link:c1:c2", "2024-03-15"), cashLeg("A2", "link:c1:c2", "2024-03-15"),
                   cashLeg("A1", "link:c3:c4", "2024-03-16"), leg("A3", "link:c3:c4", "2024-03-16"),
                   cashLeg("A3", "link:c5:c6", "2024-03-17"), cashLeg("A4", "link:c5:c6", "2024-03-17")}),
         W::refoldAccounts, "facts", "A1,A3", "A1=2024-03-09,A3=2024-03-16"},
        // A changed account row (marked from the beginning) decides whether the other accounts' legs
        // cross the books' edge: its cash groups take them in too, from their legs' days, and so on
        // over the groups that move holdings.
        {"a changed account takes in the accounts of its cash transfers",
         withLegs(inputs({m("A1", "1970-01-01")}),
                  {cashLeg("A1", "link:c1:c2", "2024-03-15"), cashLeg("A2", "link:c1:c2", "2024-03-14"),
                   cashLeg("A2", "link:c3:c4", "2024-03-16"), cashLeg("A3", "link:c3:c4", "2024-03-16"),
                   leg("A2", "link:t1:t2", "2024-03-18"), leg("A4", "link:t1:t2", "2024-03-18")}),
         W::refoldAccounts, "facts", "A1,A2,A4", "A1=1970-01-01,A2=2024-03-14,A4=2024-03-18"},
        {"a changed account on a new day moves its partner before the as-of day",
         newDay(withLegs(inputs({m("A3", "1970-01-01")}),
                         {cashLeg("A3", "link:c1:c2", "2024-03-01"), cashLeg("A4", "link:c1:c2", "2024-03-02")})),
         W::refoldAccounts, "new-day", "A1,A2,A3,A4", "A1=2024-03-20,A2=2024-03-20,A3=1970-01-01,A4=2024-03-02"},
        {"groups leave a revaluation alone",
         withLegs(inputs({m("q:X", "2024-03-12")}), {leg("A1", "g", "2024-03-15"), leg("A3", "g", "2024-03-15")}),
         W::revalue, "quotes", "", "", "X", "2024-03-12"},
    };
    for (const PlanCase& c : cases) {
        // Names the row in a failure, which would otherwise point to the same few lines for all
        // cases.
        SCOPED_TRACE(c.name);
        const MarkerProjectionPlan plan = planProjection(c.in);
        // Compared as texts so that a failure prints the kind of work. These checks do not stop at
        // the first mismatch, so one run shows every field that differs.
        EXPECT_EQ(toString(plan.work), toString(c.work));
        EXPECT_EQ(plan.reason, c.reason);
        // Order counts here and in the starts: a plan with the right accounts in another order
        // fails.
        EXPECT_EQ(joined(plan.accounts), c.accounts);
        EXPECT_EQ(startsText(plan), c.starts);
        EXPECT_EQ(joined(plan.assets), c.assets);
        // A plan without a day reads as an empty text, matching the default of the row.
        EXPECT_EQ(plan.from ? plan.from->dayKey() : "", c.from);
    }
}

// Shows why the day change needs the second plan: the day of a pending quote must survive when a
// revaluation turns into a refold.
TEST(ProjectionPlannerTest, AsOfChangeWithoutTheAccountPathDropsNoDay) {
    // The raw day change: a revaluation plan carries no start days, the account-path plan does.
    const std::vector<std::string> ids = {"A1", "A2"};
    // A1 holds nothing, so the two accounts must end with different start days.
    HoldersByAsset holders = {{"X", {"A2"}}};
    const std::vector<ProjectionMarker> markers = {m("q:X", "2024-03-02")};
    const auto revalue = planProjectionFromMarkers(ids, true, true, holders, markers);
    // The rest means nothing unless the first plan really is a revaluation, so the test stops here
    // if it is not.
    ASSERT_EQ(revalue.work, ProjectionWork::revalue);
    // The same markers with revaluation off: the quote of 2024-03-02 marks its holder A2 from
    // 2024-03-01 and leaves A1 out.
    const auto accountPath = planProjectionFromMarkers(ids, true, false, holders, markers);
    const auto plan = applyAsOfChange(ids, std::string("2024-03-10"), "2024-03-11", revalue, accountPath);
    EXPECT_EQ(plan.reason, "new-day");
    // A1 has no start of its own and takes the cached day. A2 keeps 2024-03-01, which is earlier
    // than 2024-03-10; starting it at the cached day would skip the days the quote changed.
    EXPECT_EQ(startsText(plan), "A1=2024-03-10,A2=2024-03-01");
    // Same day, or no cached key: the plan stands.
    EXPECT_EQ(applyAsOfChange(ids, std::string("2024-03-10"), "2024-03-10", revalue, accountPath).reason, "quotes");
    // A missing key gives nothing to compare, so the revaluation stays, unlike an empty key, which
    // forces a full plan.
    EXPECT_EQ(applyAsOfChange(ids, std::nullopt, "2024-03-10", revalue, accountPath).reason, "quotes");
}

// Covers the marker's own rules, which the planner takes for granted when it sorts scopes and
// looks up holders.
TEST(ProjectionPlannerTest, MarkerAndWorkTexts) {
    const ProjectionMarker marker = m("fx:EUR:USD", "2024-03-05", 7);
    EXPECT_EQ(marker.toString(), "fx:EUR:USD@2024-03-05#7");
    // Only the first colon ends the prefix; the rest may contain more of them.
    EXPECT_EQ(marker.assetId(), "EUR:USD");
    // No asset at all and an empty asset id are different answers. The planner tests for both and
    // skips either one, so "q:" on its own ends in no work.
    EXPECT_EQ(m("A1", "2024-03-05").assetId(), std::nullopt);
    EXPECT_EQ(m("q:", "2024-03-05").assetId(), "");
    EXPECT_TRUE(m("@all", "1970-01-01").isAll());
    // An @ scope alone does not mean everything: only an all-marker forces the full run, and other
    // @ scopes are passed over.
    EXPECT_FALSE(m("@cache", "1970-01-01").isAll());
    EXPECT_EQ(toString(ProjectionWork::refoldAccounts), "ProjectionWork.refoldAccounts");
    // The bare member name, where toString puts the type's name in front.
    EXPECT_EQ(memberName(ProjectionWork::factsOnly), "factsOnly");
}

}  // namespace
}  // namespace qv
