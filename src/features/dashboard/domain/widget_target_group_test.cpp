/*
 * Checks the group ids and the grouping of live targets. The id tests run tables of input and
 * expected result, and send each parsed spec through encode and back. The last test builds a small
 * workspace and a list of records with the two helpers, then checks which groups come out, their
 * order, the order inside each group, and the usages.
 */
#include "features/dashboard/domain/widget_target_group.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using G = HoldingsWeightGrouping;
using O = DashboardOrientation;

// The table covers padding around pieces, wrong piece counts, blank pieces, unknown groupings,
// letter case and types without groups. A plain widget id has no bar, so it ends as a single piece
// and gives none.
TEST(WidgetTargetGroupIdTest, ParsesOnlyTheGrammarOfTheThreeHoldingsTypes) {
    const struct {
        std::optional<std::string> text;
        std::optional<WidgetTargetGroupSpec> spec;
    } cases[] = {
        {"holdings_pnl|abc", WidgetTargetGroupSpec{"holdings_pnl", "abc", std::nullopt}},
        {"holdings_detail| abc ", WidgetTargetGroupSpec{"holdings_detail", "abc", std::nullopt}},
        {"  holdings_detail |x", WidgetTargetGroupSpec{"holdings_detail", "x", std::nullopt}},
        {"holdings_pnl|abc|def", std::nullopt},
        {"holdings_pnl|", std::nullopt},
        {"holdings_pnl| ", std::nullopt},
        {"holdings_pnl", std::nullopt},
        {"holdings_weight|risk|u1", WidgetTargetGroupSpec{"holdings_weight", "u1", G::risk}},
        {"holdings_weight| account |u1", WidgetTargetGroupSpec{"holdings_weight", "u1", G::account}},
        {"holdings_weight|u1", std::nullopt},
        {"holdings_weight|sector|u1", std::nullopt},
        {"holdings_weight||u1", std::nullopt},
        {"holdings_weight|asset|", std::nullopt},
        {"holdings_weight|asset|u1|x", std::nullopt},
        {"holdings_weight|Asset|u1", std::nullopt},
        {"data_overview|x", std::nullopt},
        {"w_1700000000000000_abcd1234", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into the row's own string, which lives as long as the table.
        const auto parsed =
            parseWidgetTargetGroupId(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
        EXPECT_EQ(parsed, c.spec) << c.text.value_or("(none)");
        if (parsed) {
            // The round trip compares specs, not texts: "holdings_detail| abc " encodes to
            // "holdings_detail|abc", which differs from the input but parses to the same spec.
            EXPECT_EQ(parseWidgetTargetGroupId(parsed->encode()), parsed);
        }
    }
}

TEST(WidgetTargetGroupIdTest, EncodesAndGivesNewWidgetsTheirGroup) {
    // The spec is filled directly with a padded unique id, so the trimming seen here is done by
    // encode and not by the parser.
    EXPECT_EQ((WidgetTargetGroupSpec{"holdings_detail", " u ", std::nullopt}).encode(), "holdings_detail|u");
    EXPECT_EQ((WidgetTargetGroupSpec{"holdings_weight", "u", G::account}).encode(), "holdings_weight|account|u");
    // Without a grouping the middle piece is empty, which does not read back.
    const auto bare = WidgetTargetGroupSpec{"holdings_weight", "u", std::nullopt}.encode();
    EXPECT_EQ(bare, "holdings_weight||u");
    EXPECT_FALSE(parseWidgetTargetGroupId(bare).has_value());

    // For the weight type, an unknown name, a number and props that are an array all end at asset.
    // The other two holdings types never look at the props, so null props still give a group.
    const struct {
        const char* type;
        DashboardJson props;
        std::optional<std::string> id;
    } cases[] = {
        {"holdings_weight", DashboardJson::parse(R"({"grouping":" risk "})"), "holdings_weight|risk|w1"},
        {"holdings_weight", DashboardJson::parse(R"({"grouping":"sector"})"), "holdings_weight|asset|w1"},
        {"holdings_weight", DashboardJson::parse(R"({"grouping":7})"), "holdings_weight|asset|w1"},
        {"holdings_weight", DashboardJson::parse("[1]"), "holdings_weight|asset|w1"},
        {"holdings_pnl", DashboardJson::object(), "holdings_pnl|w1"},
        {"holdings_detail", DashboardJson(nullptr), "holdings_detail|w1"},
        {"daily_pnl", DashboardJson::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        // The spec is compared through its encoded id, which checks type, grouping and unique id
        // in one step.
        const auto spec = widgetTargetGroupSpecFor(c.props, c.type, "w1");
        EXPECT_EQ(spec ? std::optional<std::string>(spec->encode()) : std::nullopt, c.id) << c.type;
    }
}

// Only updatedAt varies with minute, so a call with 20 is updated at 10:20 UTC; createdAt is fixed
// and plays no part in the order.
WidgetTargetRecord target(const std::string& logicalId, const std::string& subject, const std::string& key,
                          int minute) {
    WidgetTargetRecord r;
    r.id = logicalId + subject + key;
    r.logicalId = logicalId;
    r.subjectKey = subject;
    r.targetKey = key;
    r.targetValue = Decimal(1);
    r.createdAt = DateTime::utc(2025, 1, 1);
    r.updatedAt = DateTime::utc(2025, 1, 1, 10, minute);
    return r;
}

// The type is fixed because usages are matched by logical id alone, without a look at the widget's
// type.
DashboardWidgetInstance widget(const std::string& id, std::optional<std::string> logicalId) {
    DashboardWidgetInstance w;
    w.id = id;
    w.type = "holdings_pnl";
    w.logicalId = std::move(logicalId);
    return w;
}

TEST(DashboardTargetGroupsTest, GroupsLiveTargetsWithTheirUsagesInWorkspaceOrder) {
    auto workspace = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2025, 1, 1));
    auto home = *workspace.findTab("home");
    // The second widget has no logical id, so it must not show up among the usages of the group.
    home.portrait.widgets = {widget("p1", "holdings_pnl|g"), widget("plain", std::nullopt)};
    // The padded id must still count as a use of "holdings_pnl|g", so this widget is expected in
    // the usages below.
    home.landscape.widgets = {widget("l1", " holdings_pnl|g ")};
    auto custom = *workspace.findTab("custom1");
    custom.portrait.widgets = {widget("c1", "holdings_pnl|g")};
    // withTab hands back the changed workspace, so the calls are chained and the result assigned;
    // edits to the copied tabs have no effect before this.
    workspace = workspace.withTab(home, DateTime::utc(2025, 1, 1)).withTab(custom, DateTime::utc(2025, 1, 1));

    // Newest first, as the repository lists them.
    const std::vector<WidgetTargetRecord> targets{
        target("holdings_weight|risk|gone", "risk:low", "weight", 30),
        target("holdings_pnl|g", "b", "stop_loss", 20),
        target("plain", "", "build", 15),
        target(" ", "", "build", 12),
        target("holdings_pnl|g", "a", "take_profit", 10),
        target("holdings_pnl|g", "a", "build", 5),
        target("holdings_detail|same", "x", "build", 20),
    };
    // Seven records give three groups: the blank id is skipped, "plain" does not parse, and the
    // three "holdings_pnl|g" records share one bucket.
    const auto groups = buildDashboardTargetGroups(targets, workspace);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].logicalId, "holdings_weight|risk|gone");
    EXPECT_TRUE(groups[0].usages.empty());  // its widgets are gone; the targets stay listed
    EXPECT_EQ(groups[0].spec.grouping, G::risk);
    // Equal latest updates: by id.
    EXPECT_EQ(groups[1].logicalId, "holdings_detail|same");
    // The newest of its minutes 20, 10 and 5 is 20, a tie with "holdings_detail|same"; "d" sorts
    // before "p", so this group comes last.
    EXPECT_EQ(groups[2].logicalId, "holdings_pnl|g");
    EXPECT_EQ(groups[2].updatedAt(), DateTime::utc(2025, 1, 1, 10, 20));

    std::vector<std::string> keys;
    for (const auto& t : groups[2].targets) keys.push_back(t.subjectKey + ":" + t.targetKey);
    // The input had b first, then take_profit before build, so this order can only come from the
    // sort by subject and then target key.
    EXPECT_EQ(keys, (std::vector<std::string>{"a:build", "a:take_profit", "b:stop_loss"}));

    std::vector<std::string> usages;
    for (const auto& u : groups[2].usages)
        usages.push_back(u.tabId + "/" + std::string(storageName(u.orientation)) + "/" + u.widget.id);
    // Within the home tab portrait comes before landscape, and the next tab follows only after
    // both.
    EXPECT_EQ(usages, (std::vector<std::string>{"home/portrait/p1", "home/landscape/l1", "custom1/portrait/c1"}));

    // The grouping passed here is irrelevant to this type, so the match holds; the weight group
    // below matches its own grouping only.
    EXPECT_TRUE(groups[2].matches("holdings_pnl", G::risk));
    EXPECT_FALSE(groups[2].matches("holdings_detail", std::nullopt));
    EXPECT_TRUE(groups[0].matches("holdings_weight", G::risk));
    EXPECT_FALSE(groups[0].matches("holdings_weight", G::asset));

    // Widgets that name a group do not create one: without targets the list is empty even for this
    // workspace.
    EXPECT_TRUE(buildDashboardTargetGroups({}, workspace).empty());
    EXPECT_EQ(DashboardTargetGroup{}.updatedAt().microsecondsSinceEpoch(), 0);
}

}  // namespace
}  // namespace qv
