/*
 * Exercises the upload, restore and automatic merge of dashboard workspaces between a device and
 * its cloud backup. Each case seeds up to three things, the stored workspace, the merge base and
 * the backup value, and then calls the service directly or lets a keeper react to the transport.
 * The outcome is read back from the store, the transport, the shown workspace and the notice.
 * Seeding comes before the service, the keeper or the shown workspace is first used, because those
 * start from what is stored by then.
 */
#include "features/dashboard/application/dashboard_sync_service.h"

#include "features/dashboard/application/dashboard_backup_keeper.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "support/dashboard_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using testing::DashboardFixture;
using O = DashboardOrientation;

const DateTime kSyncT0 = DateTime::utc(2025, 1, 1);

// Built from the same defaults and the fixed time kSyncT0 on every call, so a test can set two
// workspaces apart by their revision alone.
DashboardWorkspace syncWorkspace(std::int64_t revision) {
    auto ws = DashboardWorkspace::defaults(std::nullopt, kSyncT0);
    ws.revision = revision;
    return ws;
}

// The workspace whose layout of tab and orientation holds one small widget of that id at column x.
DashboardWorkspace syncWorkspaceWith(const DashboardWorkspace& ws, const std::string& tabId, O o,
                                     const std::string& widgetId, std::int64_t x = 0) {
    // A copy of the tab, taken by dereferencing the lookup, so tabId must name a tab that ws has.
    auto tab = *ws.findTab(tabId);
    DashboardWidgetInstance w;
    w.id = widgetId;
    w.type = "data_sync";
    w.size = "small";
    w.x = x;
    auto layout = tab.layout(o);
    layout.widgets.push_back(w);
    layout.configured = true;
    auto out = ws.withTab(tab.updateLayout(o, layout), kSyncT0);
    // Keeps the number of ws whatever withTab does with it. A test that needs a later revision
    // assigns it afterwards, as in remote.revision = 6 on top of a base at 5.
    out.revision = ws.revision;
    return out;
}

// Version 3 is the one the service reads as parsed; the tests pass 4 to get a backup it regards as
// newer. The backup's revision is taken from the workspace, so the two agree.
std::string backupText(const DashboardWorkspace& ws, std::int64_t version = 3) {
    DashboardBackup backup;
    backup.version = version;
    backup.revision = ws.revision;
    backup.deviceId = "other-device";
    backup.exportedAt = kSyncT0;
    backup.workspace = ws;
    return backup.encode();
}

class DashboardSyncServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<DashboardSyncService> service() { return f.container().read(dashboardSyncServiceProvider); }
    // Each call works out a fresh preview. A test that has changed the store or the transport must
    // call it again instead of reusing an earlier one.
    DashboardSyncPreview preview() { return DashboardFixture::awaitResult(service()->preview()); }
    // Parses what the transport holds at this moment, so it shows the result of an upload as
    // another device would read it.
    std::optional<DashboardBackup> cloud() {
        return parseDashboardBackup(f.transport->valueOf(kDashboardBackupKey)).backup;
    }
    DashboardFixture f;
};

// With a local revision of 3, no base and no backup, the upload becomes 3 + 1 = 4, and its
// baseRevision is 0 because there was no cloud revision to build on.
TEST_F(DashboardSyncServiceTest, FirstUploadNumbersTheNextRevisionAndClearsThePendingFlag) {
    f.storeBefore("dashboard_workspace_v1", syncWorkspaceWith(syncWorkspace(3), "home", O::portrait, "a").encode());
    EXPECT_TRUE(f.container().read(dashboardPendingBackupProvider));  // saved, no merge base
    const auto local = f.shown();
    const auto result = DashboardFixture::awaitResult(service()->upload({}, local, preview()));
    EXPECT_EQ(result.workspace.revision, 4);
    const auto doc = cloud();
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->revision, 4);
    EXPECT_EQ(doc->baseRevision, 0);
    EXPECT_EQ(doc->deviceId, "00000001-0000-4000-8000-000000000000");
    EXPECT_EQ(doc->exportedAt, f.clock->nowUtc());
    EXPECT_EQ(f.storedWorkspace()->revision, 4);
    // The merge base becomes exactly the uploaded workspace. That equality is why nothing counts
    // as pending afterwards.
    EXPECT_EQ(f.storedBase()->encode(), result.workspace.encode());
    EXPECT_FALSE(service()->hasPendingBackupChanges(result.workspace));
}

