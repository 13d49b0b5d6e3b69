/*
 * Drives DashboardSyncPage by clicks and checks what it shows, what reaches the cloud backup and
 * what stays stored on the device. Most tests use a rig whose sync engine is scripted: it counts
 * pulls and runs, and can fail them or hold them open until the test releases them. Such a test
 * stores the workspaces, the backup and the failures first, then opens the page, clicks, and waits
 * until the page is idle before it looks at the results. The last test instead lets two devices
 * with real engines meet at a loopback cloud. Widget ids such as "mine" and "theirs" show which
 * side a merged layout came from.
 */
#include "features/dashboard/presentation/dashboard_sync_page.h"

#include "core/domain/dashboard_orientation.h"
#include "core/localization/l10n_ext.h"
#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_backup.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_controller.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/dashboard_fixture.h"
#include "support/fake_clock.h"
#include "support/sync_cloud_device.h"
#include "support/temp_dir.h"
#include "support/screens.h"
#include "support/themed_host.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using SyncPageO = DashboardOrientation;
using testing::DashboardFixture;

// One fixed instant for the workspaces built here, so that the time of the run never enters the
// encoded texts that the tests compare.
const DateTime kSyncPageT0 = DateTime::utc(2025, 1, 1);

// The default workspace at revision 1. Tests use it as the merge base and also as the start of
// both edited sides, so a difference between the sides comes from the edits alone.
DashboardWorkspace syncPageBase() {
    auto ws = DashboardWorkspace::defaults(std::nullopt, kSyncPageT0);
    ws.revision = 1;
    return ws;
}

// `ws` with one more small widget of that id on the tab's layout in the orientation.
DashboardWorkspace syncPageWith(const DashboardWorkspace& ws, const std::string& tabId, SyncPageO o,
                                const std::string& widgetId) {
    // The lookup is dereferenced unchecked, so tabId must name an existing tab. The tab is a copy;
    // the caller's workspace stays as it was.
    auto tab = *ws.findTab(tabId);
    DashboardWidgetInstance w;
    w.id = widgetId;
    w.type = "data_sync";
    w.size = "small";
    auto layout = tab.layout(o);
    layout.widgets.push_back(w);
    layout.configured = true;
    auto out = ws.withTab(tab.updateLayout(o, layout), kSyncPageT0);
    // Puts the input's revision back whatever withTab made of it, so that the test alone decides
    // it. Both sides of a conflict thus stand at 1 until the test raises the cloud's side to 2.
    out.revision = ws.revision;
    return out;
}

// `ws` with another caption for the tab in one orientation; the other orientation keeps its own.
// The label is passed on untrimmed, which the tab label test needs. The revision is not put back
// here as it is in syncPageWith, so a test that needs a certain revision sets it afterwards.
DashboardWorkspace syncPageCaption(const DashboardWorkspace& ws, const std::string& tabId, SyncPageO o,
                                   const std::string& label) {
    auto tab = *ws.findTab(tabId);
    auto meta = tab.meta(o);
    meta.label = label;
    return ws.withTab(tab.withMeta(o, meta), kSyncPageT0);
}

// The text of a backup of `ws` as another device would leave it in the cloud. The backup's own
// revision is copied from the workspace, so the two agree. The page accepts version 3; with 4 it
// refuses the backup as made by a newer app.
std::string syncPageBackup(const DashboardWorkspace& ws, std::int64_t version = 3) {
    DashboardBackup backup;
    backup.version = version;
    backup.revision = ws.revision;
    backup.deviceId = "other-device";
    backup.exportedAt = kSyncPageT0;
    backup.workspace = ws;
    return backup.encode();
}

// The ids in layout order. Tests compare the whole list, so a widget too many fails them just like
// a missing one. The tab must exist.
std::vector<std::string> syncPageWidgetIds(const DashboardWorkspace& ws, const std::string& tabId, SyncPageO o) {
    std::vector<std::string> ids;
    for (const auto& w : ws.findTab(tabId)->layout(o).widgets) ids.push_back(w.id);
    return ids;
}

// Waits for a condition, by default for up to 15 seconds. The result says whether it came true, so
// callers assert it before they look further.
bool syncPagePump(const std::function<bool()>& done, int ms = 15000) { return test::pumpUntil(done, ms); }

// The engine as the page's sync controller sees it: counts the calls and answers as the test says.
class SyncPageRunner final : public SyncRunner {
public:
    // The count rises before the answer is chosen, so failed and held calls are counted too: a
    // test can expect one run although that run failed.
    QFuture<SyncRunSummary> run() override {
        ++runs;
        return answer(runFailure, holdRun);
    }
    QFuture<SyncRunSummary> pullOnly() override {
        ++pulls;
        return answer(pullFailure, holdPull);
    }
    // Ends the held call, with the failure if there is one, else with an empty summary. A call
    // must be waiting; if none is, the assertion records a failure and leaves only this method,
    // not the test that called it.
    void release(std::exception_ptr failure = {}) {
        ASSERT_TRUE(held.has_value());
        if (failure)
            held->setException(failure);
        else
            held->addResult(SyncRunSummary{});
        // A promise takes no result or exception once it is finished, so this follows them. The
        // reset afterwards makes has_value() mean that a call is waiting right now, which a test
        // polls.
        held->finish();
        held.reset();
    }

