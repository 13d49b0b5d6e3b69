/*
 * Checks the holdings chart geometry and the drag guard with small invented entries and figures
 * worked out by hand. Each chart test follows the order a chart needs: a layout from count and
 * size, a window of entries, then the scale and positions built from both. Tall bars and wide
 * gains are chosen so that labels run out of room and bounds get rounded. Texts come from simple
 * number formatters, so the results don't depend on the app's own formatting. The last test drives
 * the guard with a clock it moves itself, so no step waits in real time.
 */
#include "features/dashboard/presentation/holdings/holdings_chart_geometry.h"

#include "core/money/decimal.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/presentation/holdings/holding_chart_entry.h"
#include "features/dashboard/presentation/holdings/holdings_chart_gesture_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// One entry with the figures the geometry reads; texts are optional decimals.
HoldingChartEntry holdingsGeometryEntry(const char* value, const char* entryTarget = nullptr, const char* ratio = nullptr,
                                const char* cost = "0", const char* quantity = "1", const char* takeProfit = nullptr,
                                const char* stopLoss = nullptr, const char* pnl = nullptr) {
    // A null text leaves the optional figure unset, which is not the same as a zero. Cost is 0 and
    // quantity 1 unless given, so an entry made from a value alone has no cost above zero. The id
    // is built from the value, so entries with equal values share an id.
    HoldingChartEntry e;
    e.item.assetId = std::string("a") + (value ? value : "none");
    e.item.symbol = "SYM";
    e.item.costBasis = Decimal(cost);
    e.item.quantity = Decimal(quantity);
    if (value) e.item.marketValue = Decimal(value);
    if (ratio) e.item.unrealizedRatio = Decimal(ratio);
    if (pnl) e.item.unrealizedPnl = Decimal(pnl);
    if (entryTarget) e.targets[HoldingTargetKind::build] = Decimal(entryTarget);
    if (takeProfit) e.targets[HoldingTargetKind::takeProfit] = Decimal(takeProfit);
    if (stopLoss) e.targets[HoldingTargetKind::stopLoss] = Decimal(stopLoss);
    return e;
}

// Plain formatters keep the expected strings short: 0.25 becomes "25%" and 100 becomes "100".
HoldingsDetailLabelTexts holdingsGeometryTexts() {
    HoldingsDetailLabelTexts t;
    t.valueName = "Value";
    t.gainName = "P/L";
    t.costName = "Cost";
    t.amount = [](double v) { return QString::number(v); };
    t.percent = [](double v) { return QString::number(v * 100) + "%"; };
    return t;
}

TEST(HoldingsChartGeometry, ContentSlotAndBarWidthForTheViewport) {
    using M = HoldingsViewMode;
    // The last three fields are the expected results: content width, slot, and the bar width that
    // follows from that slot.
    struct Case {
        double width;
        int count;
        M mode;
        double content, slot, bar;
    };
    // In 300 px four whole 72 px slots fit (288), so the width is divided by 4.65, giving slots of
    // about 64.5. The bar figures fit 55 % of the slot up to 32 in detail mode (50 gives 27.5) and
    // half the slot in global mode (30 gives 15).
    const Case cases[] = {
        {300, 10, M::detail, 10 * 300 / 4.65, 300 / 4.65, 32},  // 4 slots and 65 % of the fifth
        {500, 3, M::detail, 500, 500.0 / 3, 32},                // all fit: nothing scrolls
        {50, 4, M::detail, 200, 50, 27.5},                      // not one 72 px slot: a viewport per slot
        {400, 40, M::global, 400, 10, 5},
        {300, 10, M::global, 300, 30, 15},
    };
    for (const auto& c : cases) {
        const auto l = holdingsChartLayout(c.count, c.width, 120, c.mode);
        ASSERT_TRUE(l.valid);
        EXPECT_NEAR(l.contentWidth, c.content, 1e-9) << c.width << " " << c.count;
        EXPECT_NEAR(l.slot, c.slot, 1e-9) << c.width << " " << c.count;
        EXPECT_DOUBLE_EQ(holdingsDetailBarWidth(l.slot, c.mode), c.bar) << c.width << " " << c.count;
    }
    // Zero, negative, infinite and NaN sizes, and an empty list, must all give an invalid layout,
    // because the slot comes from dividing by these figures.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const auto& [w, h, n] : std::vector<std::tuple<double, double, int>>{
             {0, 100, 3}, {100, 0, 3}, {inf, 100, 3}, {100, nan, 3}, {-5, 100, 3}, {100, 100, 0}})
        EXPECT_FALSE(holdingsChartLayout(n, w, h, M::detail).valid) << w << " " << h << " " << n;

    // The P&L plot leaves 38 px for its percent column; with nothing left it keeps 72 px slots.
    const auto pnl = holdingsPnlChartLayout(10, 338, 120, M::detail);
    // 338 less the 38 px column leaves 300, so the slot equals that of the first case above.
    EXPECT_DOUBLE_EQ(pnl.viewport, 300);
    EXPECT_NEAR(pnl.slot, 300 / 4.65, 1e-9);
    // 30 px is narrower than the column itself. The scrolling chart falls back to 4 × 72 = 288 px
    // of content, while global mode, which never scrolls, gets no width.
    EXPECT_DOUBLE_EQ(holdingsPnlChartLayout(4, 30, 120, M::detail).contentWidth, 288);
    EXPECT_DOUBLE_EQ(holdingsPnlChartLayout(4, 30, 120, M::global).contentWidth, 0);
}

