/*
 * Checks the backup document first, with hand-written JSON for reading and a full round trip for
 * writing, and then the three-way merge. The merge tests start from one shared base, change copies
 * of it into a local and a remote side, build a plan and look at its conflicts and at the resolved
 * workspace. Fixed dates and small widget lists make it clear from which side each part of the
 * result came.
 */
#include "features/dashboard/domain/dashboard_backup.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A fixed creation date keeps the workspace identical on each call. The revision is a parameter
// because the merge derives its own from those of its inputs.
DashboardWorkspace backupTestWorkspace(std::int64_t revision = 5) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime::utc(2025, 1, 1));
    ws.revision = revision;
    return ws;
}

// Supplies a valid schema and workspace, so a case varies only the members it passes. These must
// be non-empty and without a trailing comma. The workspace revision 4 makes the fallback for the
// document's revision recognisable.
std::string documentWith(const std::string& members) {
    return R"({"schema":"dashboard.backup",)" + members + R"(,"workspace":{"revision":4}})";
}

// Type and size are always the same, so two widgets differ only in id and x.
DashboardWidgetInstance widgetAt(const std::string& id, std::int64_t x) {
    DashboardWidgetInstance w;
    w.id = id;
    w.type = "data_sync";
    w.size = "small";
    w.x = x;
    return w;
}

// The workspace with the layout of one tab and orientation holding the given widgets.
DashboardWorkspace withWidgets(DashboardWorkspace ws, const std::string& tabId, DashboardOrientation o,
                               std::vector<DashboardWidgetInstance> widgets, const DateTime& stamp) {
    // Works on copies, so the caller's workspace stays as it was. The tab must exist, since the
    // result of the lookup is dereferenced unchecked.
    auto tab = *ws.findTab(tabId);
    auto layout = tab.layout(o).copyWith(std::move(widgets), true, false, stamp);
    return ws.withTab(tab.updateLayout(o, std::move(layout)), stamp);
}

// The cases separate absent text from unusable text and show how exact each check is: the schema
// must match to the letter, while the version may be a string or a fraction. Version 4 still
// parses, because being too new is a separate question.
TEST(DashboardBackupDocument, StatusesAndLenientMembers) {
    using S = DashboardBackupStatus;
    struct Case {
        std::optional<std::string> text;
        S status;
    } const cases[] = {
        {std::nullopt, S::missing},
        {"   ", S::missing},
        {"null", S::invalid},
        {"[]", S::invalid},
        {"{}", S::invalid},
        {"{", S::invalid},
        {R"({"schema":"dashboard.backuP","version":3,"workspace":{}})", S::invalid},
        {R"({"schema":" dashboard.backup","version":3,"workspace":{}})", S::invalid},
        {documentWith(R"("version":0)"), S::invalid},
        {documentWith(R"("version":"-1")"), S::invalid},
        {documentWith(R"("version":"abc")"), S::invalid},
        {R"({"schema":"dashboard.backup","version":3,"workspace":[]})", S::invalid},
        {R"({"schema":"dashboard.backup","version":3})", S::invalid},
        {documentWith(R"("version":"3")"), S::parsed},
        {documentWith(R"("version":3.9)"), S::parsed},
        {documentWith(R"("version":4)"), S::parsed},
    };
    for (const auto& c : cases) {
        const auto result = parseDashboardBackup(c.text);
        EXPECT_EQ(result.status, c.status) << c.text.value_or("<none>");
        // The backup is present in the parsed cases and in no other, so callers can rely on the
        // status alone.
        EXPECT_EQ(result.backup.has_value(), c.status == S::parsed);
    }
    // Only the version and the workspace are given, so every other member shows its fallback.
    const auto defaults = parseDashboardBackup(documentWith(R"("version":3.9)"));
    EXPECT_EQ(defaults.backup->version, 3);
    EXPECT_EQ(defaults.backup->revision, 4);  // the workspace's own
    EXPECT_EQ(defaults.backup->deviceId, "");
    EXPECT_EQ(defaults.backup->exportedAt, DateTime());
    EXPECT_EQ(defaults.backup->baseRevision, 0);
    EXPECT_TRUE(defaults.backup->isForThisVersion());
    // There are two ways to be too new: the document itself at version 4, or a version 3 document
    // around a workspace at version 4.
    EXPECT_FALSE(parseDashboardBackup(documentWith(R"("version":4)")).backup->isForThisVersion());
    EXPECT_FALSE(parseDashboardBackup(R"({"schema":"dashboard.backup","version":3,"workspace":{"version":4}})")
                     .backup->isForThisVersion());
    EXPECT_EQ(parseDashboardBackup(documentWith(R"("version":3,"deviceId":12)")).backup->deviceId, "12");
}