    int pulls = 0;
    int runs = 0;
    // Failures and holds are read at each call, not when the page opens, so a test can change them
    // between two clicks.
    std::exception_ptr pullFailure, runFailure;
    bool holdPull = false, holdRun = false;
    std::optional<QPromise<SyncRunSummary>> held;

private:
    QFuture<SyncRunSummary> answer(std::exception_ptr failure, bool hold) {
        // Holding goes before failing: with both set the call waits, and release() alone decides
        // how it ends. There is room for one promise, so a second held call would replace the
        // first, whose future would then be cancelled.
        if (hold) {
            held.emplace();
            held->start();
            return held->future();
        }
        if (failure) return QtFuture::makeExceptionalFuture<SyncRunSummary>(failure);
        return QtFuture::makeReadyFuture(SyncRunSummary{});
    }
};

// One device without a cloud: in-memory preferences and backup, the real sync controller over a scripted
// engine, and the page in a themed host.
// Shows the page in the host, laid out.
DashboardSyncPage* syncPageShown(test::ThemedHost& host, DashboardSyncPage* page) {
    host.setContent(page);
    host.show();
    test::drainEvents();
    return page;
}

// Clicks the control of that name, which must be there and enabled.
void syncPageClickOn(QWidget* control, const char* name) {
    // These assertions return from this helper only; the test goes on after a missing or disabled
    // control. The name in the output tells which click it was.
    ASSERT_NE(control, nullptr) << name;
    ASSERT_TRUE(control->isEnabled()) << name;
    QTest::mouseClick(control, Qt::LeftButton);
    // Runs what the click has posted. An operation that waits for the engine or the cloud may
    // still be going on afterwards, which is what settle() is for.
    test::drainEvents();
}

// The page's surroundings, with `runner` in the place of the engine. `page` is null until open(),
// and the methods that look into the page need it. After a test has replaced the host's content it
// asks the service, the transport or the host instead, until it opens a page again.
struct SyncPageRig {
    explicit SyncPageRig(bool signedIn = true, Brightness brightness = Brightness::light,
                         const QString& lang = QStringLiteral("en"))
        : host(brightness, lang, QSize(1000, 820)) {
        // The controller shares `runner` with the test, so counts can be read and failures set
        // while the page is open. Whether a user is signed in is fixed for the life of the rig.
        f.extraOverrides = {
            sessionUserIdProvider.overrideWithValue(signedIn ? std::optional<std::string>("usr_1") : std::nullopt),
            syncControllerProvider.overrideWithValue(std::make_shared<SyncController>(nullptr, runner)),
        };
    }
    // Here `mine` over the merge base `base`; in the cloud's backup `theirs`.
    void storeDiverged(const DashboardWorkspace& base, const DashboardWorkspace& mine,
                       const DashboardWorkspace& theirs) {
        // Sets up a three-way comparison. A layout that only one side changed against the base
        // merges without a question, while one that both sides changed differently becomes a
        // conflict row. Call it before open(), since the two preferences have to be there when the
        // container is made.
        f.storeBefore("dashboard_workspace_v1", mine.encode());
        f.storeBefore("dashboard_merge_base_v1", base.encode());
        f.transport->values[kDashboardBackupKey] = syncPageBackup(theirs);
    }
    // The usual conflict: "mine" here and "theirs" (one revision on) in the cloud, both in custom1's landscape
    // layout over one merge base.
    void storeLandscapeConflict() {
        const auto base = syncPageBase();
        auto theirs = syncPageWith(base, "custom1", SyncPageO::landscape, "theirs");
        theirs.revision = 2;
        storeDiverged(base, syncPageWith(base, "custom1", SyncPageO::landscape, "mine"), theirs);
    }
    // The container is made on the first opening, after the test stored its preferences.
    DashboardSyncPage* open() {
        // The scope is attached to the host before the page goes in, so that the page finds the
        // container when it builds. A further open() makes a new page over the same preferences
        // and transport.
        ProviderScope::attach(&host, &f.container());
        page = new DashboardSyncPage([this](const std::string& to) { went.push_back(to); });
        return syncPageShown(host, page);
    }
    // A shown button only.
    void click(const char* name) {
        // A hidden button fails here. A missing one is passed on as null, so that syncPageClickOn
        // reports it by name.
        auto* button = page->findChild<QAbstractButton*>(name);
        if (button) {
            ASSERT_TRUE(button->isVisibleTo(page)) << name;
        }
        syncPageClickOn(button, name);
    }
    // Waits for the end of an operation, not for its success: a refusal or a failed upload ends
    // the busy state too, so tests go on to check message() and showsPreview().
    bool settle() { return syncPagePump([this] { return !page->busy(); }); }
    // A missing label, a hidden one and a blank one all give an empty string, so an empty result
    // does not prove that the label exists.
    QString text(const char* name) const {
        auto* label = page->findChild<QLabel*>(name);
        return label && label->isVisibleTo(page) ? label->text() : QString();
    }
    bool visible(const char* name) const {
        auto* w = page->findChild<QWidget*>(name);
        return w && w->isVisibleTo(page);
    }
    // The text of the snackbar on show, or an empty string when there is none. Where it has
    // several labels with text, the last one found counts as the message.
    QString snackbar() const {
        QWidget* current = host.messenger()->current();
        if (!current) return {};
        QString out;
        for (auto* label : current->findChildren<QLabel*>())
            if (!label->text().isEmpty()) out = label->text();
        return out;
    }
    // Comes from the container and not from the page, so operations can still be watched after the
    // page has been closed.
    std::shared_ptr<DashboardSyncService> service() { return f.container().read(dashboardSyncServiceProvider); }
    // Parses what the transport holds at the moment of the call. The result is empty when that
    // yields no backup, so tests assert it before they read from it.
    std::optional<DashboardBackup> cloud() const {
        return parseDashboardBackup(f.transport->valueOf(kDashboardBackupKey)).backup;
    }