TEST(HoldingsChartGeometry, WindowFollowsTheScrollAndSetsTheScale) {
    const auto layout = holdingsChartLayout(10, 300, 120, HoldingsViewMode::detail);
    // A window is half open: the end is one past the last entry in view.
    struct Case {
        double offset;
        EntryRange window;
    };
    // Slots are about 64.5 px and the content about 645, so the largest offset is about 345. At
    // offset 100 the view runs from slot 1.55 to 6.2, which rounds outward to entries 1 to 6,
    // hence {1, 7}. An offset far past the end must still give the last entry rather than an empty
    // or out-of-range window.
    const double maxOffset = layout.contentWidth - 300;
    for (const auto& c : {Case{0, {0, 5}}, Case{100, {1, 7}}, Case{maxOffset, {5, 10}}, Case{1e9, {9, 10}}})
        EXPECT_EQ(holdingsChartWindow(10, c.offset, layout, HoldingsViewMode::detail), c.window) << c.offset;
    // Global mode ignores the scroll offset, here 123.
    EXPECT_EQ(holdingsChartWindow(40, 123, holdingsChartLayout(40, 300, 120, HoldingsViewMode::global),
                                  HoldingsViewMode::global),
              (EntryRange{0, 40}));

    // Small holdings on the left, large ones on the right: the scale follows the window.
    std::vector<HoldingChartEntry> entries{holdingsGeometryEntry("100"), holdingsGeometryEntry("200", "500"), holdingsGeometryEntry(nullptr),
                                           holdingsGeometryEntry("10000")};
    // The 10000 entry lies outside this window and must not flatten the small bars.
    EXPECT_DOUBLE_EQ(holdingsDetailAxisMax(entries, 0, 2), 500 * 1.18) << "an entry target above every value sets it";
    EXPECT_DOUBLE_EQ(holdingsDetailAxisMax(entries, 0, 4), 10000 * 1.18);
    EXPECT_DOUBLE_EQ(holdingsDetailAxisMax(entries, 2, 3), 1) << "nothing above zero in view";
    EXPECT_DOUBLE_EQ(holdingsDetailAxisMax(entries, 3, 99), 10000 * 1.18) << "clamped to the entries";
    // A start past the end counts as an empty window and gives the fallback of 1, so the scale can
    // still be divided by.
    EXPECT_DOUBLE_EQ(holdingsDetailAxisMax(entries, 5, 2), 1);
}

