#include "app/cloud_session_overrides.h"

#include "app/shell/app_shell.h"
#include "app/shell/shell_services.h"
#include "app/shell/sync_error_banner.h"
#include "core/config/app_env.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/sync_snapshot_records.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/network/network_info.h"
#include "core/preferences/preferences_store.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/cloud_config.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sign_in_services.h"
#include "features/sync/session/sync_key_gate.h"
#include "features/sync/session/sync_scheduler.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "support/app_shell_fixture.h"
#include "support/cloud_shell_rig.h"
#include "support/database_fixture.h"
#include "support/log_capture.h"
#include "support/sync_cloud_device.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

using SessionWiringRig = testing::CloudShellRig;

// Returns false when the time runs out, so the caller decides whether that is fatal. A condition
// that never holds turns it into a plain pause, which the sync error test uses.
bool sessionWiringWait(const std::function<bool()>& done, int ms = 15000) { return testing::cloudShellWait(done, ms); }

// One session is taken through sign-in, token renewal, a database swap and sign-out in a single
// fixture, so each stage starts from what the one before it left.
TEST(CloudSessionWiring, SigningInShowsTheSignedInShellAndStartsSync) {
    testing::LogCapture logs;
    SessionWiringRig rig;
    testing::ShellFixture f(rig.options());
    auto& c = f.container;
    // The controller is loading at first, and the signed-out checks below would mean nothing
    // before it has settled.
    ASSERT_TRUE(sessionWiringWait([&] { return !c.read(sessionControllerProvider).isLoading(); }));
    EXPECT_FALSE(c.read(shellSessionProvider).signedIn);
    EXPECT_EQ(f.shell()->mode(), "navigation");
    EXPECT_EQ(f.shell()->findChild<QObject*>("SyncKeeper"), nullptr);

    auto signedIn = c.read(sessionControllerProvider.notifier())->signInWithAccount("ada", "correct horse battery");
    ASSERT_TRUE(sessionWiringWait([&] { return signedIn.isFinished(); }));
    const AuthSession session = signedIn.result();
    // signedIn turns true while the gate may still be loading, so both are awaited together before
    // the gate's details are read.
    ASSERT_TRUE(sessionWiringWait([&] {
        const auto s = c.read(shellSessionProvider);
        return s.signedIn && s.gate == ShellSessionState::Gate::allowed;
    }));
    EXPECT_TRUE(c.read(shellSessionProvider).syncAvailable) << "the first device registers its key";
    EXPECT_EQ(c.read(sessionUserIdProvider), session.user.id);
    // The shell follows the session state through the event loop; under load it is a few turns behind.
    EXPECT_TRUE(sessionWiringWait([&] { return f.shell()->mode() == "navigation"; })) << f.shell()->mode().toStdString();
    EXPECT_TRUE(sessionWiringWait([&] { return f.shell()->findChild<QObject*>("SyncKeeper") != nullptr; }));

    // The session reached the sync state, and the scheduler ran a sync against the cloud.
    auto scheduler = c.read(syncSchedulerProvider);
    ASSERT_TRUE(sessionWiringWait([&] { return scheduler->running(); }));
    db::SyncStateRepository states(*rig.database);
    // The scheduler counts as running before it has synced anything. The log line of a finished
    // automatic sync is the proof that a run went through.
    ASSERT_TRUE(sessionWiringWait([&] { return !logs.startingWith("自动同步完成 | ").empty(); })) << logs.all();
    auto row = rig.database->run([&](db::Executor& ex) { return states.get(ex); }).result();
    EXPECT_TRUE(row->enabled);
    EXPECT_EQ(row->workspaceId, session.workspace.id);
    EXPECT_EQ(row->deviceId, session.device.id);
    // Signing in with account and password has to work without opening a browser.
    EXPECT_TRUE(rig.browser->opened.empty());

    // An expired access token is renewed on the way: the request is replayed with the rotated session.
    rig.cloud.advanceSeconds(2 * 3600);
    EXPECT_NO_THROW(c.read(syncGatewayProvider)->status());
    const auto renewed = c.read(authRepositoryProvider)->currentSession();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->accessToken, session.accessToken);
    // The refresh token changes too, so the renewed session has to be stored whole; keeping the
    // old refresh token would break the next renewal.
    EXPECT_NE(renewed->refreshToken, session.refreshToken);

    // A database swap rebuilds the scheduler and the repository: sync goes on with the new ones, and the token
    // refresh asks the new repository.
    auto swapped = db::testing::openDatabase(rig.dir.file("swapped.sqlite"));
    c.read(databaseStateProvider.notifier())->set(swapped);
    testing::drain();
    auto rebuilt = c.read(syncSchedulerProvider);
    // The test still holds the old scheduler, so it can check both that a new one was built and
    // that the old one stopped.
    ASSERT_NE(rebuilt, scheduler);
    EXPECT_FALSE(scheduler->running());
    EXPECT_TRUE(rebuilt->running()) << "the keeper starts the rebuilt scheduler";
    // The rebuilt repository may not have its session at once. Without this wait the call below
    // could go out with no token to renew.
    ASSERT_TRUE(sessionWiringWait([&] { return c.read(authRepositoryProvider)->currentSession().has_value(); }));
    rig.cloud.advanceSeconds(2 * 3600);
    EXPECT_NO_THROW(c.read(syncGatewayProvider)->status());
    // Compared with the first renewed token and not the original one, so this proves a second
    // renewal, made after the swap.
    EXPECT_NE(c.read(authRepositoryProvider)->currentSession()->accessToken, renewed->accessToken);
    scheduler = rebuilt;

    // Signing out goes back to the signed-out shell and stops sync.
    auto out = c.read(sessionControllerProvider.notifier())->logout();
    ASSERT_TRUE(sessionWiringWait([&] { return out.isFinished() && !c.read(shellSessionProvider).signedIn; }));
    testing::drain();
    EXPECT_EQ(f.shell()->findChild<QObject*>("SyncKeeper"), nullptr);
    EXPECT_FALSE(scheduler->running());
    // The first repository belongs to the old database, so the sign-out's effect has to be read
    // through one on the swapped file.
    db::SyncStateRepository swappedStates(*swapped);
    row = swapped->run([&](db::Executor& ex) { return swappedStates.get(ex); }).result();
    EXPECT_FALSE(row->enabled);

    // Taken at the very end, so the search covers sign-in, renewal, swap and sign-out.
    const std::string all = logs.all();
    EXPECT_EQ(all.find(session.accessToken), std::string::npos) << "tokens never reach the log";
    EXPECT_EQ(all.find(session.refreshToken), std::string::npos);
    EXPECT_EQ(all.find(renewed->accessToken), std::string::npos);
}

