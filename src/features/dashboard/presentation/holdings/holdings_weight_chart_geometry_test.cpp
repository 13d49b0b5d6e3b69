/*
 * Checks the pie geometry against figures worked out by hand, mostly through tables of named
 * cases. Two helpers build slices and target maps from decimal strings, and the tests pass them
 * through the functions in the order a chart would need: collapse before visible targets, arcs
 * before the clip path, slice angles before hit testing. The label tests build their inputs
 * directly, since placement needs only angles, sizes and priorities. Sizes are asserted before
 * results are indexed wherever a short result would otherwise be read past its end.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_chart_geometry.h"

#include "core/money/decimal.h"
#include "core/text/number_text.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr double kWeightPi = std::numbers::pi;
constexpr double kWeightDegree = kWeightPi / 180;

// Gives the slice a single member named after its id and worth the same, so a test can tell from
// the members which slices went into a merged one. The member's flag is set for cash slices.
HoldingsWeightSlice weightGeometrySlice(const std::string& id, const char* value,
                                        HoldingsWeightSliceKind kind = HoldingsWeightSliceKind::asset) {
    HoldingsWeightSlice s;
    s.id = id;
    s.kind = kind;
    s.label = id;
    s.value = Decimal(value);
    s.members = {{id + " member", Decimal(value), kind == HoldingsWeightSliceKind::cash}};
    return s;
}

// Targets are shares of the whole, so "0.25" means a quarter. Out-of-range values go in unchanged,
// which lets the clamping be tested.
HoldingsWeightTargetMap weightGeometryTargets(std::initializer_list<std::pair<const char*, const char*>> entries) {
    HoldingsWeightTargetMap map;
    for (const auto& [id, value] : entries) map[id] = Decimal(value);
    return map;
}

TEST(HoldingsWeightTargetArcs, KindsRadiiAndAnglesFollowTheDistanceToTheTarget) {
    using K = HoldingsWeightTargetArcKind;
    struct Case {
        const char* name;
        std::vector<HoldingsWeightSlice> slices;
        HoldingsWeightTargetMap targets;
        std::vector<HoldingsWeightTargetArc> expected;
    };
    const double r = 100;
    const auto a = weightGeometrySlice("asset:a", "75");
    const auto b = weightGeometrySlice("asset:b", "25");
    // With values 75 and 25, a takes three quarters of the turn from 12 o'clock and b the last
    // one, starting at 9 o'clock. That is why b's expected start is -π/2 plus three quarters plus
    // the one-degree inset.
    const double quarter = kWeightPi / 2;
    // In the equal case, b's share is 25 / 100 and so is its target, which gives the thin ring at
    // r + 0.5 to r + 2.5. In the last case no slice has the targeted id, so no arc comes back
    // although the total and the radius are valid.
    const Case cases[] = {
        // The whole pie at 60 %: the excess is also the scale, so the notch is 12 px deep; one degree of
        // inset at both ends.
        {"single reduce", {weightGeometrySlice("asset:x", "100")}, weightGeometryTargets({{"asset:x", "0.6"}}),
         {{"asset:x", K::reduce, -kWeightPi / 2 + kWeightDegree, 2 * kWeightPi - 2 * kWeightDegree, 88, 100}}},
        {"equal ring", {a, b}, weightGeometryTargets({{"asset:b", "0.25"}}),
         {{"asset:b", K::equal, -kWeightPi / 2 + 3 * quarter + kWeightDegree, quarter - 2 * kWeightDegree, 100.5, 102.5}}},
        // b misses 1 point; the scale stays at 5 points: a band 4 + 8 × 0.2 = 5.6 px thick. a is untargeted,
        // b's arc still starts at b's own angle.
        {"small increase on the minimum scale", {a, b}, weightGeometryTargets({{"asset:b", "0.26"}}),
         {{"asset:b", K::increase, -kWeightPi / 2 + 3 * quarter + kWeightDegree, quarter - 2 * kWeightDegree, 103,
           108.6}}},
        // Targets past 1 count as 1: a's increase (0.25) is the scale, b's reduce (−0.25) equally deep.
        {"clamped targets", {a, b}, weightGeometryTargets({{"asset:a", "1.5"}, {"asset:b", "-3"}}),
         {{"asset:a", K::increase, -kWeightPi / 2 + kWeightDegree, 3 * quarter - 2 * kWeightDegree, 103, 115},
          {"asset:b", K::reduce, -kWeightPi / 2 + 3 * quarter + kWeightDegree, quarter - 2 * kWeightDegree, 88, 100}}},
        {"no targets", {a, b}, {}, {}},
        {"unknown subject", {a, b}, weightGeometryTargets({{"asset:zzz", "0.5"}}), {}},
    };
    for (const auto& c : cases) {
        const auto arcs = buildHoldingsWeightTargetArcs(c.slices, c.targets, r);
        // Stops the test on a wrong count, as the loop below indexes both lists together.
        ASSERT_EQ(arcs.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < arcs.size(); ++i) {
            EXPECT_EQ(arcs[i].sliceId, c.expected[i].sliceId) << c.name;
            EXPECT_EQ(arcs[i].kind, c.expected[i].kind) << c.name;
            // Angles and radii are sums and products of doubles, hence the tolerance; id and kind
            // must match exactly.
            EXPECT_NEAR(arcs[i].startAngle, c.expected[i].startAngle, 1e-9) << c.name;
            EXPECT_NEAR(arcs[i].sweepAngle, c.expected[i].sweepAngle, 1e-9) << c.name;
            EXPECT_NEAR(arcs[i].innerRadius, c.expected[i].innerRadius, 1e-9) << c.name;
            EXPECT_NEAR(arcs[i].outerRadius, c.expected[i].outerRadius, 1e-9) << c.name;
        }
    }
    // Degenerate inputs give nothing.
    EXPECT_TRUE(buildHoldingsWeightTargetArcs({a}, weightGeometryTargets({{"asset:a", "0.5"}}), 0).empty());
    // The targets are filled and the radius is valid, so the missing slices alone must cause the
    // empty result.
    EXPECT_TRUE(buildHoldingsWeightTargetArcs({}, weightGeometryTargets({{"asset:a", "0.5"}}), r).empty());
}

TEST(HoldingsWeightTargetArcs, EveryTargetedSliceGetsAnArcHoweverThinWithAnEightPercentInset) {
    // 1 in 10,000: a sweep of about 0.036°, so the inset is 8 % of it rather than a degree.
    const std::vector<HoldingsWeightSlice> slices = {weightGeometrySlice("asset:big", "9999"),
                                                     weightGeometrySlice("asset:tiny", "1")};
    const auto arcs = buildHoldingsWeightTargetArcs(slices, weightGeometryTargets({{"asset:tiny", "0.1"}}), 50);
    ASSERT_EQ(arcs.size(), 1u);
    const double sweep = 0.0001 * 2 * kWeightPi;
    // What remains after 8 % is taken from both ends is 84 %. The sweep is only about 0.00063
    // radians, so the tolerance has to be far tighter than for ordinary arcs.
    EXPECT_NEAR(arcs[0].sweepAngle, sweep * 0.84, 1e-12);
    // The big slice has no target and gets no arc, yet its 0.9999 of a turn must still be counted
    // before the tiny one starts.
    EXPECT_NEAR(arcs[0].startAngle, -kWeightPi / 2 + 0.9999 * 2 * kWeightPi + sweep * 0.08, 1e-9);
    EXPECT_EQ(arcs[0].kind, HoldingsWeightTargetArcKind::increase);
}

TEST(HoldingsWeightPieClip, ReduceArcsNotchThePieAndNothingElseIsCut) {
    const QSizeF area(200, 200);
    const QPointF c(100, 100);
    const std::vector<HoldingsWeightSlice> slices = {weightGeometrySlice("asset:a", "50"),
                                                     weightGeometrySlice("asset:b", "50")};
    // a (right half) should shrink, b (left half) grow.
    const auto arcs =
        buildHoldingsWeightTargetArcs(slices, weightGeometryTargets({{"asset:a", "0.3"}, {"asset:b", "0.7"}}), 80);
    // Arcs come in slice order, so arcs[0] is a's reduce and arcs[1] is b's increase. Both gaps
    // are 0.2, which is also the scale, so a's notch has the full 12 px depth: 80 - 12 = 68.
    ASSERT_EQ(arcs.size(), 2u);
    // The clip takes its centre from the area, here (100, 100), which is the point c that the
    // probes below are measured from.
    const auto clip = holdingsWeightPieClipPath(area, arcs, 80);
    EXPECT_FALSE(clip.contains(QPointF(c.x() + 75, c.y()))) << "inside a's notch (68 to 80 px)";
    EXPECT_TRUE(clip.contains(QPointF(c.x() + 60, c.y()))) << "a's remaining body";
    EXPECT_TRUE(clip.contains(QPointF(c.x() - 75, c.y()))) << "b is not cut";
    EXPECT_TRUE(clip.contains(QPointF(c.x() + 90, c.y()))) << "outside the pie stays";
    EXPECT_TRUE(clip.contains(QPointF(c.x() + 75, c.y() - 79.5))) << "the inset at 12 o'clock is not cut";
    // Without reduce arcs the clip is the whole area.
    const auto plain = holdingsWeightPieClipPath(area, {arcs[1]}, 80);
    // This is the point that was cut out above. An increase arc lies outside the rim and adds no
    // sector, so passing b's arc alone leaves the point in.
    EXPECT_TRUE(plain.contains(QPointF(c.x() + 75, c.y())));
}

TEST(HoldingsWeightCollapse, SmallCardsMergeAllButFourIntoOtherAndKeepCashLast) {
    using K = HoldingsWeightSliceKind;
    // Values fall from 100 by one per slice, so each slice can be recognised by its value in a
    // sum.
    auto assets = [](int n) {
        std::vector<HoldingsWeightSlice> out;
        for (int i = 0; i < n; ++i)
            out.push_back(weightGeometrySlice("asset:" + intText(i), intText(100 - i).c_str()));
        return out;
    };
    // Puts the cash slice third, among the first four, to show that it takes none of the kept
    // places and still ends up last.
    auto withCash = [](std::vector<HoldingsWeightSlice> s) {
        s.insert(s.begin() + 2, weightGeometrySlice("cash", "5", K::cash));
        return s;
    };
    struct Case {
        const char* name;
        std::vector<HoldingsWeightSlice> slices;
        bool collapses;
        std::vector<std::string> ids;
    };
    // The cases sit on both limits: six slices against seven, and four non-cash slices against
    // more. In the case of seven with cash, six are not cash, so two of them go into "other".
    const Case cases[] = {
        {"six never merge", assets(6), false, {"asset:0", "asset:1", "asset:2", "asset:3", "asset:4", "asset:5"}},
        {"seven with cash", withCash(assets(6)), true, {"asset:0", "asset:1", "asset:2", "asset:3", "other", "cash"}},
        {"seven assets", assets(7), true, {"asset:0", "asset:1", "asset:2", "asset:3", "other"}},
        // Seven slices but only four not cash: nothing merges.
        {"mostly cash",
         {weightGeometrySlice("cash", "1", K::cash), weightGeometrySlice("cash2", "1", K::cash),
          weightGeometrySlice("cash3", "1", K::cash), assets(4)[0], assets(4)[1], assets(4)[2], assets(4)[3]},
         false,
         {"cash", "cash2", "cash3", "asset:0", "asset:1", "asset:2", "asset:3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shouldCollapseHoldingsWeightSlices(c.slices), c.collapses) << c.name;
        // Collapsing is run for the negative cases as well, where the ids must come back in their
        // original order.
        const auto out = collapseHoldingsWeightSlices(c.slices);
        std::vector<std::string> ids;
        for (const auto& s : out) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // Eight assets and cash give four kept slices, then "other" at index 4, then cash. The merged
    // slices are asset:4 to asset:7, worth 96, 95, 94 and 93, or 378 together.
    const auto merged = collapseHoldingsWeightSlices(withCash(assets(8)));
    const auto& other = merged[4];
    EXPECT_EQ(other.kind, K::other);
    EXPECT_TRUE(other.label.empty());
    EXPECT_EQ(other.value, Decimal(96 + 95 + 94 + 93));
    ASSERT_EQ(other.members.size(), 4u);
    // Members are appended in slice order, so the first and last entries show that the order
    // survived the merge.
    EXPECT_EQ(other.members[0].label, "asset:4 member");
    EXPECT_EQ(other.members[3].label, "asset:7 member");
    // Values that belong to a single holding are not carried over to the merged slice.
    EXPECT_FALSE(other.riskTier.has_value());
    EXPECT_FALSE(other.price.has_value());
}

TEST(HoldingsWeightVisibleTargets, OtherCarriesTheSumOfItsMergedTargetsOnlyWhenAnyHasOne) {
    std::vector<HoldingsWeightSlice> all;
    // Seven assets and cash make eight slices, which collapse to four assets, "other" and cash.
    // asset:4, asset:5 and asset:6 are the merged ones.
    for (int i = 0; i < 7; ++i) all.push_back(weightGeometrySlice("asset:" + intText(i), "10"));
    all.push_back(weightGeometrySlice("cash", "10", HoldingsWeightSliceKind::cash));
    const auto shown = collapseHoldingsWeightSlices(all);
    ASSERT_EQ(shown.size(), 6u);
    struct Case {
        const char* name;
        HoldingsWeightTargetMap targets;
        // A pointer, so that a case can choose between the collapsed list and the full one without
        // copying it.
        const std::vector<HoldingsWeightSlice>* shown;
        HoldingsWeightTargetMap expected;
    };
    // In the second case asset:5 and asset:6 add up to 0.15, and asset:4, which has no target,
    // adds nothing. The cash target stays under its own id. In the last case nothing is merged, so
    // there is no "other" key, and the target of an id found in no slice is dropped.
    const Case cases[] = {
        {"none", {}, &shown, {}},
        {"merged targets add up",
         weightGeometryTargets({{"asset:0", "0.2"}, {"asset:5", "0.1"}, {"asset:6", "0.05"}, {"cash", "0.1"}}),
         &shown,
         weightGeometryTargets({{"asset:0", "0.2"}, {"other", "0.15"}, {"cash", "0.1"}})},
        {"no merged target, no other", weightGeometryTargets({{"asset:1", "0.3"}, {"cash", "0.1"}}), &shown,
         weightGeometryTargets({{"asset:1", "0.3"}, {"cash", "0.1"}})},
        {"expanded shows every own target", weightGeometryTargets({{"asset:6", "0.05"}, {"gone", "0.5"}}), &all,
         weightGeometryTargets({{"asset:6", "0.05"}})},
    };
    // Whole maps are compared, so a stray key fails a case just as a wrong value does.
    for (const auto& c : cases) EXPECT_EQ(holdingsWeightVisibleTargets(all, c.targets, *c.shown), c.expected) << c.name;
}

TEST(HoldingsWeightPieHits, AnglesStartAtTwelveAndRunClockwise) {
    const std::vector<HoldingsWeightSlice> slices = {weightGeometrySlice("asset:a", "25"),
                                                     weightGeometrySlice("asset:b", "50"),
                                                     weightGeometrySlice("asset:c", "25")};
    // a runs from 12 to 3 o'clock, b from 3 to 9 and c from 9 back to 12.
    const auto angles = holdingsWeightSliceAngles(slices);
    const QPointF c(100, 100);
    struct Case {
        QPointF point;
        std::optional<int> slice;
    };
    // The point (60, 90) tests the wrap: its angle from 12 o'clock is about -76°, which becomes
    // 284° and lies in c's run from 270°. The centre gives exactly 90°, where a ends and b starts,
    // and the start is the inclusive end.
    const Case cases[] = {
        {{130, 80}, 0},        // upper right
        {{100, 150}, 1},       // straight down
        {{60, 101}, 1},        // just below 9 o'clock
        {{60, 90}, 2},         // upper left
        {{100, 100}, 1},       // the centre counts (angle 0 lies in b's quarter-to-three-quarter run)
        {{100, 181}, std::nullopt},  // outside
    };
    for (const auto& k : cases)
        EXPECT_EQ(holdingsWeightSliceAt(angles, c, 80, k.point), k.slice) << k.point.x() << "," << k.point.y();
    EXPECT_NEAR(angles[1].share, 0.5, 1e-12);
    EXPECT_NEAR(angles[2].start, -kWeightPi / 2 + 1.5 * kWeightPi, 1e-12);
    // Half the shorter side is 50, so the factors 0.76 and 0.66 give 38 and 33; the width of 200
    // has no effect.
    EXPECT_EQ(holdingsWeightPieRadius(QSizeF(200, 100), true), 38);
    EXPECT_EQ(holdingsWeightPieRadius(QSizeF(200, 100), false), 33);
    EXPECT_EQ(holdingsWeightPieRadius(QSizeF(0, 100), false), 0);
    // Taking the shorter side alone would hide the infinite width and give 33, so this holds only
    // through the explicit check for finite sizes.
    EXPECT_EQ(holdingsWeightPieRadius(QSizeF(std::numeric_limits<double>::infinity(), 100), false), 0);
}

TEST(HoldingsWeightLabels, OutsideLabelsTakeTheirSideAndNeverOverlap) {
    // Five thin slices all near 3 o'clock, one at 9 o'clock.
    std::vector<HoldingsWeightLabelInput> inputs;
    // Elbows on a radius of 65 px lie about 6.5 px apart here, far less than the 26 px a label and
    // its gap need, so stacking has to move them. Together they need 5 × 24 + 4 × 2 = 128 px,
    // which fits in 160. Priorities stay at the default and tie.
    for (int i = 0; i < 5; ++i) inputs.push_back({-0.2 + 0.1 * i, QSizeF(60, 24), true});
    inputs.push_back({kWeightPi, QSizeF(60, 24), true});
    inputs.push_back({kWeightPi / 2, QSizeF(60, 24), false});
    const QRectF area(0, 0, 400, 160);
    const QPointF c(200, 80);
    const auto placed = placeHoldingsWeightLabels(inputs, area, c, 50, false, 15);
    ASSERT_EQ(placed.size(), 6u) << "the hidden label is left out";
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // The hidden label is the last input, so leaving it out does not shift the other indices.
        EXPECT_EQ(placed[i].index, static_cast<int>(i));
        EXPECT_TRUE(placed[i].outside);
        EXPECT_TRUE(area.contains(placed[i].rect)) << i;
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].rect.intersects(placed[j].rect)) << i << " and " << j;
    }
    EXPECT_GT(placed[0].rect.left(), c.x() + 50) << "right-hand labels start beyond the pie";
    // The text on the left ends at 200 - 65 - 8 - 3 = 124, after the radial part, the horizontal
    // run and the padding.
    EXPECT_LT(placed[5].rect.right(), c.x() - 50);
    EXPECT_NEAR(placed[5].anchor.x(), c.x() - 50, 1e-9);
    // Stacking moves the text and the connector's end, while the elbow stays at the radius plus
    // the connector length, 50 + 15.
    EXPECT_NEAR(placed[5].elbow.x(), c.x() - 65, 1e-9);
    // Inside: centred at 60 % of the radius, no connector; a label that would cover a more important one
    // is left out.
    const auto inside = placeHoldingsWeightLabels(
        {{0, QSizeF(20, 10), true, 0.1}, {0.05, QSizeF(20, 10), true, 0.5}, {kWeightPi, QSizeF(20, 10), true, 0.05}},
        area, c, 50, true, 0);
    // The first two labels are centred only about 1.5 px apart on a 30 px radius, so they overlap
    // and the one with priority 0.5 wins. The third has the lowest priority but stays, since
    // nothing covers it on the far side.
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0].index, 1);
    EXPECT_EQ(inside[1].index, 2);
    EXPECT_FALSE(inside[0].outside);
    EXPECT_EQ(inside[1].rect.center(), QPointF(170, 80));
}

TEST(HoldingsWeightLabels, ASideThatCannotHoldEveryLabelDropsTheLeastImportant) {
    // Eight labels of 24 px on the right of a 160 px area: six fit (6 × 24 + 5 × 2 = 154).
    std::vector<HoldingsWeightLabelInput> inputs;
    // Priority rises with the index except for index 3, so the order of placing is 7, 6, 5, 4, 2,
    // 1, 0, 3. The first six use up 154 px, and one more would need 26. The angles all have a
    // positive cosine, so the labels compete for the right side.
    for (int i = 0; i < 8; ++i) inputs.push_back({-0.6 + 0.15 * i, QSizeF(50, 24), true, i == 3 ? 0.01 : 0.1 + i * 0.01});
    const QRectF area(0, 0, 400, 160);
    const auto placed = placeHoldingsWeightLabels(inputs, area, QPointF(200, 80), 50, false, 15);
    std::vector<int> indices;
    for (const auto& p : placed) indices.push_back(p.index);
    // The result is back in input order, whatever order the labels were placed in.
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 4, 5, 6, 7})) << "index 3 and then 0 matter least";
    for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
        EXPECT_TRUE(area.contains(placed[i].rect));
        // On the right side a larger angle lies lower, so input order is also the order from top
        // to bottom.
        EXPECT_LE(placed[i].rect.bottom(), placed[i + 1].rect.top()) << "stacked in angle order";
    }
}

}  // namespace
}  // namespace qv