TEST(HoldingsChartGeometry, BarsAndTheirLabelsShareOnePlot) {
    // H = 120: the plot runs from 10 to 96 (P = 86) above the 24 px label band.
    std::vector<HoldingChartEntry> entries{
        holdingsGeometryEntry("100", "80", "0.25", "80"),
        holdingsGeometryEntry("20", nullptr, "-0.1", "22"),  // ≈ 14.6 px: a gain label only without names
        holdingsGeometryEntry(nullptr, "50"),
    };
    // Three entries fit into 300 px, so each slot is 100 wide and the first centre lies at 50.
    const auto layout = holdingsChartLayout(3, 300, 120, HoldingsViewMode::detail);
    const EntryRange window{0, 3};
    const auto named = holdingsDetailGeometry(entries, layout, window, 120, true, HoldingsViewMode::detail, holdingsGeometryTexts());
    EXPECT_DOUBLE_EQ(named.plotBottom, 96);
    EXPECT_DOUBLE_EQ(named.plotHeight, 86);
    // The largest figure in view is the value 100, and 100 × 1.18 = 118.
    EXPECT_DOUBLE_EQ(named.axisMax, 118);
    EXPECT_DOUBLE_EQ(named.fontSize, 8);
    ASSERT_EQ(named.bars.size(), 3u);
    // The first bar is about 72.9 px high, so its top lies near y = 23.1.
    const double h0 = 86 * 100 / 118.0;
    EXPECT_DOUBLE_EQ(named.bars[0].centerX, 50);
    EXPECT_NEAR(named.bars[0].bar.top(), 96 - h0, 1e-9);
    EXPECT_DOUBLE_EQ(named.bars[0].bar.width(), 32);
    // The 32 px bar is centred on 50, so it starts at 50 − 16.
    EXPECT_DOUBLE_EQ(named.bars[0].bar.left(), 34);
    ASSERT_TRUE(named.bars[0].value);
    EXPECT_EQ(named.bars[0].value->anchor, QPointF(50, 96 - h0)) << "the value sits on top of its bar";
    EXPECT_EQ(named.bars[0].value->text, "Value 100");
    EXPECT_DOUBLE_EQ(named.bars[0].value->width, 66);
    ASSERT_TRUE(named.bars[0].gain);
    // Between the bar's top and the cost label at its foot (8 px text, 1 px inset: from y = 84).
    EXPECT_EQ(named.bars[0].gain->anchor, QPointF(50, (96 - h0 + 84) / 2));
    EXPECT_EQ(named.bars[0].gain->text, "P/L\n25%");
    ASSERT_TRUE(named.bars[0].cost);
    EXPECT_EQ(named.bars[0].cost->anchor, QPointF(50, 94));
    EXPECT_EQ(named.bars[0].cost->text, "Cost 80");
    ASSERT_TRUE(named.bars[0].entryTarget);
    // The target uses the same scale as the bars: 80 of 118 is about 58.3 px above the plot's
    // bottom.
    EXPECT_NEAR(named.bars[0].entryTarget->y(), 96 - 86 * 80 / 118.0, 1e-9);
    EXPECT_FALSE(named.bars[1].gain) << "a 15 px bar is too low for a named gain label";
    EXPECT_DOUBLE_EQ(named.bars[2].bar.height(), 0);
    EXPECT_FALSE(named.bars[2].value);
    EXPECT_FALSE(named.bars[2].cost) << "no cost above zero";
    // The mark depends on the target alone, so an entry without a market value still shows where
    // its target lies.
    EXPECT_TRUE(named.bars[2].entryTarget);

    // Same entries without names. The gain label is then one line instead of two, which is why it
    // now fits the 14.6 px bar.
    const auto plain = holdingsDetailGeometry(entries, layout, window, 120, false, HoldingsViewMode::detail, holdingsGeometryTexts());
    ASSERT_TRUE(plain.bars[1].gain);
    EXPECT_EQ(plain.bars[1].gain->text, "-10%");
    EXPECT_EQ(plain.bars[0].value->text, "100");
    // Far from the window a bar keeps its shape but carries no labels: they are made for what a frame shows.
    std::vector<HoldingChartEntry> many(20, holdingsGeometryEntry("100", "80", "0.25", "80"));
    // The window is given directly instead of being derived from an offset. Entries 10 to 14 are
    // in view, so two more on each side makes 8 to 16 the labelled ones.
    const auto scrolled = holdingsDetailGeometry(many, holdingsChartLayout(20, 300, 120, HoldingsViewMode::detail),
                                                 {10, 15}, 120, true, HoldingsViewMode::detail, holdingsGeometryTexts());
    EXPECT_FALSE(scrolled.bars[7].value);
    // The shape stays at its scale even where the labels are left out.
    EXPECT_GT(scrolled.bars[7].bar.height(), 0);
    for (int i : {8, 12, 16}) EXPECT_TRUE(scrolled.bars[i].value && scrolled.bars[i].entryTarget) << i;
    EXPECT_FALSE(scrolled.bars[17].entryTarget);
    // Names only in `detail` mode; short charts take the small font.
    const auto global = holdingsDetailGeometry(entries, holdingsChartLayout(3, 300, 80, HoldingsViewMode::global), window,
                                               80, true, HoldingsViewMode::global, holdingsGeometryTexts());
    // The flag was passed as true, so the mode alone switches the names off.
    EXPECT_FALSE(global.names);
    EXPECT_DOUBLE_EQ(global.fontSize, 6);
    // Half of the 100 px slot would be 50; global bars stop growing at 24.
    EXPECT_DOUBLE_EQ(global.barWidth, 24);
}

