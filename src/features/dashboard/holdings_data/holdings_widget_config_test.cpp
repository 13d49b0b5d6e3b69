#include "features/dashboard/holdings_data/holdings_widget_config.h"

#include "features/dashboard/domain/holdings_kit_models.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <set>

namespace qv {
namespace {

DashboardJson holdingsConfigJson(const char* text) {
    return *parseDashboardJson(text);
}

TEST(HoldingsWidgetConfigTest, ReadsPropsLeniently) {
    EXPECT_EQ(HoldingsDetailConfig::fromProps(holdingsConfigJson("{}")), HoldingsDetailConfig{});
    EXPECT_EQ(HoldingsPnlConfig::fromProps(holdingsConfigJson("{}")), HoldingsPnlConfig{});
    EXPECT_EQ(HoldingsDetailConfig::fromProps(defaultHoldingsDetailProps()), HoldingsDetailConfig{});
    EXPECT_EQ(dashboardJsonText(HoldingsPnlConfig{}.toProps()), dashboardJsonText(defaultHoldingsPnlProps()));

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
        const auto config = HoldingsDetailConfig::fromProps(holdingsConfigJson(c.props));
        EXPECT_EQ(config.showTitle, c.showTitle) << c.props;
        EXPECT_EQ(config.defaultGrouping, c.grouping) << c.props;
        EXPECT_EQ(config.defaultViewMode, c.mode) << c.props;
        EXPECT_DOUBLE_EQ(config.riskThresholds.lowMax, c.lowMax) << c.props;
    }

    const std::set<HoldingTargetKind> both{HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
    for (const char* props : {R"({"targetLines":["build"]})", R"({"targetLines":[]})", R"({"targetLines":"take_profit"})"})
        EXPECT_EQ(HoldingsPnlConfig::fromProps(holdingsConfigJson(props)).targetLines, both) << props;
    const auto stopOnly = HoldingsPnlConfig::fromProps(holdingsConfigJson(R"({"targetLines":["stop_loss"]})"));
    EXPECT_EQ(stopOnly.targetLines, std::set<HoldingTargetKind>{HoldingTargetKind::stopLoss});
    EXPECT_EQ(dashboardJsonText(stopOnly.toProps()["targetLines"]), R"(["stop_loss"])");
    const auto reversed =
        HoldingsPnlConfig::fromProps(holdingsConfigJson(R"({"targetLines":["stop_loss","take_profit"]})"));
    EXPECT_EQ(dashboardJsonText(reversed.toProps()["targetLines"]), R"(["take_profit","stop_loss"])");
}

TEST(HoldingsWidgetConfigTest, PreviewSampleIsConsistent) {
    const auto& preview = holdingsPreviewData();
    ASSERT_EQ(preview.items.size(), 5u);
    EXPECT_EQ(preview.items[4].displayName(), "NVIDIA");
    for (const auto& item : preview.items) {
        EXPECT_EQ(*item.marketValue - item.costBasis, item.unrealizedPnl) << item.assetId;
        EXPECT_EQ(preview.targets.count(item.assetId), 1u);
        EXPECT_EQ(preview.volatility.count(item.assetId), 1u);
    }
    EXPECT_FALSE(preview.volatility.at("preview_btc"));
    EXPECT_EQ(preview.targets.at("preview_nvda").count(HoldingTargetKind::stopLoss), 0u);
}

}  // namespace
}  // namespace qv