    // The order of these members matters. They are destroyed in reverse, so the host with its page
    // goes before the fixture whose container is attached to it.
    DashboardFixture f;
    std::shared_ptr<SyncPageRunner> runner = std::make_shared<SyncPageRunner>();
    test::ThemedHost host;
    DashboardSyncPage* page = nullptr;
    // The locations the page asked to go to, in order, so a repeated or wrong request shows as
    // well.
    std::vector<std::string> went;
};


// Calls dashboardTabLabel directly, without a page. "  Growth  " comes back trimmed, and "   "
// trims to nothing, so the tab falls back to its built-in "Custom 2". An unknown id is not an
// error: "custom9" gets the name of the third custom tab.
TEST(DashboardSyncTabLabel, CaptionOfTheOrientationElseTheTabsOwnName) {
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    auto ws = syncPageCaption(syncPageBase(), "custom1", SyncPageO::landscape, "  Growth  ");
    ws = syncPageCaption(ws, "custom2", SyncPageO::portrait, "   ");
    ws = syncPageCaption(ws, "home", SyncPageO::portrait, "Start");
    const struct {
        const char* tab;
        SyncPageO orientation;
        const char* label;
    } cases[] = {
        {"custom1", SyncPageO::landscape, "Growth"},
        {"custom1", SyncPageO::portrait, "Custom 1"},  // the caption belongs to the other orientation
        {"custom2", SyncPageO::portrait, "Custom 2"},  // blank caption
        {"custom3", SyncPageO::landscape, "Custom 3"},
        {"home", SyncPageO::portrait, "Start"},
        {"home", SyncPageO::landscape, "Dashboard"},
        {"custom9", SyncPageO::portrait, "Custom 3"},  // no such tab
    };
    for (const auto& c : cases)
        EXPECT_EQ(dashboardTabLabel(l10n, ws, c.tab, c.orientation).toStdString(), c.label) << c.tab;
}

TEST(DashboardSyncPage, SignedOutOffersOnlyTheWayToCloudSync) {
    // The rounds differ only in the theme, for the saved screens. Each has its own rig, so the
    // visited locations and the call counts start empty.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SyncPageRig rig(false, brightness);
        rig.open();
        EXPECT_EQ(rig.page->appPage()->title(), "Dashboard backup");
        EXPECT_EQ(rig.text("dashboardSyncSignInText"),
                  "Sign in and enable cloud sync before uploading or restoring dashboard settings.");
        EXPECT_FALSE(rig.visible("dashboardSyncUpload"));
        EXPECT_FALSE(rig.visible("dashboardSyncRestore"));
        rig.host.save("dashboard_sync_page_signed_out");
        rig.click("dashboardSyncSignIn");
        EXPECT_EQ(rig.went, std::vector<std::string>{"/settings/sync"});
        // An operation started anyway asks for sign-in and reaches no cloud.
        rig.page->prepare(DashboardSyncPage::Action::restore);
        test::drainEvents();
        // The message is the same sentence as the hint already on the page, so comparing the two
        // avoids spelling it out twice.
        EXPECT_EQ(rig.page->message(), rig.text("dashboardSyncSignInText"));
        EXPECT_EQ(rig.runner->pulls, 0);
    }
}

// One open page goes through three states without any operation being started. Workspace and merge
// base are equal at first, so it reads as backed up. Then the workspace differs from the base, so
// changes are pending. At last a conflict notice wins, although the pending change is still there.
TEST(DashboardSyncPage, StatusLineFollowsNoticeAndPendingChanges) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SyncPageRig rig(true, brightness);
        rig.f.storeBefore("dashboard_workspace_v1", syncPageBase().encode());
        rig.f.storeBefore("dashboard_merge_base_v1", syncPageBase().encode());
        rig.open();
        EXPECT_EQ(rig.text("dashboardSyncStatus"), "Dashboard layout is backed up to the cloud");
        EXPECT_EQ(rig.page->findChild<QPushButton*>("dashboardSyncUpload")->text(), "Upload to server");
        rig.host.save("dashboard_sync_page_signed_in_idle");

        const auto changed = syncPageWith(syncPageBase(), "home", SyncPageO::portrait, "w1");
        // The stored text and the controller's workspace are changed together, since the device
        // would otherwise save one workspace and show another.
        rig.f.preferences->setDashboardWorkspaceJson(changed.encode());
        rig.f.controller()->replaceFromSync(changed);
        test::drainEvents();
        EXPECT_EQ(rig.text("dashboardSyncStatus"), "Local changes are not backed up yet");
        rig.host.save("dashboard_sync_page_pending");

        // The notice is set by hand; no pull or preview has found a conflict here. The status line
        // and the caption of the upload button must both follow it.
        rig.f.container().read(dashboardSyncNoticeProvider.notifier())->set({DashboardSyncNoticeKind::conflict, 4});
        test::drainEvents();
        EXPECT_EQ(rig.text("dashboardSyncStatus"),
                  "Cloud dashboard settings conflict with this device. Review them before uploading.");
        EXPECT_EQ(rig.page->findChild<QPushButton*>("dashboardSyncUpload")->text(), "Resolve conflicts");
        rig.host.save("dashboard_sync_page_conflict_notice");
    }
}

// Workspace and merge base are equal, so the upload ends within the click and the test needs no
// settle(). The pull count of zero shows that the check for pending changes comes before the cloud
// is asked.
TEST(DashboardSyncPage, NothingPendingUploadsNothingAndPullsNothing) {
    SyncPageRig rig;
    rig.f.storeBefore("dashboard_workspace_v1", syncPageBase().encode());
    rig.f.storeBefore("dashboard_merge_base_v1", syncPageBase().encode());
    rig.open();
    rig.click("dashboardSyncUpload");
    EXPECT_EQ(rig.snackbar(), "Nothing to upload");
    EXPECT_EQ(rig.runner->pulls, 0);
    EXPECT_EQ(rig.f.transport->writes, 0);
    EXPECT_EQ(rig.service()->manualOperationCount(), 0);
    EXPECT_FALSE(rig.page->busy());
}