// The next number is one above the highest of the three: local 4, base 8 and cloud 10 give 11.
// Counting from the local one alone would give 5, which is below the backup being replaced.
TEST_F(DashboardSyncServiceTest, UploadRevisionExceedsCloudLocalAndBase) {
    f.storeBefore("dashboard_workspace_v1", syncWorkspace(4).encode());
    f.storeBefore("dashboard_merge_base_v1", syncWorkspace(8).encode());
    f.transport->values[kDashboardBackupKey] = backupText(syncWorkspace(10));
    const auto p = preview();
    EXPECT_EQ(p.status, DashboardBackupStatus::parsed);
    EXPECT_FALSE(p.hasConflicts());
    const auto result = DashboardFixture::awaitResult(service()->upload({}, f.shown(), p));
    EXPECT_EQ(result.workspace.revision, 11);
    // The document names the cloud revision it replaces, 10, and not the local merge base, 8.
    EXPECT_EQ(cloud()->baseRevision, 10);
}

TEST_F(DashboardSyncServiceTest, NewerBackupsAreNeverUploadedOverOrRestored) {
    f.transport->values[kDashboardBackupKey] = backupText(syncWorkspace(6), 4);
    const auto p = preview();
    EXPECT_TRUE(p.isNewerVersion);
    EXPECT_FALSE(p.plan.has_value());
    auto upload = service()->upload({}, f.shown(), p);
    // The event loop is pumped until the future is done, because waitForFinished blocks this
    // thread. The wait afterwards is there to rethrow the exception stored in the future.
    DashboardFixture::pump([&] { return upload.isFinished(); }, 2000);
    try {
        upload.waitForFinished();
        FAIL() << "uploaded over a newer backup";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), kDashboardNewerBackupError);
    }
    // The overwrite flag does not get round the version check. Unlike upload, restore throws
    // straight from the call, so no future is involved.
    EXPECT_THROW(service()->restore({}, true, p), std::logic_error);
    EXPECT_EQ(f.transport->writes, 0);
    EXPECT_FALSE(f.store->contains("dashboard_workspace_v1"));
}

// Local and remote each add a widget to the same tab but in different orientations, so a merge can
// keep both. The second argument of restore chooses between merging (false) and overwriting
// (true).
TEST_F(DashboardSyncServiceTest, RestoreOverwritesOrMerges) {
    const auto base = syncWorkspace(5);
    const auto local = syncWorkspaceWith(base, "custom1", O::portrait, "mine");
    auto remote = syncWorkspaceWith(base, "custom1", O::landscape, "theirs");
    remote.revision = 6;
    f.storeBefore("dashboard_workspace_v1", local.encode());
    f.storeBefore("dashboard_merge_base_v1", base.encode());
    f.transport->values[kDashboardBackupKey] = backupText(remote);

    const auto merged = service()->restore({}, false, preview());
    EXPECT_EQ(merged.findTab("custom1")->portrait.widgets.size(), 1u);
    EXPECT_EQ(merged.findTab("custom1")->landscape.widgets.size(), 1u);
    EXPECT_TRUE(service()->hasPendingBackupChanges(merged));  // local changes the cloud lacks

    // Needs a new preview, since the merge above has changed the stored workspace. Overwriting
    // drops the local widget and stores the remote text as both workspace and base, which leaves
    // nothing pending.
    const auto overwritten = service()->restore({}, true, preview());
    EXPECT_EQ(overwritten.encode(), remote.encode());
    EXPECT_EQ(f.storedWorkspace()->encode(), remote.encode());
    EXPECT_EQ(f.storedBase()->encode(), remote.encode());
    EXPECT_FALSE(service()->hasPendingBackupChanges(overwritten));
    // Neither kind of restore writes to the cloud; sending the merged result is left to a later
    // upload.
    EXPECT_EQ(f.transport->writes, 0);

    f.transport->values.clear();
    try {
        service()->restore({}, true, preview());
        FAIL() << "restored without a backup";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), kDashboardNoBackupError);
    }
}