TEST(HoldingsChartGeometry, PnlRangeHoldsZeroInWholeStepsAndTenPercentAtLeast) {
    using K = HoldingTargetKind;
    // The kinds are the target lines drawn; a target of another kind must not stretch the range.
    struct Case {
        const char* name;
        std::vector<HoldingChartEntry> entries;
        std::vector<K> kinds;
        HoldingsPnlRange range;
    };
    // The expected bounds fit a margin of 15 % of the span, rounded outward to 5 % steps. From
    // −0.3 to 0.5 the span is 0.8 and the margin 0.12, so −0.42 becomes −0.45 and 0.62 becomes
    // 0.65. With a lone 0.2, zero is the other end: −0.03 becomes −0.05 and 0.23 becomes 0.25.
    const std::vector<Case> cases{
        {"0 and 1 %", {holdingsGeometryEntry("1", nullptr, "0"), holdingsGeometryEntry("1", nullptr, "0.01")}, {}, {-0.1, 0.1}},
        {"no ratios", {holdingsGeometryEntry("1"), holdingsGeometryEntry("2")}, {}, {-0.1, 0.1}},
        {"one at 20 %", {holdingsGeometryEntry("1", nullptr, "0.2")}, {}, {-0.05, 0.25}},
        {"-30 % and 50 %", {holdingsGeometryEntry("1", nullptr, "-0.3"), holdingsGeometryEntry("1", nullptr, "0.5")}, {}, {-0.45, 0.65}},
        // Cost per unit 100; a take-profit at 233.33 is 133.33 % above it.
        {"take-profit above",
         {holdingsGeometryEntry("183.33", nullptr, "0.8333", "100", "1", "233.33")},
         {K::takeProfit},
         {-0.2, 1.55}},
        {"target not drawn", {holdingsGeometryEntry("183.33", nullptr, "0.8333", "100", "1", "233.33")}, {K::stopLoss}, {-0.15, 1.0}},
    };
    for (const auto& c : cases) {
        const auto r = holdingsPnlRange(c.entries, c.kinds, 0, static_cast<int>(c.entries.size()));
        // Compared with a tolerance because multiples of 0.05 have no exact binary form.
        EXPECT_NEAR(r.minimum, c.range.minimum, 1e-12) << c.name;
        EXPECT_NEAR(r.maximum, c.range.maximum, 1e-12) << c.name;
    }
    // Only the window counts.
    std::vector<HoldingChartEntry> wide{holdingsGeometryEntry("1", nullptr, "-0.3"), holdingsGeometryEntry("1", nullptr, "0.2")};
    // The window holds only the 20 % entry; counting the −30 % one would pull the minimum far
    // lower.
    EXPECT_NEAR(holdingsPnlRange(wide, {}, 1, 2).minimum, -0.05, 1e-12);
}