TEST(DashboardBackupDocument, WrittenInTheFixedKeyOrderAndReadBack) {
    DashboardBackup backup;
    backup.revision = 11;
    backup.deviceId = "d-1";
    backup.exportedAt = DateTime::utc(2025, 3, 1, 8, 30, 5, 123);
    backup.baseRevision = 10;
    backup.workspace = backupTestWorkspace(11);
    // An unknown member has to survive the round trip. In the text below it stands ahead of the
    // workspace's known members.
    backup.workspace.extra["future"] = "kept";
    const auto text = backup.encode();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the workspace text is left open.
    EXPECT_EQ(text.rfind(R"({"schema":"dashboard.backup","version":3,"revision":11,"deviceId":"d-1",)"
                         R"("exportedAt":"2025-03-01T08:30:05.123Z","baseRevision":10,"workspace":{"future":"kept",)",
                         0),
              0u)
        << text;
    // Holds the two writers together: the text built by hand must equal the text of the JSON
    // object, member order included.
    EXPECT_EQ(text, dashboardJsonText(backup.toJson()));
    const auto parsed = parseDashboardBackup(text);
    ASSERT_EQ(parsed.status, DashboardBackupStatus::parsed);
    // Writing the parsed backup again must give the same text, so reading loses nothing that was
    // written.
    EXPECT_EQ(parsed.backup->encode(), text);
}

class DashboardMerge : public ::testing::Test {
protected:
    DateTime t0 = DateTime::utc(2025, 1, 1);
    DateTime t1 = DateTime::utc(2025, 2, 1);
    DateTime t2 = DateTime::utc(2025, 3, 1);
    // Uses t0 in its initialiser and so has to be declared after it. The one widget at x 0 on the
    // home tab is what later changes are measured against.
    DashboardWorkspace base = withWidgets(backupTestWorkspace(5), "home", DashboardOrientation::portrait,
                                          {widgetAt("a", 0)}, t0);
};

// Local changes custom1 and remote changes custom2, so no unit is changed on both sides and each
// change is taken from its own side.
TEST_F(DashboardMerge, OneSidedChangesMergeWithoutConflicts) {
    auto local = withWidgets(base, "custom1", DashboardOrientation::portrait, {widgetAt("l", 0)}, t1);
    local.revision = 7;
    auto remote = withWidgets(base, "custom2", DashboardOrientation::landscape, {widgetAt("r", 3)}, t2);
    remote.revision = 9;
    const auto plan = DashboardMergePlan::build(base, local, remote);
    EXPECT_FALSE(plan.hasConflicts());
    const auto merged = plan.resolve({}, t2);
    // The largest of local 7, remote 9 and base 5, plus 1.
    EXPECT_EQ(merged.revision, 10);
    EXPECT_EQ(merged.updatedAt, t2);
    EXPECT_EQ(merged.findTab("custom1")->portrait.widgets.at(0).id, "l");
    EXPECT_EQ(merged.findTab("custom2")->landscape.widgets.at(0).id, "r");
    EXPECT_EQ(merged.findTab("home")->portrait.widgets.at(0).id, "a");
}

TEST_F(DashboardMerge, TimeStampsAloneAreNoChange) {
    auto local = base;
    // Remote gets a new revision and new stamps but no new content. Fingerprints leave the stamps
    // out, so no unit counts as changed.
    auto remote = base.copyWith(t2, 6);
    auto tab = *remote.findTab("home");
    tab.portraitMeta.updatedAt = t2;
    tab.portrait.updatedAt = t2;
    remote = remote.withTab(tab, t2);
    const auto plan = DashboardMergePlan::build(base, local, remote);
    EXPECT_FALSE(plan.hasConflicts());
    // An unchanged unit comes from local together with its stamp, which here is still the base's.
    EXPECT_EQ(plan.resolve({}, t2).findTab("home")->portrait.updatedAt, base.findTab("home")->portrait.updatedAt);
}