// Shows the order inside an upload: the local save with the new revision, max(2, 1) + 1 = 3,
// happens although the backup write fails, while the base stays at 1. Moving the base as well
// would make changes the cloud never received look backed up.
TEST_F(DashboardSyncServiceTest, AFailedBackupWriteKeepsTheLocalSaveAndTheOldBase) {
    f.storeBefore("dashboard_workspace_v1", syncWorkspace(2).encode());
    f.storeBefore("dashboard_merge_base_v1", syncWorkspace(1).encode());
    f.transport->failWrites = true;
    auto upload = service()->upload({}, f.shown(), preview());
    DashboardFixture::pump([&] { return upload.isFinished(); }, 2000);
    EXPECT_THROW(upload.waitForFinished(), std::runtime_error);
    EXPECT_EQ(f.storedWorkspace()->revision, 3);
    EXPECT_EQ(f.storedBase()->revision, 1);
}

// Adds the keeper to the service tests. A keeper may act on the backup as soon as it is
// constructed, so seed() has to run first.
class DashboardBackupKeeperTest : public DashboardSyncServiceTest {
protected:
    std::optional<DashboardSyncNotice> notice() { return f.container().read(dashboardSyncNoticeProvider); }
    void seed(const std::optional<DashboardWorkspace>& local, const std::optional<DashboardWorkspace>& base,
              const std::optional<std::string>& backup) {
        if (local) f.storeBefore("dashboard_workspace_v1", local->encode());
        if (base) f.storeBefore("dashboard_merge_base_v1", base->encode());
        // Placed straight into the values, as a backup that was there before the keeper. The tests
        // use put() instead to deliver a value to a keeper that is already alive.
        if (backup) f.transport->values[kDashboardBackupKey] = *backup;
    }
};

TEST_F(DashboardBackupKeeperTest, ASecondDeviceRestoresAtOnceAndThenRestsAfterARestart) {
    const auto remote = syncWorkspaceWith(syncWorkspace(5), "home", O::portrait, "r");
    seed(std::nullopt, std::nullopt, backupText(remote));
    {
        DashboardBackupKeeper keeper(f.container());
        // The constructor alone has applied the backup. With no stored workspace there is nothing
        // to merge, so the remote text is taken whole and the notice says restored.
        EXPECT_EQ(f.shown().encode(), remote.encode());
        EXPECT_EQ(f.storedWorkspace()->encode(), remote.encode());
        EXPECT_EQ(f.storedBase()->encode(), remote.encode());
        EXPECT_EQ(notice(), (DashboardSyncNotice{DashboardSyncNoticeKind::restored, 5}));
        EXPECT_FALSE(f.container().read(dashboardPendingBackupProvider));
    }
    // A second fixture plays the restarted app: it takes over the stored workspace, the merge base
    // and the backup. The base already includes revision 5, so the new keeper gives no notice.
    DashboardFixture restarted;
    restarted.storeBefore("dashboard_workspace_v1", *f.store->getString("dashboard_workspace_v1"));
    restarted.storeBefore("dashboard_merge_base_v1", *f.store->getString("dashboard_merge_base_v1"));
    restarted.transport->values = f.transport->values;
    DashboardBackupKeeper keeper(restarted.container());
    EXPECT_FALSE(restarted.container().read(dashboardSyncNoticeProvider).has_value());
    EXPECT_EQ(restarted.shown().encode(), remote.encode());
}