// Where no desktop secret store lasts, every start has a new, empty keychain: whose data the database holds
// must still be known, or another account's sign-in takes over the first one's rows and cursor.
TEST(CloudSessionWiring, AfterARestartAnotherAccountMeetsTheSwitchInsteadOfTheFirstOnesData) {
    testing::LogCapture logs;
    SessionWiringRig rig;
    rig.cloud.server->addAccount("bob", "correct horse battery");
    db::SyncStateRepository states(*rig.database);
    // Reads the row afresh on each call, so a check sees what the latest run wrote.
    auto state = [&] { return *rig.database->run([&](db::Executor& ex) { return states.get(ex); }).result(); };
    // Returns the finished attempt without judging it: the caller either takes the session or
    // expects the refusal. The checks inside are EXPECT because a fatal assertion cannot be used
    // in a function that returns a value.
    auto signIn = [](testing::ShellFixture& f, const std::string& account) {
        auto& c = f.container;
        EXPECT_TRUE(sessionWiringWait([&] { return !c.read(sessionControllerProvider).isLoading(); }));
        EXPECT_FALSE(c.read(sessionUserIdProvider)) << "the keychain of a new run is empty";
        auto attempt = c.read(sessionControllerProvider.notifier())->signInWithAccount(account, "correct horse battery");
        EXPECT_TRUE(sessionWiringWait([&] { return attempt.isFinished(); }));
        testing::drain();
        return attempt;
    };
    // A result that comes back without throwing is the failure here. The code is checked too, so a
    // refusal for another reason, such as a wrong password, does not pass.
    auto refusedAsSwitch = [&](QFuture<AuthSession> attempt) {
        try {
            attempt.result();
            ADD_FAILURE() << "signed in over another account's data";
        } catch (const AuthException& e) {
            EXPECT_EQ(e.code(), "account_switch_required");
        }
    };

    std::string adaWorkspace;
    std::int64_t adaCursor = 0;
    {
        // Each block is one run of the app: its fixture is destroyed at the closing brace, while
        // the rig's database and cloud live on into the next.
        testing::ShellFixture first(rig.options());
        rig.database
            ->run([](db::Executor& ex) {
                ex.insert(AccountRecordsCompanion::insert("acc-ada", "Ada's", "brokerage", "USD", DateTime::utc(2024),
                                                          DateTime::utc(2024)));
            })
            .waitForFinished();
        const AuthSession ada = signIn(first, "ada").result();
        // The cursor is kept for comparison with later runs, so it is read only after a sync has
        // finished.
        ASSERT_TRUE(sessionWiringWait([&] { return !logs.startingWith("自动同步完成 | ").empty(); })) << logs.all();
        adaWorkspace = ada.workspace.id;
        EXPECT_EQ(state().workspaceId, adaWorkspace);
        adaCursor = state().cursor;
    }
    const auto bob = rig.cloud.store->userByAccount("bob");
    ASSERT_TRUE(bob);

    // A new run with a new keychain: Bob is refused, and Ada's rows, workspace and cursor stay as they were.
    {
        testing::ShellFixture second(rig.options());
        // Bob's password is right, so only the data left on the device can stand in his way.
        refusedAsSwitch(signIn(second, "bob"));
        EXPECT_FALSE(second.container.read(sessionUserIdProvider));
        EXPECT_EQ(state().workspaceId, adaWorkspace);
        // The cursor counts positions in Ada's workspace. Had Bob's attempt moved or reset it, her
        // next sync would start from the wrong place.
        EXPECT_EQ(state().cursor, adaCursor);
    }

    // A database that never recorded its user (kept by an older version) still names Ada's workspace.
    rig.database->run([&](db::Executor& ex) { ex.execute("DELETE FROM app_kv WHERE key = 'auth_last_user_id'"); })
        .waitForFinished();
    {
        // With the recorded user id deleted, what is left to tell whose data this is are the
        // workspace in the sync state and the account row itself.
        testing::ShellFixture third(rig.options());
        refusedAsSwitch(signIn(third, "bob"));
        EXPECT_EQ(state().workspaceId, adaWorkspace);
    }

    // Once the local data is gone, Bob signs in and his workspace starts from its own beginning.
    rig.database->run([&](db::Executor& ex) { ex.execute("DELETE FROM account_records"); }).waitForFinished();
    {
        // Only the rows were deleted, and the sync state still named Ada's workspace until now.
        // The sign-in must be accepted and must replace that workspace with Bob's.
        testing::ShellFixture fourth(rig.options());
        const AuthSession session = signIn(fourth, "bob").result();
        EXPECT_EQ(session.user.id, bob->id);
        EXPECT_EQ(state().workspaceId, session.workspace.id);
        EXPECT_NE(session.workspace.id, adaWorkspace);
        // Ends the session and waits for it before the fixture is destroyed, so no logout is under
        // way during the teardown.
        auto out = fourth.container.read(sessionControllerProvider.notifier())->logout();
        ASSERT_TRUE(sessionWiringWait([&] { return out.isFinished(); }));
    }
}

