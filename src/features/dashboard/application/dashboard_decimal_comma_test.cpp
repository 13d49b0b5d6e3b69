// The dashboard's stored texts under a decimal-comma locale, and what a build that wrote number tokens with
// a comma left behind.
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_backup.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "support/dashboard_fixture.h"
#include "support/scoped_locale.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace qv {
namespace {

using testing::DashboardFixture;

// Compared as exact text with the output of dashboardJsonText, so key order, spacing and the
// spelling of numbers (250000.0, 1.5e-7) all matter.
constexpr const char* kCommaTestFractions = R"({"limitAmount":250000.0,"ratio":1.5e-7,"share":-0.125})";

// A stored workspace whose home tab holds one landscape widget with the given props text.
std::string workspaceWithProps(const std::string& propsText) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2025, 1, 2));
    auto tab = *ws.findTab("home");
    DashboardWidgetInstance w;
    w.id = "w";
    w.type = "holdings_detail";
    w.props = *parseDashboardJson(propsText);
    tab.landscape.widgets.push_back(w);
    return ws.withTab(tab, DateTime::utc(2025, 1, 2)).encode();
}

// Reads through the workspace provider, so the stored text takes the normal loading path. A
// missing widget yields a marker text, which makes the caller's comparison fail readably instead
// of dereferencing null.
std::string propsOfStoredWidget(DashboardFixture& f) {
    const auto state = f.container().read(dashboardWorkspaceProvider);
    EXPECT_FALSE(state.error.has_value());
    const auto* widget = state.workspace.findTab("home")->landscape.find("w");
    return widget ? dashboardJsonText(widget->props) : std::string("(no widget)");
}

// Two fixtures play two runs of the app: the first loads and rewrites the text, the second starts
// from what the first stored. The strict JSON check between them would reject a comma inside a
// number, even if the dashboard's own parser could read it.
TEST(DashboardDecimalCommaTest, FractionsSurviveACommitAndARestart) {
    QV_FORCE_LOCALE("de_DE.UTF-8");
    std::string stored;
    {
        DashboardFixture first;
        first.storeBefore("dashboard_workspace_v1", workspaceWithProps(kCommaTestFractions));
        // The reset is aimed at a portrait layout while the widget sits in landscape on the home
        // tab, so its props must come through unchanged.
        first.controller()->resetOrientation(DashboardOrientation::portrait, "custom3");  // writes it all back
        stored = first.store->getString("dashboard_workspace_v1").value_or("");
        EXPECT_TRUE(nlohmann::json::accept(stored)) << stored;
        if (const auto base = first.store->getString("dashboard_merge_base_v1")) {
            EXPECT_TRUE(nlohmann::json::accept(*base)) << *base;
        }
    }
    DashboardFixture restarted;
    restarted.storeBefore("dashboard_workspace_v1", stored);
    EXPECT_EQ(propsOfStoredWidget(restarted), kCommaTestFractions);
}

// Fractions are cut off, not rounded: revision 7.9 reads as 7 and backup version 3.9 as 3, which
// still passes isForThisVersion().
TEST(DashboardDecimalCommaTest, WholeNumberFieldsWithAFractionAreTruncatedNotSaturated) {
    QV_FORCE_LOCALE("de_DE.UTF-8");
    const auto ws = DashboardWorkspace::tryParse(std::string(R"({"version":3,"revision":7.9,"tabs":[]})"));
    ASSERT_TRUE(ws.has_value());
    EXPECT_EQ(ws->revision, 7);

    std::string backupText = DashboardBackup{}.encode();
    const std::string versionMember = R"(,"version":3,)";  // the document's, before its workspace
    // Checked first because std::string::replace throws when given npos as its position.
    ASSERT_NE(backupText.find(versionMember), std::string::npos) << backupText;
    backupText.replace(backupText.find(versionMember), versionMember.size(), R"(,"version":3.9,)");
    const auto backup = parseDashboardBackup(backupText);
    ASSERT_EQ(backup.status, DashboardBackupStatus::parsed) << backupText;
    EXPECT_EQ(backup.backup->version, 3);
    EXPECT_TRUE(backup.backup->isForThisVersion());
}

// What an affected build stored: the props of kCommaTestFractions with each point written as a comma.
constexpr const char* kCommaDamagedProps = R"({"limitAmount":250000,0,"ratio":1,5e-7,"share":-0,125})";

TEST(DashboardDecimalCommaTest, ADamagedStoredWorkspaceReadsAsMeantAndIsWrittenRightAgain) {
    // The damaged props are not valid JSON and so are spliced into the encoded text: a valid
    // placeholder goes through the encoder and is then replaced.
    std::string damaged = workspaceWithProps(R"({"placeholder":true})");
    const std::string placeholder = R"({"placeholder":true})";
    damaged.replace(damaged.find(placeholder), placeholder.size(), kCommaDamagedProps);
    // Proves the input is really broken: after "250000," a strict parser expects a quoted key but
    // finds 0.
    ASSERT_FALSE(nlohmann::json::accept(damaged));

    DashboardFixture f;
    f.storeBefore("dashboard_workspace_v1", damaged);
    // Loading must join the split numbers again: 250000,0 becomes 250000.0, 1,5e-7 becomes 1.5e-7
    // and -0,125 becomes -0.125, while the commas between members stay separators.
    EXPECT_EQ(propsOfStoredWidget(f), kCommaTestFractions);
    f.controller()->resetOrientation(DashboardOrientation::portrait, "custom3");
    const auto rewritten = f.store->getString("dashboard_workspace_v1").value_or("");
    EXPECT_TRUE(nlohmann::json::accept(rewritten)) << rewritten;
    EXPECT_NE(rewritten.find(R"("limitAmount":250000.0)"), std::string::npos) << rewritten;
}

// The same damage inside a backup document, where the workspace is nested one level deeper. The
// revision outside the damaged props must still read as 4.
TEST(DashboardDecimalCommaTest, ADamagedBackupReadsAsMeant) {
    DashboardBackup backup;
    backup.revision = 4;
    backup.workspace = *DashboardWorkspace::tryParse(workspaceWithProps(R"({"placeholder":true})"));
    std::string text = backup.encode();
    const std::string placeholder = R"({"placeholder":true})";
    text.replace(text.find(placeholder), placeholder.size(), kCommaDamagedProps);

    const auto parsed = parseDashboardBackup(text);
    ASSERT_EQ(parsed.status, DashboardBackupStatus::parsed);
    EXPECT_EQ(parsed.backup->revision, 4);
    const auto* widget = parsed.backup->workspace.findTab("home")->landscape.find("w");
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(dashboardJsonText(widget->props), kCommaTestFractions);
}

}  // namespace
}  // namespace qv