TEST_F(DashboardBackupKeeperTest, ChangesOfDifferentUnitsMergeAndStayPending) {
    const auto base = syncWorkspace(5);
    const auto local = syncWorkspaceWith(base, "custom1", O::portrait, "mine");
    auto remote = syncWorkspaceWith(base, "custom1", O::landscape, "theirs");
    remote.revision = 6;
    seed(local, base, backupText(base));
    DashboardBackupKeeper keeper(f.container());
    EXPECT_FALSE(notice().has_value());  // the base includes the current backup

    f.transport->put(kDashboardBackupKey, backupText(remote));
    const auto shown = f.shown();
    EXPECT_EQ(shown.findTab("custom1")->portrait.widgets.at(0).id, "mine");
    EXPECT_EQ(shown.findTab("custom1")->landscape.widgets.at(0).id, "theirs");
    // The merge holds a local widget that the backup lacks, so it gets a number of its own: one
    // above local 5 and remote 6. The base becomes the remote workspace at 6, which keeps the
    // local widget pending.
    EXPECT_EQ(shown.revision, 7);
    EXPECT_EQ(f.storedWorkspace()->encode(), shown.encode());
    EXPECT_EQ(f.storedBase()->encode(), remote.encode());
    EXPECT_EQ(notice(), (DashboardSyncNotice{DashboardSyncNoticeKind::merged, 6}));
    EXPECT_TRUE(f.container().read(dashboardPendingBackupProvider));
}

TEST_F(DashboardBackupKeeperTest, ConflictsInvalidAndNewerBackupsChangeNothing) {
    const auto base = syncWorkspace(5);
    const auto local = syncWorkspaceWith(base, "home", O::portrait, "mine");
    // Changes the same tab and orientation as the local workspace, with another widget at column
    // 2. Both sides differ from the base in one unit, which makes it a conflict.
    auto remote = syncWorkspaceWith(base, "home", O::portrait, "theirs", 2);
    remote.revision = 6;
    seed(local, base, std::nullopt);
    DashboardBackupKeeper keeper(f.container());
    const auto storedLocal = f.store->getString("dashboard_workspace_v1");
    const auto storedBase = f.store->getString("dashboard_merge_base_v1");

    // The values go one after another to the same keeper. The unreadable text has no revision to
    // report, whereas the newer version still reports its revision 6 although it is not applied.
    struct Case {
        std::string value;
        DashboardSyncNotice expected;
    } const cases[] = {
        {backupText(remote), {DashboardSyncNoticeKind::conflict, 6}},
        {"{", {DashboardSyncNoticeKind::invalidBackup, std::nullopt}},
        {backupText(remote, 4), {DashboardSyncNoticeKind::newerBackup, 6}},
    };
    for (const auto& c : cases) {
        f.transport->put(kDashboardBackupKey, c.value);
        EXPECT_EQ(notice(), c.expected) << c.value.substr(0, 30);
        EXPECT_EQ(f.store->getString("dashboard_workspace_v1"), storedLocal);
        EXPECT_EQ(f.store->getString("dashboard_merge_base_v1"), storedBase);
        EXPECT_EQ(f.shown().encode(), local.encode());
    }
}