TEST(CloudSessionWiring, AWrongPasswordLeavesTheShellSignedOut) {
    SessionWiringRig rig;
    testing::ShellFixture f(rig.options());
    auto& c = f.container;
    auto attempt = c.read(sessionControllerProvider.notifier())->signInWithAccount("ada", "wrong");
    ASSERT_TRUE(sessionWiringWait([&] { return attempt.isFinished(); }));
    // The failure travels in the future and is thrown only when the result is asked for.
    EXPECT_THROW(attempt.result(), AuthException);
    testing::drain();
    // Checked after draining, so a state change still queued would be seen.
    EXPECT_FALSE(c.read(shellSessionProvider).signedIn);
    EXPECT_FALSE(c.read(sessionUserIdProvider));
}

TEST(CloudSessionWiring, BrowserSignInsWithoutSetupFailBeforeAnyBrowserOpens) {
    CloudConfig withApple;
    withApple.appleAuthorizeBase = "https://appleid.example";  // the cloud's bridge still answers without a client
    // One configuration has nothing set, the other has the Apple address but no client. The second
    // shows that an address alone does not count as a setup.
    for (const CloudConfig& config : {CloudConfig{}, withApple}) {
        SessionWiringRig rig;
        testing::ShellFixture f(rig.options(config));
        auto controller = f.container.read(sessionControllerProvider.notifier());
        // Both attempts start while the array is being filled, before either is checked, so
        // neither may depend on the other having ended.
        const struct {
            QFuture<AuthSession> attempt;
            const char* message;
        } cases[] = {{controller->signInWithApple(), "Apple desktop sign-in is not configured."},
                     {controller->signInWithGoogle(), "Google sign-in is not configured."}};
        for (const auto& c : cases) {
            ASSERT_TRUE(sessionWiringWait([&] { return c.attempt.isFinished(); }));
            try {
                c.attempt.result();
                ADD_FAILURE() << "signed in without setup";
            } catch (const AuthException& e) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        // The messages alone would not rule out that a browser had been opened first, so the rig's
        // record of opened pages must be empty.
        EXPECT_TRUE(rig.browser->opened.empty());
        EXPECT_FALSE(f.container.read(shellSessionProvider).signedIn);
    }
}

// A second desktop of an account whose first desktop left a snapshot: the keeper restores it before the first run,
// and the scheduler uploads its own only when the policy says so, by the container's clock.
TEST(CloudSessionWiring, TheKeeperBootstrapsAnEmptyDeviceAndTheSchedulerUploadsSnapshotsWhenDue) {
    testing::LogCapture logs;
    SessionWiringRig rig;
    auto options = rig.options();
    // The laptop starts at the cloud's own time, so the two agree when its snapshot is made.
    testing::FakeClock laptopClock{DateTime::fromMillisecondsSinceEpoch(rig.cloud.clockMs->load(), true)};
    const std::string baseUrl = "http://127.0.0.1:" + intText(rig.cloud.port);
    const auto laptopSession = rig.cloud.signIn("ada", "laptop");
    const std::string userId = laptopSession["user"]["id"];
    testing::SyncCloudDevice laptop(rig.dir.file("laptop.sqlite"), baseUrl, laptopSession, laptopClock);
    laptop.keys->rootKey();
    laptop.keys->markTrusted();
    laptop.db->run([](db::Executor& ex) {
          ex.execute("INSERT INTO account_records (id, name, type, currency, created_at, updated_at) VALUES "
                     "('acc-1', 'Broker', 'securities', 'USD', 1, 1)");
      }).waitForFinished();
    // The plain INSERT above tells the outbox nothing. The row has to be recorded here, or the
    // laptop's sync would have no change to push.
    laptop.write([](db::Executor& ex, const db::SyncOutboxService& outbox) {
        outbox.recordAccount(ex, *ex.selectOne<AccountRecord>("WHERE id = 'acc-1'"));
    });
    laptop.sync();
    // The order counts: the row is synced first, so the snapshot is taken by a device that is
    // level with the cloud.
    laptop.snapshots->createSnapshot().waitForFinished();
    const auto laptopSnapshot = rig.cloud.store->latestSnapshot(laptop.workspaceId);
    ASSERT_TRUE(laptopSnapshot);

    testing::ShellFixture f(options);
    auto& c = f.container;
    // Eight days on: old enough for a snapshot, but the restored one is recent in events and not a month old.
    f.env.clock->set(systemClock().now().toUtc().addSeconds(8 * 86400));
    // The second desktop gets the laptop's root key before it signs in, so both share one key and
    // the snapshot made on the laptop can be read here. The active user is set first, so that the
    // key is stored for Ada.
    auto keys = c.read(syncKeyStoreProvider);
    keys->setActiveUser(userId);
    keys->setRootKey(laptop.keys->rootKey());
    keys->markTrusted();

    auto signedIn = c.read(sessionControllerProvider.notifier())->signInWithAccount("ada", "correct horse battery");
    ASSERT_TRUE(sessionWiringWait([&] { return signedIn.isFinished(); }));
    ASSERT_NO_THROW(signedIn.result());
    ASSERT_TRUE(sessionWiringWait([&] { return !logs.startingWith("自动同步完成 | ").empty(); })) << logs.all();
    // No row was inserted on this device, so a count of 1 can only come from the cloud. The
    // snapshot checks below show by which way it came.
    EXPECT_EQ(rig.database->run([](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM account_records")->toInt(); })
                  .result(),
              1)
        << "the laptop's snapshot was restored";
    const auto restored = rig.database
                              ->run([](db::Executor& ex) {
                                  return ex.selectOne<SyncSnapshotRecord>("ORDER BY seq DESC LIMIT 1");
                              })
                              .result();
    // The local record must carry the laptop snapshot's id and a download time, which tells a
    // restored snapshot from one made here.
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->id, laptopSnapshot->id);
    EXPECT_TRUE(restored->downloadedAt);
    testing::drain();
    // Two signs that nothing was uploaded: the cloud's latest snapshot is still the laptop's, and
    // the upload line is missing from the log.
    EXPECT_EQ(rig.cloud.store->latestSnapshot(laptop.workspaceId)->id, laptopSnapshot->id);
    EXPECT_TRUE(logs.startingWith("自动快照已上传").empty()) << logs.all();

    // A month after the restored snapshot the next run uploads one of its own.
    f.env.clock->set(systemClock().now().toUtc().addSeconds(31 * 86400));
    rig.cloud.advanceSeconds(2);  // of two snapshots of one seq the cloud calls the later one the latest
    auto scheduler = c.read(syncSchedulerProvider);
    ASSERT_TRUE(scheduler->running());
    // Asks for a run without delay instead of waiting for the scheduler's own timer.
    scheduler->kick(std::chrono::milliseconds(0));
    ASSERT_TRUE(sessionWiringWait([&] { return !logs.startingWith("自动快照已上传 | cursor=").empty(); }))
        << logs.all();
    const auto uploaded = rig.cloud.store->latestSnapshot(laptop.workspaceId);
    ASSERT_TRUE(uploaded);
    // The cloud's latest snapshot now has another id, so the log line stands for a real upload.
    EXPECT_NE(uploaded->id, laptopSnapshot->id);
}

TEST(CloudSessionWiring, TheMailBadgeFollowsTheLastPoll) {
    SessionWiringRig rig;
    testing::ShellFixture f(rig.options());
    EXPECT_EQ(f.container.read(mailUnreadCountProvider), 0);
    // Puts in a poll result directly, with no sync run needed. The badge's provider watches the
    // unread state, so it moves from 0 to 4.
    f.container.read(mailUnreadProvider.notifier())->updateFromSync(MailPoll{"active", 4});
    EXPECT_EQ(f.container.read(mailUnreadCountProvider), 4);
}

TEST(CloudSessionWiring, TheShellsSyncErrorIsTheStoredOneWhileSyncIsOn) {
    SessionWiringRig rig;
    testing::ShellFixture f(rig.options());
    const db::SyncStateRepository states(*rig.database);
    // A finished write is not yet a changed provider. The condition that never holds lets the
    // event loop turn for 50 milliseconds, and the drain takes what is still queued, so the checks
    // after each write see its effect.
    const auto write = [&](const std::function<void(db::Executor&)>& fn) {
        rig.database->run(fn).waitForFinished();
        sessionWiringWait([] { return false; }, 50);
        testing::drain();
    };
    EXPECT_EQ(f.container.read(shellSyncErrorProvider), std::nullopt);
    // The error is stored although sync is off. The provider must hold it back, and the banner
    // must stay hidden.
    write([&](db::Executor& ex) { states.recordFailure(ex, "Push refused"); });
    EXPECT_EQ(f.container.read(shellSyncErrorProvider), std::nullopt) << "sync is off";
    EXPECT_FALSE(f.shell()->syncErrorBanner()->isVisible());
    // Only the switch changes here, so the text that now appears is the one stored before.
    write([&](db::Executor& ex) { states.setEnabled(ex, true); });
    EXPECT_EQ(f.container.read(shellSyncErrorProvider), std::optional<std::string>("Push refused"));
    EXPECT_TRUE(f.shell()->syncErrorBanner()->isVisible());
    write([&](db::Executor& ex) { states.recordPullSuccess(ex, 3); });
    // Accepts both a missing error and an empty one, since the provider passes the stored value on
    // as it is.
    EXPECT_EQ(f.container.read(shellSyncErrorProvider).value_or(""), "") << "a success clears the error";
    EXPECT_FALSE(f.shell()->syncErrorBanner()->isVisible());
}

TEST(CloudSessionWiring, SettingsPointTheAppAtTheCloud) {
    testing::TempDir settingsDir;
    auto store = QSettingsPreferencesStore::openIniFile(settingsDir.file("preferences.ini"));
    // The spaces and the final slash are there to be removed: the expected address ends in the
    // port, so a path can be appended without a double slash.
    store->setString(CloudConfig::kApiBaseUrlKey, "  http://127.0.0.1:8787/ ");
    store->setString(CloudConfig::kGoogleClientIdKey, " client-1 ");
    // An address with another scheme is read as empty, as if it had not been set.
    store->setString(CloudConfig::kGoogleTokenUrlKey, "file:///etc/passwd");
    const CloudConfig config = CloudConfig::read(*store);
    EXPECT_EQ(config.apiBaseUrl, "http://127.0.0.1:8787");
    EXPECT_EQ(config.googleClientId, "client-1");
    EXPECT_EQ(config.googleTokenUrl, "") << "only http(s) addresses are taken";
    // This key was never written, which shows that a missing setting also reads as empty.
    EXPECT_EQ(config.appleAuthorizeBase, "");
}

}  // namespace
}  // namespace qv