TEST(HoldingsChartGeometry, TargetPercentBubblesAndPercentColumn) {
    using K = HoldingTargetKind;
    // 8 units at a cost of 1,000: 125 each; a take-profit at 200 is 60 % above it, a stop-loss at 100 20 % below.
    const auto e = holdingsGeometryEntry("1200", nullptr, "0.2", "1000", "8", "200", "100", "200");
    EXPECT_NEAR(*holdingsTargetPercent(e, K::takeProfit), 0.6, 1e-12);
    EXPECT_NEAR(*holdingsTargetPercent(e, K::stopLoss), -0.2, 1e-12);
    // This entry has no build target, so there is nothing to compare with the cost.
    EXPECT_FALSE(holdingsTargetPercent(e, K::build));
    EXPECT_FALSE(holdingsTargetPercent(holdingsGeometryEntry("1", nullptr, nullptr, "10", "0", "5"), K::takeProfit))
        << "no quantity: no cost per unit";

    // With a largest gain of 0 the share would be a division by zero.
    EXPECT_DOUBLE_EQ(holdingsBubbleRadius(500, 0, HoldingsViewMode::detail), 5) << "no gain anywhere: smallest";
    EXPECT_DOUBLE_EQ(holdingsBubbleRadius(std::nullopt, 100, HoldingsViewMode::detail), 5);
    // Size follows the amount without its sign, so the largest loss is as big as the largest gain.
    EXPECT_DOUBLE_EQ(holdingsBubbleRadius(-100, 100, HoldingsViewMode::detail), 14);
    // Half of the largest gain lies halfway between 4 and 10.
    EXPECT_DOUBLE_EQ(holdingsBubbleRadius(50, 100, HoldingsViewMode::global), 7);
    EXPECT_DOUBLE_EQ(holdingsBubbleRadius(100, 100, HoldingsViewMode::global), 10);

    // The second entry has a take-profit but a quantity of 0, so it has no target percent; the
    // range below comes from the two ratios alone.
    std::vector<HoldingChartEntry> entries{holdingsGeometryEntry("1", nullptr, "-0.3", "1", "1", nullptr, nullptr, "-3"),
                                           holdingsGeometryEntry("1", nullptr, "0.5", "1", "0", "3", nullptr, "5")};
    const auto layout = holdingsPnlChartLayout(2, 338, 128, HoldingsViewMode::detail);
    const auto g = holdingsPnlGeometry(entries, layout, {0, 2}, 128, {K::takeProfit, K::stopLoss},
                                       HoldingsViewMode::detail, [](double v) { return QString::number(v); });
    EXPECT_NEAR(g.range.minimum, -0.45, 1e-12);
    EXPECT_NEAR(g.range.maximum, 0.65, 1e-12);
    // The plot spans y = 8 to 128: 0 % lies 45/110 of the way up.
    EXPECT_NEAR(g.zeroY, 8 + 120 * (1 - 0.45 / 1.1), 1e-9);
    // 50 % lies 0.95 above the minimum of −0.45, out of a span of 1.1, so y is about 24.4.
    EXPECT_NEAR(g.bubbles[1].center.y(), 8 + 120 * (1 - 0.95 / 1.1), 1e-9);
    EXPECT_DOUBLE_EQ(g.bubbles[1].radius, 14);
    // 3 is 0.6 of the largest amount, 5, so the radius is 5 + 5.4 = 10.4.
    EXPECT_DOUBLE_EQ(g.bubbles[0].radius, 5 + 9 * 0.6);
    ASSERT_TRUE(g.bubbles[0].label);
    EXPECT_EQ(g.bubbles[0].label->text, "-3");
    // The bubble's centre is near y = 111.6. A label below it would run past the plot's bottom at
    // 128, so it goes on the bubble itself.
    EXPECT_EQ(g.bubbles[0].label->anchor, g.bubbles[0].center) << "a loss, but no room below";
    ASSERT_TRUE(g.bubbles[1].label);
    // The centre is near y = 24.4 with a radius of 14, which leaves too little space above, so the
    // label moves below.
    EXPECT_GT(g.bubbles[1].label->anchor.y(), g.bubbles[1].center.y()) << "a gain, but no room above";
    const auto gain = holdingsPnlGeometry({holdingsGeometryEntry("1", nullptr, "0.05", "1", "1", nullptr, nullptr, "1")},
                                          layout, {0, 1}, 128, {}, HoldingsViewMode::detail,
                                          [](double v) { return QString::number(v); });
    // A lone entry has the largest amount by definition, so its radius is 14.
    EXPECT_EQ(gain.bubbles[0].label->anchor, gain.bubbles[0].center - QPointF(0, 14 + 2 + 5)) << "a gain: just above";
    const auto loss = holdingsPnlGeometry({holdingsGeometryEntry("1", nullptr, "-0.05", "1", "1", nullptr, nullptr, "-1")},
                                          layout, {0, 1}, 128, {}, HoldingsViewMode::detail,
                                          [](double v) { return QString::number(v); });
    EXPECT_EQ(loss.bubbles[0].label->anchor, loss.bubbles[0].center + QPointF(0, 14 + 2 + 5)) << "a loss: just below";
    // The lines keep the order in which the kinds were passed, and a kind without a single point
    // still gets its line.
    ASSERT_EQ(g.targetLines.size(), 2u);
    EXPECT_EQ(g.targetLines[0].first, K::takeProfit);
    EXPECT_FALSE(g.targetLines[0].second[1]) << "quantity 0: the line breaks";
    std::vector<QString> texts;
    for (const auto& label : g.axisLabels) texts.push_back(label.text);
    // Five labels split the span of 1.1 into four steps of 0.275, starting at the minimum.
    EXPECT_EQ(texts, (std::vector<QString>{"-45%", "-17.5%", "10%", "37.5%", "65%"}));
    // The 65 % line is at y = 8 and its label starts 5 px higher. For the lowest one the same rule
    // would give 123, hence the clamp.
    EXPECT_DOUBLE_EQ(g.axisLabels[4].top, 3);
    EXPECT_DOUBLE_EQ(g.axisLabels[0].top, 118) << "clamped to H - 10";
    // A ratio of 0 gives the range −10 % to 10 %, whose middle label falls exactly on zero. In the
    // chart above no label does.
    const auto even = holdingsPnlGeometry({holdingsGeometryEntry("1", nullptr, "0")}, layout, {0, 1}, 128, {},
                                          HoldingsViewMode::detail, [](double v) { return QString::number(v); });
    EXPECT_EQ(even.axisLabels[2].text, "0%");
    EXPECT_TRUE(even.axisLabels[2].zero) << "the 0 % label is bold";
    EXPECT_FALSE(even.axisLabels[1].zero);
    EXPECT_EQ(even.axisLabels[0].text, "-10%");
}