// With no backup in the cloud there is nothing to conflict with, so one click goes all the way:
// pull, write, then a run of the engine to push the result.
TEST(DashboardSyncPage, UploadWithoutACloudBackupRunsAtOnceEvenWhenTheSyncRunFails) {
    SyncPageRig rig;
    const auto mine = syncPageWith(syncPageBase(), "custom1", SyncPageO::landscape, "mine");
    rig.f.storeBefore("dashboard_workspace_v1", mine.encode());  // no merge base: pending
    // Only run() fails. The pull before it still succeeds, so the backup is already written when
    // the error comes.
    rig.runner->runFailure = std::make_exception_ptr(std::runtime_error("cloud unreachable"));
    rig.open();
    rig.click("dashboardSyncUpload");
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.runner->pulls, 1);
    EXPECT_EQ(rig.runner->runs, 1);  // the push after the upload; its failure is not reported
    EXPECT_EQ(rig.snackbar(), "Dashboard settings uploaded.");
    EXPECT_EQ(rig.page->message(), "");
    EXPECT_FALSE(rig.page->showsPreview());
    const auto doc = rig.cloud();
    ASSERT_TRUE(doc);
    EXPECT_EQ(syncPageWidgetIds(doc->workspace, "custom1", SyncPageO::landscape), std::vector<std::string>{"mine"});
    // Screen and backup hold the same encoded workspace, revision included, and nothing is pending
    // any more. An upload that left the old merge base in place would still count as a local
    // change.
    EXPECT_EQ(rig.f.shown().encode(), doc->workspace.encode());
    EXPECT_FALSE(rig.f.container().read(dashboardPendingBackupProvider));
    EXPECT_EQ(rig.service()->manualOperationCount(), 0);
}

TEST(DashboardSyncPage, EveryRefusalEndsAsAMessageWithoutPreviewOrWrite) {
    const std::string snapshotText =
        "The cloud event log is older than this device's cursor. Restore the latest snapshot to continue syncing. "
        "Restoring replaces local synced data, and a local database backup is created first.";
    // A row either fails the pull or lets it pass and leaves no backup, a cut-off one or one of
    // version 4. A stopped sync shows its own text, except for the code snapshot_required: there
    // "Snapshot required." gives way to the longer explanation in snapshotText.
    const struct {
        const char* what;
        DashboardSyncPage::Action action;
        std::exception_ptr pullFailure;
        std::optional<std::string> backup;
        std::string message;
    } cases[] = {
        {"snapshot required", DashboardSyncPage::Action::upload,
         std::make_exception_ptr(SyncStoppedException("snapshot_required", "Snapshot required.")), std::nullopt,
         snapshotText},
        {"other stop", DashboardSyncPage::Action::restore,
         std::make_exception_ptr(SyncStoppedException("device_revoked", "This device was removed.")), std::nullopt,
         "This device was removed."},
        {"not configured", DashboardSyncPage::Action::upload,
         std::make_exception_ptr(SyncNotConfiguredException(SyncNotConfiguredException::kNotEnabled)), std::nullopt,
         "Bad state: Sync is not enabled."},
        {"no backup to restore", DashboardSyncPage::Action::restore, nullptr, std::nullopt,
         "No cloud dashboard backup was found."},
        {"invalid backup, upload", DashboardSyncPage::Action::upload, nullptr, std::string("{\"schema\":"),
         "The cloud dashboard backup is invalid and was not applied."},
        {"newer backup", DashboardSyncPage::Action::restore, nullptr, syncPageBackup(syncPageBase(), 4),
         "This dashboard backup was created by a newer Quenvale version. Update the app first."},
    };
    for (const auto& c : cases) {
        SyncPageRig rig;
        // A difference from the merge base is needed for the upload rows. Without it the click
        // would end at "Nothing to upload" and never reach the refusal under test.
        const auto mine = syncPageWith(syncPageBase(), "home", SyncPageO::portrait, "mine");
        rig.f.storeBefore("dashboard_workspace_v1", mine.encode());
        rig.f.storeBefore("dashboard_merge_base_v1", syncPageBase().encode());
        if (c.backup) rig.f.transport->values[kDashboardBackupKey] = *c.backup;
        rig.runner->pullFailure = c.pullFailure;
        rig.open();
        rig.click(c.action == DashboardSyncPage::Action::upload ? "dashboardSyncUpload" : "dashboardSyncRestore");
        ASSERT_TRUE(rig.settle()) << c.what;
        EXPECT_EQ(rig.page->message().toStdString(), c.message) << c.what;
        EXPECT_EQ(rig.text("dashboardSyncMessage").toStdString(), c.message) << c.what;
        EXPECT_FALSE(rig.page->showsPreview()) << c.what;
        EXPECT_EQ(rig.runner->runs, 0) << c.what;
        EXPECT_EQ(rig.f.transport->writes, 0) << c.what;
        // The stored workspace is unchanged to the last character. The service counts no open
        // operation and the upload button is enabled again, so the user can retry.
        EXPECT_EQ(rig.f.storedWorkspace()->encode(), mine.encode()) << c.what;
        EXPECT_EQ(rig.service()->manualOperationCount(), 0) << c.what;
        EXPECT_TRUE(rig.page->findChild<QPushButton*>("dashboardSyncUpload")->isEnabled()) << c.what;
    }
}

