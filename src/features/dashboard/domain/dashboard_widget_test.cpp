/*
 * Exercises the widget registry with small invented kinds, so the expected orders can be worked
 * out by hand. Each registry is built from a list of definitions, mostly with an order document of
 * the test's own, and then queried through its public methods. The last test needs no registry,
 * since editor locations depend only on a definition's type and the values passed in.
 */
#include "features/dashboard/domain/dashboard_widget.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using S = DashboardWidgetSize;
using Types = std::vector<std::string>;

std::vector<DashboardWidgetDefinition> kinds(std::initializer_list<const char*> types) {
    std::vector<DashboardWidgetDefinition> out;
    // The braces fill the first five members in declaration order, the last being an empty
    // targetGroupId; title, builder and the other members keep their defaults.
    for (const char* t : types) out.push_back({t, 1, {S::small}, S::small, {}});
    return out;
}

Types typesOf(const std::vector<const DashboardWidgetDefinition*>& list) {
    Types out;
    for (const auto* d : list) out.push_back(d->type);
    return out;
}

// In the second row portrait has its own list, so d and b lead and a and c follow, while landscape
// has none and falls back to "order", which puts c first. Values of the wrong shape leave the
// registration order.
TEST(DashboardWidgetRegistryTest, PickerOrdersNameKindsFirstAndTheRestInRegistrationOrder) {
    const struct {
        const char* document;
        Types portrait;
        Types landscape;
    } cases[] = {
        {R"({"order":["c"]})", {"c", "a", "b", "d"}, {"c", "a", "b", "d"}},
        {R"({"portrait":["d","b"],"order":["c"]})", {"d", "b", "a", "c"}, {"c", "a", "b", "d"}},
        {R"({"portrait":["x","b",7,"b","a"]})", {"b", "7", "a", "c", "d"}, {"a", "b", "c", "d", "7"}},
        {R"({"portrait":"b","landscape":{"b":1}})", {"a", "b", "c", "d", "7"}, {"a", "b", "c", "d", "7"}},
        {"", {"a", "b", "c", "d", "7"}, {"a", "b", "c", "d", "7"}},
        {"  not json", {"a", "b", "c", "d", "7"}, {"a", "b", "c", "d", "7"}},
        {R"(["b"])", {"a", "b", "c", "d", "7"}, {"a", "b", "c", "d", "7"}},
    };
    for (const auto& c : cases) {
        auto defs = kinds({"a", "b", "c", "d"});
        // Rows that expect five kinds get an extra one of type "7", which shows that the JSON
        // number 7 in a list is matched by its text. It is registered last, so it also ends the
        // plain registration order.
        if (c.portrait.size() == 5) defs.push_back({"7", 1, {S::small}, S::small, {}});
        const DashboardWidgetRegistry registry(defs, c.document);
        EXPECT_EQ(typesOf(registry.definitionsFor(DashboardOrientation::portrait)), c.portrait) << c.document;
        EXPECT_EQ(typesOf(registry.definitionsFor(DashboardOrientation::landscape)), c.landscape) << c.document;
    }
}

TEST(DashboardWidgetRegistryTest, RefusesADefaultSizeItDoesNotSupportAndKnowsSupportedInstances) {
    auto defs = kinds({"a", "b"});
    // Only S::small is supported by these kinds, so this makes the second one invalid and the
    // message must name b.
    defs[1].defaultSize = S::large;
    try {
        DashboardWidgetRegistry registry(defs);
        ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Widget b defaultSize must be supported.");
    }

    // A repeated type replaces the earlier definition in its place.
    auto repeated = kinds({"a", "b", "a"});
    // Only the later "a" supports medium, so finding medium on "a" proves that its definition won,
    // while index 0 proves that it took the earlier place.
    repeated[2].supportedSizes = {S::small, S::medium};
    const DashboardWidgetRegistry registry(repeated, "");
    ASSERT_EQ(registry.definitions().size(), 2u);
    EXPECT_EQ(registry.definitions()[0].type, "a");
    EXPECT_TRUE(registry.find("a")->supports(S::medium));
    EXPECT_EQ(registry.find("zzz"), nullptr);

    DashboardWidgetInstance w;
    w.type = "a";
    EXPECT_TRUE(registry.isSupported(w));
    // Version 2 is above the limit even for a known type; below, version 1 fails for an unknown
    // type, so both conditions are tested apart.
    w.schemaVersion = 2;
    EXPECT_FALSE(registry.isSupported(w));
    w.schemaVersion = 1;
    w.type = "unknown";
    EXPECT_FALSE(registry.isSupported(w));

    // The order is a copy.
    auto order = registry.definitionsFor(DashboardOrientation::portrait);
    order.clear();
    EXPECT_EQ(registry.definitionsFor(DashboardOrientation::portrait).size(), 2u);
}

// The slash and question mark must be escaped, or the id "a/b c?" would add a path segment and
// start the query early. The space has to appear as %20, not as '+'.
TEST(DashboardWidgetRegistryTest, EditorLocationsEscapeTheInstanceAndCarryTabAndOrientation) {
    const DashboardWidgetDefinition d{"daily_pnl", 1, {S::medium}, S::medium, {}};
    EXPECT_EQ(d.editorRoute("w1", "custom2", DashboardOrientation::landscape),
              "/dashboard/widgets/daily_pnl/w1?tab=custom2&orientation=landscape");
    EXPECT_EQ(dashboardWidgetEditorLocation("quick_add", "a/b c?", "home", "portrait"),
              "/dashboard/widgets/quick_add/a%2Fb%20c%3F?tab=home&orientation=portrait");
}

}  // namespace
}  // namespace qv
