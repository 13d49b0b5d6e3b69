/*
 * Checks how widget props become settings and go back, that the preview sample agrees with itself,
 * and how configs compare and hash. Props are written as JSON text and read through the real
 * parsers, so the tables show which odd inputs are accepted and which fall back to a default.
 * Written props are compared as text, which also fixes the order of the target lines.
 */
#include "features/dashboard/holdings_data/holdings_widget_config.h"

#include "features/dashboard/domain/holdings_kit_models.h"
#include "support/dashboard_json_text.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace qv {
namespace {

using testing::jsonOf;

TEST(HoldingsWidgetConfigTest, ReadsPropsLeniently) {
    // Empty props, the default props and a default-constructed config have to agree, so a default
    // changed in just one of these places fails here.
    EXPECT_EQ(HoldingsDetailConfig::fromProps(jsonOf("{}")), HoldingsDetailConfig{});
    EXPECT_EQ(HoldingsPnlConfig::fromProps(jsonOf("{}")), HoldingsPnlConfig{});
    EXPECT_EQ(HoldingsDetailConfig::fromProps(defaultHoldingsDetailProps()), HoldingsDetailConfig{});
    EXPECT_EQ(dashboardJsonText(HoldingsPnlConfig{}.toProps()), dashboardJsonText(defaultHoldingsPnlProps()));

    // The text "false" is not the boolean, so the title stays on. " pnl " is trimmed and accepted,
    // while "PNL" and 7 fall back. Limits out of order, 0.3 before 0.2, are not taken and lowMax
    // is 0.15 again, but limits given as numeric text are read.
    const struct {
        const char* props;
        bool showTitle;
        HoldingsGrouping grouping;
        HoldingsViewMode mode;
        double lowMax;
    } cases[] = {
        {R"({"showTitle":"false"})", true, HoldingsGrouping::risk, HoldingsViewMode::detail, 0.15},
        {R"({"showTitle":false,"defaultGrouping":" pnl ","defaultViewMode":"global"})", false, HoldingsGrouping::pnl,
         HoldingsViewMode::global, 0.15},
        {R"({"defaultGrouping":"PNL","defaultViewMode":7})", true, HoldingsGrouping::risk, HoldingsViewMode::detail,
         0.15},
        {R"({"riskThresholds":{"lowMax":0.3,"mediumMax":0.2,"highMax":0.4}})", true, HoldingsGrouping::risk,
         HoldingsViewMode::detail, 0.15},
        {R"({"riskThresholds":{"lowMax":"0.1","mediumMax":"0.2","highMax":"0.3"}})", true, HoldingsGrouping::risk,
         HoldingsViewMode::detail, 0.1},
    };
    for (const auto& c : cases) {
        const auto config = HoldingsDetailConfig::fromProps(jsonOf(c.props));
        EXPECT_EQ(config.showTitle, c.showTitle) << c.props;
        EXPECT_EQ(config.defaultGrouping, c.grouping) << c.props;
        EXPECT_EQ(config.defaultViewMode, c.mode) << c.props;
        EXPECT_DOUBLE_EQ(config.riskThresholds.lowMax, c.lowMax) << c.props;
    }

    // A list with no usable line falls back to both lines: "build" is not one of this widget's
    // lines, an empty array names none, and a bare text is not a list.
    const std::set<HoldingTargetKind> both{HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
    for (const char* props : {R"({"targetLines":["build"]})", R"({"targetLines":[]})", R"({"targetLines":"take_profit"})"})
        EXPECT_EQ(HoldingsPnlConfig::fromProps(jsonOf(props)).targetLines, both) << props;
    const auto stopOnly = HoldingsPnlConfig::fromProps(jsonOf(R"({"targetLines":["stop_loss"]})"));
    EXPECT_EQ(stopOnly.targetLines, std::set<HoldingTargetKind>{HoldingTargetKind::stopLoss});
    EXPECT_EQ(dashboardJsonText(stopOnly.toProps()["targetLines"]), R"(["stop_loss"])");
    // Given in reverse, the lines are written in kind order, because the set in between sorts
    // them.
    const auto reversed =
        HoldingsPnlConfig::fromProps(jsonOf(R"({"targetLines":["stop_loss","take_profit"]})"));
    EXPECT_EQ(dashboardJsonText(reversed.toProps()["targetLines"]), R"(["take_profit","stop_loss"])");
}

TEST(HoldingsWidgetConfigTest, PreviewSampleIsConsistent) {
    const auto& preview = holdingsPreviewData();
    // Stops the test on a wrong count, since the next check reads the fifth item by index.
    ASSERT_EQ(preview.items.size(), 5u);
    EXPECT_EQ(preview.items[4].displayName(), "NVIDIA");
    for (const auto& item : preview.items) {
        // The decimals subtract exactly, so no tolerance is needed: for MSFT, 9800 - 11000 is
        // -1200.
        EXPECT_EQ(*item.marketValue - item.costBasis, item.unrealizedPnl) << item.assetId;
        EXPECT_EQ(preview.targets.count(item.assetId), 1u);
        EXPECT_EQ(preview.volatility.count(item.assetId), 1u);
    }
    // The id is in the map but its volatility is empty, unlike the missing stop-loss below, which
    // has no entry at all.
    EXPECT_FALSE(preview.volatility.at("preview_btc"));
    EXPECT_EQ(preview.targets.at("preview_nvda").count(HoldingTargetKind::stopLoss), 0u);
}

TEST(HoldingsWidgetConfigTest, EqualityHashAndTextForm) {
    // Target lines compare and hash as sets, whatever order the props named them in.
    const auto a = HoldingsPnlConfig::fromProps(jsonOf(R"({"targetLines":["stop_loss","take_profit"]})"));
    const auto b = HoldingsPnlConfig::fromProps(jsonOf(R"({"targetLines":["take_profit","stop_loss"]})"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<HoldingsPnlConfig>{}(a), std::hash<HoldingsPnlConfig>{}(b));
    auto stopOnly = a;
    stopOnly.targetLines = {HoldingTargetKind::stopLoss};
    EXPECT_NE(a, stopOnly);
    // Different configs may share a hash in general; this shows that the target lines do reach it.
    EXPECT_NE(std::hash<HoldingsPnlConfig>{}(a), std::hash<HoldingsPnlConfig>{}(stopOnly));

    // Each field takes part; thresholds built twice compare as numbers.
    const HoldingsDetailConfig base;
    // Spelling out the default limits gives a config equal to the default one.
    EXPECT_EQ(base, HoldingsDetailConfig::fromProps(jsonOf(R"({"riskThresholds":{"lowMax":0.15,"mediumMax":0.25,"highMax":0.40}})")));
    // One copy for each field of the config, each changed in a single place, so a field left out
    // of the hash shows up by its index. Add a copy when the struct gains a field.
    std::vector<HoldingsDetailConfig> changed(6, base);
    changed[0].showTitle = false;
    changed[1].defaultGrouping = HoldingsGrouping::pnl;
    changed[2].riskThresholds.highMax = 0.5;
    changed[3].showBuildTargetLine = false;
    changed[4].displayCurrency = "EUR";
    changed[5].defaultViewMode = HoldingsViewMode::global;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(changed[i], base) << i;
        EXPECT_NE(std::hash<HoldingsDetailConfig>{}(changed[i]), std::hash<HoldingsDetailConfig>{}(base)) << i;
    }
    auto nan = base;
    nan.riskThresholds.lowMax = std::nan("");
    // The defaulted comparison goes down to the doubles, and NaN is unequal even to itself. Such a
    // config would not be found again as a key in a hash map.
    EXPECT_NE(nan, nan) << "a NaN limit never matches";

    EXPECT_EQ(toString(HoldingsViewMode::global), "HoldingsViewMode.global");
    EXPECT_EQ(toString(HoldingsViewMode::detail), "HoldingsViewMode.detail");
    EXPECT_EQ(toString(HoldingsGrouping::pnl), "HoldingsGrouping.pnl");
}

}  // namespace
}  // namespace qv