// Here the portrait layout changed, in the cloud the landscape one, so nothing overlaps. A restore
// still stops to ask, because the user has to pick between two outcomes: merging keeps both
// changes, while overwriting takes the cloud's workspace and "mine" disappears.
TEST(DashboardSyncPage, RestoreAlwaysPreviewsThenMergesOrOverwrites) {
    for (const bool overwrite : {false, true}) {
        SyncPageRig rig(true, overwrite ? Brightness::dark : Brightness::light);
        const auto base = syncPageBase();
        const auto mine = syncPageWith(base, "custom1", SyncPageO::portrait, "mine");
        auto theirs = syncPageWith(base, "custom1", SyncPageO::landscape, "theirs");
        theirs.revision = 2;
        rig.storeDiverged(base, mine, theirs);
        rig.open();
        rig.click("dashboardSyncRestore");
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(rig.page->showsPreview());  // no conflicts, yet shown
        EXPECT_EQ(rig.text("dashboardSyncPreviewTitle"), "No conflicts found");
        EXPECT_TRUE(rig.visible("dashboardSyncRestoreHint"));
        EXPECT_FALSE(rig.visible("dashboardSyncApplyUpload"));
        rig.host.save("dashboard_sync_page_restore_preview");
        rig.click(overwrite ? "dashboardSyncOverwrite" : "dashboardSyncMerge");
        // There is no settle() before this: the pull was done for the preview, and applying a
        // restore finishes within the click.
        EXPECT_EQ(rig.snackbar(), "Dashboard settings restored.");
        EXPECT_FALSE(rig.page->showsPreview());
        const auto shown = rig.f.shown();
        EXPECT_EQ(syncPageWidgetIds(shown, "custom1", SyncPageO::landscape), std::vector<std::string>{"theirs"});
        EXPECT_EQ(syncPageWidgetIds(shown, "custom1", SyncPageO::portrait),
                  overwrite ? std::vector<std::string>{} : std::vector<std::string>{"mine"});
        // After a merge the device holds "mine", which the cloud lacks, so a backup is pending.
        // After an overwrite both sides are equal and nothing is. Either way the restore neither
        // writes to the cloud nor starts a run.
        EXPECT_EQ(rig.f.container().read(dashboardPendingBackupProvider), !overwrite);
        EXPECT_EQ(rig.f.container().read(dashboardSyncNoticeProvider),
                  (DashboardSyncNotice{DashboardSyncNoticeKind::restored, std::nullopt}));
        EXPECT_EQ(rig.f.transport->writes, 0);
        EXPECT_EQ(rig.runner->runs, 0);
        EXPECT_EQ(rig.service()->manualOperationCount(), 0);
    }
}

// The two conflicts are of different kinds, a layout and a caption, on different tabs and
// orientations. The final choices differ as well, so a choice applied to the wrong row would show
// in the uploaded backup.
TEST(DashboardSyncPage, ConflictPreviewStartsOnKeepLocalAndTheChoicesReachTheUpload) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SyncPageRig rig(true, brightness);
        const auto base = syncPageBase();
        auto mine = syncPageWith(base, "custom1", SyncPageO::landscape, "mine");
        mine = syncPageCaption(mine, "custom2", SyncPageO::portrait, "Mine");
        auto theirs = syncPageWith(base, "custom1", SyncPageO::landscape, "theirs");
        theirs = syncPageCaption(theirs, "custom2", SyncPageO::portrait, "Theirs");
        theirs.revision = 2;
        rig.storeDiverged(base, mine, theirs);
        rig.open();
        rig.click("dashboardSyncUpload");
        ASSERT_TRUE(rig.settle());
        ASSERT_TRUE(rig.page->showsPreview());
        EXPECT_EQ(rig.f.transport->writes, 0);  // conflicts wait for the user
        EXPECT_EQ(rig.text("dashboardSyncPreviewTitle"), "Choose how to resolve conflicts");
        EXPECT_FALSE(rig.visible("dashboardSyncRestoreHint"));
        EXPECT_EQ(rig.page->findChild<QPushButton*>("dashboardSyncApplyUpload")->text(), "Resolve conflicts");
        // These pointers are used through the next clicks: a choice changes the row in place and
        // does not rebuild the panel. Cancel ends that, so the rows are looked up again for the
        // second preview.
        const auto rows = rig.page->findChildren<QWidget*>("dashboardSyncConflictRow");
        ASSERT_EQ(rows.size(), 2);
        std::vector<std::string> titles;
        for (QWidget* row : rows) {
            titles.push_back(row->findChild<QLabel*>("dashboardSyncConflictTitle")->text().toStdString());
            EXPECT_EQ(row->property("choice").toString(), "local");
        }
        // The keyboard moves on to the first choice.
        EXPECT_EQ(rig.page->window()->focusWidget(), rows[0]->findChild<QAbstractButton*>("dashboardSyncKeepLocal"));
        // The captions shown are this device's.
        EXPECT_EQ(titles, (std::vector<std::string>{"Custom 1 · Landscape · Layout", "Mine · Portrait · Tab settings"}));
        rig.click("dashboardSyncUseAllCloud");
        for (QWidget* row : rows) EXPECT_EQ(row->property("choice").toString(), "remote");
        // The click goes through the row, because both rows use the same control names and a
        // lookup from the page would find the control of the first one.
        QTest::mouseClick(rows[1]->findChild<QAbstractButton*>("dashboardSyncKeepLocal"), Qt::LeftButton);
        test::drainEvents();
        EXPECT_EQ(rows[1]->property("choice").toString(), "local");
        // Keyboard: Tab reaches the segments, Space picks one.
        rows[1]->findChild<QAbstractButton*>("dashboardSyncUseCloud")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rows[1]->findChild<QAbstractButton*>("dashboardSyncUseCloud"), Qt::Key_Space);
        test::drainEvents();
        EXPECT_EQ(rows[1]->property("choice").toString(), "remote");
        rig.host.save("dashboard_sync_page_conflicts_upload");

        // Cancel drops the preview; the next upload starts again on keep local.
        rig.click("dashboardSyncCancel");
        EXPECT_FALSE(rig.page->showsPreview());
        EXPECT_FALSE(rig.visible("dashboardSyncPreview"));
        rig.click("dashboardSyncUpload");
        ASSERT_TRUE(rig.settle());
        for (QWidget* row : rig.page->findChildren<QWidget*>("dashboardSyncConflictRow"))
            EXPECT_EQ(row->property("choice").toString(), "local");
        // Sends both rows to the cloud's side and then takes the caption row back, so that each
        // side wins once.
        rig.click("dashboardSyncUseAllCloud");
        QTest::mouseClick(rig.page->findChildren<QWidget*>("dashboardSyncConflictRow")[1]
                              ->findChild<QAbstractButton*>("dashboardSyncKeepLocal"),
                          Qt::LeftButton);
        test::drainEvents();
        rig.click("dashboardSyncApplyUpload");
        ASSERT_TRUE(rig.settle());
        EXPECT_EQ(rig.snackbar(), "Dashboard settings uploaded.");
        // The panel is gone; the keyboard is back on the status card.
        EXPECT_EQ(rig.page->window()->focusWidget(), rig.page->findChild<QWidget*>("dashboardSyncUpload"));
        const auto doc = rig.cloud();
        ASSERT_TRUE(doc);
        EXPECT_EQ(syncPageWidgetIds(doc->workspace, "custom1", SyncPageO::landscape), std::vector<std::string>{"theirs"});
        EXPECT_EQ(doc->workspace.findTab("custom2")->portraitMeta.label, "Mine");
        // The device stood at revision 1 and the cloud at 2; the settled upload goes one above the
        // cloud's, to 3.
        EXPECT_EQ(doc->revision, 3);
        EXPECT_EQ(rig.f.shown().encode(), doc->workspace.encode());
        // One pull for each of the two previews. Applying works from the preview at hand and does
        // not pull again; the single run is the push that follows the write.
        EXPECT_EQ(rig.runner->pulls, 2);
        EXPECT_EQ(rig.runner->runs, 1);

        // A failure after that stays in the status card until the next operation.
        rig.f.preferences->setDashboardWorkspaceJson(mine.encode());
        // `mine` differs from the merge base left by the upload, so there is a pending change
        // again. Without one the click would end before it reached the failing pull.
        rig.f.controller()->replaceFromSync(mine);
        rig.runner->pullFailure = std::make_exception_ptr(SyncStoppedException("snapshot_required", "Snapshot required."));
        rig.click("dashboardSyncUpload");
        ASSERT_TRUE(rig.settle());
        EXPECT_TRUE(rig.page->message().startsWith("The cloud event log is older"));
        rig.host.save("dashboard_sync_page_message_error");
    }
}