TEST_F(DashboardMerge, ConflictsResolveByChoiceAndLocalByDefault) {
    // Local moves widget a to x 2, while remote leaves it at 0 and adds b. Both differ from the
    // base and from each other, so the home portrait conflicts. The custom3 layout is changed by
    // remote alone.
    auto local = withWidgets(base, "home", DashboardOrientation::portrait, {widgetAt("a", 2)}, t1);
    auto remote = withWidgets(base, "home", DashboardOrientation::portrait, {widgetAt("a", 0), widgetAt("b", 2)}, t2);
    remote = withWidgets(remote, "custom3", DashboardOrientation::landscape, {widgetAt("c", 0)}, t2);
    const auto plan = DashboardMergePlan::build(base, local, remote);
    ASSERT_EQ(plan.conflicts().size(), 1u);
    EXPECT_EQ(plan.conflicts()[0].key(), "home/portrait");

    const auto keepLocal = plan.resolve({}, t2);
    // The widget count tells the sides apart: one means local, two means remote.
    EXPECT_EQ(keepLocal.findTab("home")->portrait.widgets.size(), 1u);
    EXPECT_EQ(keepLocal.findTab("custom3")->landscape.widgets.size(), 1u);  // one-sided: taken
    const auto takeRemote = plan.resolve({{"home/portrait", DashboardConflictChoice::remote}}, t2);
    EXPECT_EQ(takeRemote.findTab("home")->portrait.widgets.size(), 2u);
    EXPECT_EQ(takeRemote.findTab("custom3")->landscape.widgets.size(), 1u);
    // An explicit choice of local must equal giving none. Whole texts can be compared because both
    // results carry the same time and revision.
    EXPECT_EQ(plan.resolve({{"home/portrait", DashboardConflictChoice::local}}, t2).encode(), keepLocal.encode());

    // The same change on both sides is no conflict.
    EXPECT_FALSE(DashboardMergePlan::build(base, local, local).hasConflicts());
}

TEST_F(DashboardMerge, WithoutABaseEveryDifferenceConflicts) {
    // Without a base both sides count as changed in every unit, but equal content still means no
    // conflict. The new revision is the larger of 5 and 8, plus 1.
    const auto same = DashboardMergePlan::build(std::nullopt, base, base.copyWith(t2, 8));
    EXPECT_FALSE(same.hasConflicts());
    const auto merged = same.resolve({}, t2);
    EXPECT_TRUE(merged.hasSameContentAs(base));
    EXPECT_EQ(merged.revision, 9);

    auto remote = withWidgets(base, "custom1", DashboardOrientation::portrait, {widgetAt("r", 0)}, t2);
    auto onlyRemote = remote;
    auto extraTab = *onlyRemote.findTab("home");
    // Giving the copy a new id makes it an additional tab, so home stays as it was and custom9
    // exists on the remote side only.
    extraTab.id = "custom9";
    onlyRemote = onlyRemote.withTab(extraTab, t2);
    const auto plan = DashboardMergePlan::build(std::nullopt, base, onlyRemote);
    // The other units of the shared tabs are equal on both sides. The custom9 tab is absent from
    // local as well as from the missing base, so it is a one-sided change and no conflict.
    ASSERT_EQ(plan.conflicts().size(), 1u);
    EXPECT_EQ(plan.conflicts()[0].key(), "custom1/portrait");
    const auto result = plan.resolve({}, t2);
    ASSERT_NE(result.findTab("custom9"), nullptr);  // a tab only one side has comes from that side
    EXPECT_EQ(result.findTab("custom9")->portrait.widgets.size(), 1u);
    // Local tabs come first in the merged order, so a tab that only remote has ends up last.
    EXPECT_EQ(result.tabs.back().id, "custom9");
}

TEST_F(DashboardMerge, ExtraMembersOverlayBaseRemoteLocal) {
    auto local = base;
    auto remote = base;
    auto lt = *local.findTab("home");
    // Both sides set the same name to different values, on the tab here and on the workspace
    // below, and remote also adds names of its own. This shows both precedence and union.
    lt.extra["shared"] = "local";
    local = local.withTab(lt, t1);
    local.extra["ws"] = "local";
    auto rt = *remote.findTab("home");
    rt.extra["shared"] = "remote";
    rt.extra["onlyRemote"] = 1;
    remote = remote.withTab(rt, t2);
    remote.extra["ws"] = "remote";
    remote.extra["wsRemote"] = true;
    // No choices are needed although the values clash: only the four units are compared, so
    // differing extra members never become conflicts.
    const auto merged = DashboardMergePlan::build(base, local, remote).resolve({}, t2);
    const auto& tab = *merged.findTab("home");
    EXPECT_EQ(tab.extra["shared"], "local");
    EXPECT_EQ(tab.extra["onlyRemote"], 1);
    EXPECT_EQ(merged.extra["ws"], "local");
    EXPECT_EQ(merged.extra["wsRemote"], true);
    EXPECT_EQ(merged.version, 3);
}

}  // namespace
}  // namespace qv