TEST_F(DashboardBackupKeeperTest, ValuesDuringAManualOperationWaitForTheNextWrite) {
    const auto base = syncWorkspace(5);
    auto remote = syncWorkspaceWith(base, "custom2", O::portrait, "theirs");
    remote.revision = 6;
    seed(base, base, backupText(base));
    DashboardBackupKeeper keeper(f.container());
    // While the count of manual operations is above zero, the keeper leaves arriving values alone,
    // so it cannot change the workspace under a running upload or restore.
    service()->beginManualOperation();
    f.transport->put(kDashboardBackupKey, backupText(remote));
    EXPECT_FALSE(notice().has_value());
    EXPECT_TRUE(f.shown().findTab("custom2")->portrait.widgets.empty());
    service()->endManualOperation();
    // The count stops at 0 on a surplus call. At -1 the next begin would only bring it back to 0
    // and hold nothing off.
    service()->endManualOperation();  // never below zero
    EXPECT_EQ(service()->manualOperationCount(), 0);
    f.transport->put("some.other.key", "x");  // any write to the table re-emits
    // The notice is merged even though the local workspace equals the base and has no changes of
    // its own.
    EXPECT_EQ(notice(), (DashboardSyncNotice{DashboardSyncNoticeKind::merged, 6}));
    EXPECT_EQ(f.shown().findTab("custom2")->portrait.widgets.size(), 1u);
}

// Equal revision numbers do not prove equal content. Both uploads are number 6, so comparing
// numbers alone would take the other device's backup as already included and its widget would go
// unnoticed. The edits are in different orientations, yet the result is a conflict and nothing
// changes.
TEST_F(DashboardBackupKeeperTest, TwoUploadsFromOneBaseDoNotPassForMerged) {
    // This device uploaded revision 6; another device uploaded its own revision 6 from the same base, and won.
    const auto base = syncWorkspace(5);
    auto ours = syncWorkspaceWith(base, "home", O::portrait, "ours");
    ours.revision = 6;
    auto theirs = syncWorkspaceWith(base, "home", O::landscape, "theirs");
    theirs.revision = 6;
    seed(ours, ours, backupText(ours));
    DashboardBackupKeeper keeper(f.container());
    EXPECT_FALSE(notice().has_value());  // our own upload: already included

    f.transport->put(kDashboardBackupKey, backupText(theirs));
    EXPECT_EQ(notice(), (DashboardSyncNotice{DashboardSyncNoticeKind::conflict, 6}));
    EXPECT_EQ(f.shown().encode(), ours.encode());
    EXPECT_EQ(f.storedBase()->encode(), ours.encode());
}

TEST_F(DashboardBackupKeeperTest, ACommitDuringTheMergeIsKept) {
    const auto base = syncWorkspace(5);
    auto remote = syncWorkspaceWith(base, "custom1", O::landscape, "theirs");
    remote.revision = 6;
    seed(base, base, backupText(base));
    DashboardBackupKeeper keeper(f.container());

    static const DashboardWidgetDefinition kind{"data_sync", 1, {DashboardWidgetSize::small},
                                                DashboardWidgetSize::small, {}};
    std::string added;
    // Runs inside the keeper's merge, right after it has stored the new base, and commits a widget
    // at that point as a user might.
    f.store->afterWrite = [&](const std::string& key) {
        // The commit made by addWidget writes the workspace key and may enter this hook again. The
        // key test stops that call, since added is still empty until addWidget returns.
        if (key != "dashboard_merge_base_v1" || !added.empty()) return;
        DashboardNewWidget n;
        n.definition = &kind;
        n.tabId = "home";
        n.orientation = O::portrait;
        n.size = DashboardWidgetSize::small;
        added = f.controller()->addWidget(n);
    };
    f.transport->put(kDashboardBackupKey, backupText(remote));
    ASSERT_FALSE(added.empty());
    const auto shown = f.shown();
    EXPECT_NE(shown.findTab("home")->portrait.find(added), nullptr);
    EXPECT_EQ(shown.findTab("custom1")->landscape.widgets.size(), 1u);
    // The stored and the shown workspace both hold the added widget, so no later step of the merge
    // has put an earlier copy over it.
    EXPECT_EQ(f.storedWorkspace()->encode(), shown.encode());
    EXPECT_EQ(f.storedBase()->encode(), remote.encode());
    EXPECT_EQ(notice(), (DashboardSyncNotice{DashboardSyncNoticeKind::merged, 6}));
}

}  // namespace
}  // namespace qv