// Only the writes fail. Pull and preview pass, so the error arrives after the user has chosen,
// when losing the choices would cost work.
TEST(DashboardSyncPage, AFailedUploadKeepsThePreviewAndTheChoices) {
    SyncPageRig rig;
    rig.storeLandscapeConflict();
    rig.f.transport->failWrites = true;
    rig.open();
    rig.click("dashboardSyncUpload");
    ASSERT_TRUE(rig.settle());
    rig.click("dashboardSyncUseCloud");
    rig.click("dashboardSyncApplyUpload");
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.page->message(), "app_kv write failed");
    EXPECT_TRUE(rig.page->showsPreview());
    auto* row = rig.page->findChild<QWidget*>("dashboardSyncConflictRow");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->property("choice").toString(), "remote");
    // The failure comes before the run, so nothing is pushed, and the success snackbar must not
    // appear either.
    EXPECT_EQ(rig.runner->runs, 0);
    EXPECT_EQ(rig.snackbar(), "");
    EXPECT_EQ(rig.service()->manualOperationCount(), 0);
    // The old merge base stays, so the change is still pending; a retry goes through.
    EXPECT_TRUE(rig.f.container().read(dashboardPendingBackupProvider));
    rig.f.transport->failWrites = false;
    // The retry does not choose again. That "theirs" ends up in the cloud shows that the choice
    // made before the failure was still in force.
    rig.click("dashboardSyncApplyUpload");
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.page->message(), "");
    EXPECT_FALSE(rig.page->showsPreview());
    ASSERT_TRUE(rig.cloud());
    EXPECT_EQ(syncPageWidgetIds(rig.cloud()->workspace, "custom1", SyncPageO::landscape), std::vector<std::string>{"theirs"});
}

// Checks that English words are absent instead of expecting certain Chinese ones, so a reworded
// translation does not break the test while a fallback to English does.
TEST(DashboardSyncPage, RendersInChinese) {
    SyncPageRig rig(true, Brightness::light, QStringLiteral("zh"));
    rig.storeLandscapeConflict();
    rig.open();
    rig.click("dashboardSyncUpload");
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(rig.page->showsPreview());
    const QString title = rig.page->findChild<QLabel*>("dashboardSyncConflictTitle")->text();
    EXPECT_FALSE(title.contains(u"Landscape")) << "the catalog's own words";
    EXPECT_NE(rig.page->appPage()->title(), "Dashboard backup");
    EXPECT_FALSE(test::saveScreen(&rig.host, "dashboard_sync_page_conflicts_upload_light_zh").isEmpty());
}

