/*
 * Compares the diagnostic line with its expected text, calling the pure builder so that no
 * container or database is needed. One widget is used with no target, with one and with 25, which
 * covers the null form, the placeholders and the cut after 20.
 */
#include "features/dashboard/presentation/widget_editor_debug_log.h"

#include "core/text/number_text.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Makes a record whose id and subject follow from the index. Index 0 has an empty subject to
// exercise the dash, and the value 12.50 shows that the trailing zero is dropped in the log.
WidgetTargetRecord target(int i, std::optional<std::string> currency, std::optional<std::string> kind) {
    WidgetTargetRecord r;
    r.id = "t" + intText(i);
    r.logicalId = "holdings_pnl|g";
    r.subjectKey = i == 0 ? "" : "a" + intText(i);
    r.targetKey = "take_profit";
    r.targetValue = Decimal("12.50");
    r.currency = std::move(currency);
    r.valueKind = std::move(kind);
    r.updatedAt = DateTime::utc(2025, 1, 2, 3, 4, 5);
    return r;
}

TEST(WidgetEditorDebugLogTest, ListsAtMostTwentyTargets) {
    DashboardWidgetInstance w;
    w.id = "w1";
    w.type = "holdings_pnl";
    w.size = "medium";
    w.logicalId = "holdings_pnl|g";
    w.props = *parseDashboardJson(R"({"showTitle":true,"targetLines":["stop_loss"]})");
    w.dataSource = *parseDashboardJson(R"({"kind":"accounts","all":true})");

    // Shared by the first two checks. The members are expected in the order they were written,
    // with kind ahead of all.
    const std::string head =
        "进入组件编辑页 | widgetId=w1 | type=holdings_pnl | schemaVersion=1 | size=medium | tab=home | "
        "orientation=landscape | logicalId=holdings_pnl|g | props=[showTitle, targetLines] | "
        "dataSource={kind: accounts, all: true} | ";
    EXPECT_EQ(widgetEditorLogLine(w, "home", DashboardOrientation::landscape, {}), head + "targetCount=0 | targets=null");

    const auto one = widgetEditorLogLine(w, "home", DashboardOrientation::landscape, {target(0, std::nullopt, std::nullopt)});
    EXPECT_EQ(one, head + "targetCount=1 | targets=[subject=- | key=take_profit | value=12.5 | targetId=t0 | "
                          "updatedAt=" + DateTime::utc(2025, 1, 2, 3, 4, 5).toIso8601String() + "]");

    std::vector<WidgetTargetRecord> many;
    // Indexes 0 to 24, so t19 is the last one listed and t20 the first one left out.
    for (int i = 0; i < 25; ++i) many.push_back(target(i, std::string("USD"), std::string("price")));
    const auto line = widgetEditorLogLine(w, "home", DashboardOrientation::landscape, many);
    EXPECT_NE(line.find("targetCount=25"), std::string::npos);
    EXPECT_NE(line.find("[subject=a19 | key=take_profit | value=12.5 USD | kind=price | targetId=t19"), std::string::npos);
    EXPECT_EQ(line.find("targetId=t20"), std::string::npos);
    // The expected ending is 13 characters long, and its leading bracket proves that the suffix
    // follows a complete target.
    EXPECT_EQ(line.substr(line.size() - 13), "] ... +5 more");
}

}  // namespace
}  // namespace qv