TEST(HoldingsChartGestureGuard, TellsATapFromTheEndOfADrag) {
    std::int64_t now = 1000;
    // The guard reads the time through this lambda, which refers to the local variable, so adding
    // to it moves the guard's clock.
    HoldingsChartGestureGuard guard([&now] { return now; });
    struct Step {
        const char* name;
        double moveBy;
        std::int64_t waitAfterUp;
        bool suppressed;
    };
    // The cases sit on both edges: a move of exactly 18 px is a tap, and a drag stops suppressing
    // at exactly 300 ms after the lift.
    const Step steps[] = {
        {"still", 0, 0, false},
        {"18 px is still a tap", 18, 0, false},
        {"a drag", 18.5, 0, true},
        {"a drag, 299 ms later", 40, 299, true},
        {"a drag, 300 ms later", 40, 300, false},
    };
    for (const auto& s : steps) {
        guard.onPointerDown({100, 50});
        guard.onPointerMove({100 + s.moveBy, 50});
        guard.onPointerUp();
        now += s.waitAfterUp;
        EXPECT_EQ(guard.shouldSuppress(), s.suppressed) << s.name;
        // Moves the clock well past the 300 ms, so one step can't affect the next.
        now += 1000;
    }
    // A cancel after a long move behaves like a lift; a scroll suppresses too; a new press forgets both.
    guard.onPointerDown({0, 0});
    // This move is vertical, so travel counts in that direction too.
    guard.onPointerMove({0, 30});
    guard.onPointerCancel();
    EXPECT_TRUE(guard.shouldSuppress());
    // The clock hasn't moved since the cancel, so it is the new press that ends the suppression,
    // not time.
    guard.onPointerDown({0, 0});
    EXPECT_FALSE(guard.shouldSuppress());
    guard.suppress();
    EXPECT_TRUE(guard.shouldSuppress());
    // The lift happens at the same clock time as the direct suppression, so both must have run out
    // 300 ms later.
    guard.onPointerMove({500, 0});  // a long move and its lift: exactly 300 ms
    guard.onPointerUp();
    now += 300;
    EXPECT_FALSE(guard.shouldSuppress());
}

}  // namespace
}  // namespace qv