// Both sides changed the landscape layout, but only this device changed the portrait one, so there
// is a single conflict. Taking the cloud's side of it must leave "mine-p" alone, since a choice
// reaches no further than its own row.
TEST(DashboardSyncPage, MergingARestoreTakesTheChosenSideOfEachConflict) {
    SyncPageRig rig;
    const auto base = syncPageBase();
    auto mine = syncPageWith(base, "custom1", SyncPageO::portrait, "mine-p");
    mine = syncPageWith(mine, "custom1", SyncPageO::landscape, "mine-l");
    auto theirs = syncPageWith(base, "custom1", SyncPageO::landscape, "theirs-l");
    theirs.revision = 2;
    rig.storeDiverged(base, mine, theirs);
    rig.open();
    rig.click("dashboardSyncRestore");
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.page->findChildren<QWidget*>("dashboardSyncConflictRow").size(), 1);
    EXPECT_TRUE(rig.visible("dashboardSyncRestoreHint"));
    rig.click("dashboardSyncUseCloud");
    rig.click("dashboardSyncMerge");
    EXPECT_EQ(rig.snackbar(), "Dashboard settings restored.");
    const auto shown = rig.f.shown();
    EXPECT_EQ(syncPageWidgetIds(shown, "custom1", SyncPageO::landscape), std::vector<std::string>{"theirs-l"});
    EXPECT_EQ(syncPageWidgetIds(shown, "custom1", SyncPageO::portrait), std::vector<std::string>{"mine-p"});
    // The merged workspace is saved too, not just shown.
    EXPECT_EQ(rig.f.storedWorkspace()->encode(), shown.encode());
}

// Held calls allow the page to be closed at an exact point. Closed during the pull, the operation
// must write nothing, as the user has not seen a preview yet. Closed after the upload was accepted
// and written, it must still be completed on the device, only without telling anyone.
TEST(DashboardSyncPage, ClosingThePageMidOperationFinishesTheWritesSilently) {
    SyncPageRig rig;
    rig.storeLandscapeConflict();

    // Closed during the pull: nothing is previewed or uploaded.
    rig.runner->holdPull = true;
    rig.open();
    rig.click("dashboardSyncUpload");
    ASSERT_TRUE(rig.page->busy());
    EXPECT_TRUE(rig.visible("dashboardSyncProgress"));
    EXPECT_FALSE(rig.page->findChild<QPushButton*>("dashboardSyncUpload")->isEnabled());
    EXPECT_EQ(rig.service()->manualOperationCount(), 1);
    rig.host.save("dashboard_sync_page_busy");
    // The page leaves the host before the pull is answered, so the answer arrives with no page to
    // show it.
    rig.host.setContent(new QWidget);
    test::drainEvents();
    rig.runner->release();
    // The page can no longer be asked whether it is busy. The service's count, which was 1 during
    // the pull, tells when the operation is over.
    ASSERT_TRUE(syncPagePump([&] { return rig.service()->manualOperationCount() == 0; }));
    EXPECT_EQ(rig.f.transport->writes, 0);

    // Closed during the sync run after the upload: the upload is saved, shown and the notice cleared.
    rig.runner->holdPull = false;
    rig.runner->holdRun = true;
    // Put there so that its absence at the end shows that the upload cleared it, even though the
    // page was closed by then.
    rig.f.container().read(dashboardSyncNoticeProvider.notifier())->set({DashboardSyncNoticeKind::conflict, 2});
    rig.open();
    rig.click("dashboardSyncUpload");
    ASSERT_TRUE(rig.settle());
    ASSERT_TRUE(rig.page->showsPreview());
    rig.click("dashboardSyncUseCloud");
    rig.click("dashboardSyncApplyUpload");
    // Pulls are no longer held, so a waiting promise can only belong to the run. By then the
    // backup has been written, and the page is closed between that write and the end of the run.
    ASSERT_TRUE(syncPagePump([&] { return rig.runner->held.has_value(); }));
    rig.host.setContent(new QWidget);
    test::drainEvents();
    // The run ends in a failure on top of the closed page. The one write, the stored workspace and
    // the shown one must stand all the same.
    rig.runner->release(std::make_exception_ptr(std::runtime_error("offline")));
    ASSERT_TRUE(syncPagePump([&] { return rig.service()->manualOperationCount() == 0; }));
    EXPECT_EQ(rig.f.transport->writes, 1);
    EXPECT_EQ(syncPageWidgetIds(rig.f.shown(), "custom1", SyncPageO::landscape), std::vector<std::string>{"theirs"});
    EXPECT_EQ(rig.f.storedWorkspace()->encode(), rig.f.shown().encode());
    EXPECT_FALSE(rig.f.container().read(dashboardSyncNoticeProvider).has_value());
    EXPECT_EQ(rig.snackbar(), "");
}

// A desktop signed in to the loopback cloud: its database and engine with the backup in its synced
// key-value table, in-memory preferences, the real sync controller and the page in a themed host.
struct SyncPageCloudDevice {
    SyncPageCloudDevice(const std::string& file, const std::string& baseUrl, const nlohmann::json& session,
                        const std::shared_ptr<testing::FakeClock>& clock, const DashboardWorkspace& saved,
                        const DashboardWorkspace& base)
        : device(file, baseUrl, session, *clock), host(Brightness::light, QStringLiteral("en"), QSize(1000, 820)) {
        // Workspace and merge base go into the store before the service is created on it, so the
        // device starts with its change already pending.
        store->setString("dashboard_workspace_v1", saved.encode());
        store->setString("dashboard_merge_base_v1", base.encode());
        // release() hands the new service over to the shared pointer, which owns it from here on.
        preferences.reset(PreferencesService::create(store, AppLogger("Quenval.test")).release());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            preferencesServiceProvider.overrideWithValue(preferences),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
            dashboardUuidSourceProvider.overrideWithValue(DashboardUuidSource([this] {
                // Counted ids keep runs repeatable. Seven zeros and one digit fill the first
                // group, so the first id is 00000001-0000-4000-8000-000000000000; the form holds
                // for the first nine ids.
                return "0000000" + intText(++uuids) + "-0000-4000-8000-000000000000";
            })),
            databaseStateProvider.overrideWithValue(device.db),
            sessionUserIdProvider.overrideWithValue(std::optional<std::string>("usr_cloud")),
            syncControllerProvider.overrideWithValue(
                std::make_shared<SyncController>(nullptr, syncRunnerOf(device.engine))),
        });
        ProviderScope::attach(&host, container.get());
    }
    // Takes the page down while the container, the preferences and the database still exist, and
    // lets the events this causes run. After that the members go in reverse order: the host before
    // the container, the container before the device whose database it was given.
    ~SyncPageCloudDevice() {
        host.setContent(new QWidget);
        test::drainEvents();
    }
    // The page gets no `go` callback here, as this device is signed in from the start and the test
    // never uses the sign-in button.
    DashboardSyncPage* open() { return page = syncPageShown(host, new DashboardSyncPage); }
    void click(const char* name) { syncPageClickOn(page->findChild<QWidget*>(name), name); }
    bool settle() { return syncPagePump([this] { return !page->busy(); }); }
    DashboardWorkspace shown() { return container->read(dashboardWorkspaceProvider).workspace; }
    // Reads through this device's own transport, so it shows what its last sync brought in and not
    // what the cloud holds at this moment.
    std::optional<DashboardBackup> backupHere() {
        return parseDashboardBackup(DashboardFixture::awaitResult(
                                        container->read(dashboardBackupTransportProvider)->read(kDashboardBackupKey)))
            .backup;
    }

    testing::SyncCloudDevice device;
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<PreferencesService> preferences;
    int uuids = 0;
    std::unique_ptr<ProviderContainer> container;
    test::ThemedHost host;
    DashboardSyncPage* page = nullptr;
};

TEST(DashboardSyncPageCloud, ConflictingLayoutsAreSettledByTheUsersChoice) {
    cloud::testing::RunningCloud cloud;
    testing::TempDir dir;
    // Both devices share one clock that starts at the cloud's own time, so the three agree on it.
    auto clock = std::make_shared<testing::FakeClock>(DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true));
    const std::string url = "http://127.0.0.1:" + intText(cloud.port);
    const auto base = syncPageBase();
    // Each side differs from the shared base in the same layout. Both therefore have something to
    // upload, and whoever comes second meets a change on both sides.
    const auto onA = syncPageWith(base, "custom1", SyncPageO::landscape, "from-a");
    const auto onB = syncPageWith(base, "custom1", SyncPageO::landscape, "from-b");
    SyncPageCloudDevice a(dir.file("a.sqlite"), url, cloud.signIn("iris", "laptop"), clock, onA, base);
    SyncPageCloudDevice b(dir.file("b.sqlite"), url, cloud.signIn("iris", "desktop"), clock, onB, base);
    a.device.keys->rootKey();
    a.device.keys->markTrusted();
    // B takes over A's root key. This has to happen before the first click, because the uploads
    // start the engines.
    b.device.keys->setRootKey(a.device.keys->rootKey());

    // A backs its layout up first: no backup yet, so it goes at once and the run pushes it.
    a.open();
    a.click("dashboardSyncUpload");
    ASSERT_TRUE(a.settle());
    // An engine or network error also ends the operation, so settle() alone would pass. Checking
    // the message first makes such an error visible by its text.
    ASSERT_EQ(a.page->message(), "");
    ASSERT_FALSE(a.page->showsPreview());

    // B changed the same layout: its upload pulls A's backup and stops at the conflict.
    b.open();
    b.click("dashboardSyncUpload");
    ASSERT_TRUE(b.settle());
    ASSERT_EQ(b.page->message(), "");
    ASSERT_TRUE(b.page->showsPreview());
    const auto rows = b.page->findChildren<QWidget*>("dashboardSyncConflictRow");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("dashboardSyncConflictTitle")->text(), "Custom 1 · Landscape · Layout");
    EXPECT_TRUE(rows[0]->findChild<QAbstractButton*>("dashboardSyncKeepLocal")->isChecked());
    EXPECT_FALSE(rows[0]->findChild<QAbstractButton*>("dashboardSyncUseCloud")->isChecked());
    b.click("dashboardSyncUseCloud");
    EXPECT_TRUE(rows[0]->findChild<QAbstractButton*>("dashboardSyncUseCloud")->isChecked());
    b.click("dashboardSyncApplyUpload");
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.page->message(), "");
    EXPECT_FALSE(b.page->showsPreview());
    EXPECT_EQ(syncPageWidgetIds(b.shown(), "custom1", SyncPageO::landscape), std::vector<std::string>{"from-a"});
    // Compares this one layout. A has not yet pulled B's upload, so the two workspaces as a whole
    // need not be equal at this point.
    EXPECT_EQ(b.shown().findTab("custom1")->landscape.fingerprint(), a.shown().findTab("custom1")->landscape.fingerprint());
    EXPECT_EQ(b.container->read(dashboardSyncServiceProvider)->manualOperationCount(), 0);

    // B's upload reached the cloud: A pulls a backup of B's revision.
    a.device.sync();
    // Asks for the backup that reached A's database, not for what A shows; A's own workspace is
    // not part of this check. Its revision and its full encoded workspace must both be B's.
    const auto onCloud = a.backupHere();
    ASSERT_TRUE(onCloud);
    EXPECT_EQ(onCloud->revision, b.shown().revision);
    EXPECT_EQ(onCloud->workspace.encode(), b.shown().encode());
}

}  // namespace
}  // namespace qv
