/*
 * Runs the diagnostics page against a database file in a temporary directory, a scripted gateway,
 * a fake clock and timers that fire by hand. A test builds a DiagnosticsRig, seeds the database,
 * opens the page and then polls for label texts, rows or request counts, because answers arrive
 * through later events. Time has two halves here: the clock must be advanced first and the timers
 * fired after it, since neither moves the other. The cursor and the status carry different
 * numbers, so a text on the page tells which answer it came from.
 */
#include "features/sync/presentation/sync_diagnostics_page.h"

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/security/secure_storage_service.h"
#include "core/time/clock.h"
#include "core/widgets/forms/list_row.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/auth_storage.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_status_providers.h"
#include "features/sync/session/sync_timers.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_sync_gateway.h"
#include "support/in_memory_secure_store.h"
#include "support/temp_dir.h"
#include "support/screens.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Every periodic timer fires when the test says so.
class DiagnosticsFakeTimers final : public SyncTimers {
public:
    // Shared by the list and the handle, so the entry outlives the page's timer and can still be
    // counted as dead afterwards.
    struct Entry {
        std::function<void()> fire;
        bool live = true;
    };
    class Handle final : public SyncTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> e) : e_(std::move(e)) {}
        // Dropping the handle ends the timer just as cancel() does; the entry itself stays in the
        // list with live false.
        ~Handle() override { e_->live = false; }
        void cancel() override { e_->live = false; }

    private:
        std::shared_ptr<Entry> e_;
    };
    std::vector<std::shared_ptr<Entry>> entries;
    // The one-shot is stored like a periodic timer: it stays live after firing until its handle is
    // cancelled or destroyed.
    std::unique_ptr<SyncTimer> once(std::chrono::milliseconds, std::function<void()> fire) override {
        return every(std::chrono::milliseconds(0), std::move(fire));
    }
    // The interval is ignored, so tests state the time that passed through the rig's clock
    // instead.
    std::unique_ptr<SyncTimer> every(std::chrono::milliseconds, std::function<void()> fire) override {
        auto e = std::make_shared<Entry>();
        e->fire = std::move(fire);
        entries.push_back(e);
        return std::make_unique<Handle>(e);
    }
    int live() const {
        int n = 0;
        for (const auto& e : entries) n += e->live;
        return n;
    }
    // Looks at live just before each call, so a callback that cancels a later entry keeps that one
    // from firing in the same round.
    void fireAll() {
        for (const auto& e : entries)
            if (e->live) e->fire();
    }
};

// Only the session's restore is asked of the server.
struct DiagnosticsAuthApi final : AuthGateway {
    // The logins throw because no test signs in this way: the rig puts a finished session into the
    // storage instead.
    AuthSession loginWithGoogle(const AuthDeviceInput&, const std::string&) override { throw std::logic_error("x"); }
    AuthSession loginWithApple(const AuthDeviceInput&, const AppleLoginInput&) override { throw std::logic_error("x"); }
    AuthSession loginWithAccount(const std::string&, const AuthDeviceInput&, const std::string&) override {
        throw std::logic_error("x");
    }
    // Refreshing ends as offline, so this fake never hands out new tokens; the signed-in rig
    // stores a session with an hour left.
    AuthSession refresh(const std::string&) override { throw AuthException("network_error", "offline"); }
    void logout(const std::string&) override {}
    std::vector<AuthDevice> listDevices() override { return {}; }
    void revokeDevice(const std::string&) override {}
    void deleteAccount(const std::string&) override {}
};

// Identity changes from the auth repository are dropped here and don't reach the database;
// seedState() writes the device and workspace itself.
struct DiagnosticsIdentity final : AuthSyncIdentity {
    void setIdentity(const std::string&, const std::string&) override {}
    void setEnabled(bool) override {}
    void clear() override {}
};
struct DiagnosticsDevice final : DeviceInfoProvider {
    AuthDeviceInput describe(const std::string& nonce) override { return AuthDeviceInput{nonce}; }
};
struct DiagnosticsGoogle final : GoogleIdentityProvider {
    std::string idToken() override { return {}; }
};

// Members are destroyed in reverse order, which matters: the host goes before the container
// attached to it, and the directory goes last, after the rig's hold on the database file is
// released.
struct DiagnosticsRig {
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("diagnostics.sqlite"));
    std::shared_ptr<testing::FakeSyncGateway> gateway = std::make_shared<testing::FakeSyncGateway>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::utc(2026, 3, 5, 10));
    std::shared_ptr<DiagnosticsFakeTimers> timers = std::make_shared<DiagnosticsFakeTimers>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    // Set by open() and null before it. The rig doesn't own the page, so a test may delete it but
    // must not use the pointer afterwards.
    SyncDiagnosticsPage* page = nullptr;

    // With signedIn false the storage stays empty, so the auth repository starts with no session
    // to restore.
    explicit DiagnosticsRig(bool signedIn = true) {
        auto storage = std::make_shared<SecureAuthStorage>(
            std::make_shared<SecureStorageService>(std::make_shared<testing::InMemorySecureStore>()));
        if (signedIn) {
            AuthSession s;
            s.accessToken = "at";
            s.refreshToken = "rt";
            // Measured from authNow() and not from the rig's clock, which isn't passed to the auth
            // repository; advancing the fake clock is meant for the page's timing alone.
            s.expiresAt = authNow() + std::chrono::hours(1);
            s.user.id = "usr_1";
            s.workspace.id = "ws_1";
            s.device.id = "dev_1";
            storage->saveSession(s);
        }
        AuthRepositoryDeps deps;
        deps.api = std::make_shared<DiagnosticsAuthApi>();
        deps.storage = storage;
        deps.google = std::make_shared<DiagnosticsGoogle>();
        deps.deviceInfo = std::make_shared<DiagnosticsDevice>();
        deps.syncState = std::make_shared<DiagnosticsIdentity>();
        // The container gets the same gateway and clock objects that the rig keeps, so a test can
        // change answers or advance time after the page is open.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            syncGatewayProvider.overrideWithValue(std::static_pointer_cast<SyncGateway>(gateway)),
            clockProvider.overrideWithValue(std::static_pointer_cast<const Clock>(clock)),
            authRepositoryProvider.overrideWithValue(std::make_shared<AuthRepository>(deps))});
        SyncCursorSummary cursor;
        cursor.latestSeq = 52;
        cursor.snapshotSeq = 30;
        gateway->setCursor(cursor);
        // Each number differs from the others, from the cursor's and from the seeded local cursor
        // of 40, so a label bound to the wrong field shows a wrong text.
        SyncStatusSummary status;
        status.latestSeq = 50;
        status.cursor = 38;
        status.lastAckSeq = 37;
        status.eventCount = 48;
        status.snapshotSeq = 20;
        gateway->setStatus(status);
    }

    // The scope is attached before the page becomes the host's content, so the container is in
    // place by the time the page builds. Seeding comes before this call, and the page's first
    // requests may already be under way when it returns.
    void open(bool issuesOnly, Brightness brightness = Brightness::light, const QString& lang = QStringLiteral("en")) {
        host = std::make_unique<test::ThemedHost>(brightness, lang, QSize(1280, 820));
        ProviderScope::attach(host.get(), container.get());
        page = new SyncDiagnosticsPage(issuesOnly, timers);
        host->setContent(page);
        host->show();
        test::drainEvents();
    }
    // A missing label reads as an empty text, which lets waitText() poll before the page has built
    // the label.
    QString text(const char* name) {
        auto* label = page->findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    bool waitText(const char* name, const QString& expected) {
        return db::testing::waitUntil([&] { return text(name) == expected; });
    }
    // Puts the local cursor at 40, 12 behind the gateway cursor's 52, and the next retry five
    // minutes after the clock's start. The work runs asynchronously, so the wait makes sure the
    // rows exist before the page reads them.
    void seedState() {
        database
            ->run([this](db::Executor& ex) {
                db::SyncStateRepository state(*database);
                state.setIdentity(ex, "dev_1", "ws_1");
                state.updateCursor(ex, 40, 40);
                state.recordFailure(ex, "Network connection failed.", 2, DateTime::utc(2026, 3, 5, 10, 5));
            })
            .waitForFinished();
    }
    // An event must be queued before it can be marked dead. The returned id lets a test find the
    // same row again after acting on it.
    std::string seedDeadLetter() {
        return database
            ->run([this](db::Executor& ex) {
                db::SyncOutboxRepository outbox(*database);
                const auto id = outbox.enqueue(ex, SyncEntity::account, "acc-1", "0001-0000-dev",
                                               SyncOperation::upsert, "{}");
                outbox.markDead(ex, id, "payload_too_large: the event is too large");
                return id;
            })
            .result();
    }
    // A null remote still records a conflict, but leaves no payload for "Use remote" to apply.
    void seedConflict(const std::optional<std::string>& remote) {
        database
            ->run([this, remote](db::Executor& ex) {
                SyncConflictRepository(database).recordSkipped(ex, SyncEntity::account, "acc-9", "evt-1", remote);
            })
            .waitForFinished();
    }
    // The action is the button's index in the sheet: 0 retries a dead letter, while for a conflict
    // 1 uses the remote and 2 keeps the local version. A failed ASSERT_TRUE leaves only this
    // helper, so the calling test continues.
    void chooseInSheet(int action) {
        ASSERT_TRUE(db::testing::waitUntil([&] { return host->findChild<QWidget*>("syncDiagnosticsSheet"); }));
        auto* sheet = host->findChild<QWidget*>("syncDiagnosticsSheet");
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("syncDiagnosticsSheetAction%1").arg(action)),
                          Qt::LeftButton);
        test::drainEvents();
    }
};

TEST(SyncDiagnosticsNumbers, TheCursorWinsAndTheLagNeverGoesNegative) {
    SyncStatusSummary status;
    status.latestSeq = 50;
    status.snapshotSeq = 20;
    SyncCursorSummary cursor;
    cursor.latestSeq = 52;
    cursor.snapshotSeq = 30;
    // Worked through: 52 - 40 = 12 with the cursor, 50 - 40 = 10 from the status alone, 52 - 52 =
    // 0, and 52 - 60 = -8, which is held at 0.
    const struct {
        const SyncCursorSummary* cursor;
        std::int64_t local, latest, snapshot, behind;
    } cases[] = {{&cursor, 40, 52, 30, 12}, {nullptr, 40, 50, 20, 10}, {&cursor, 52, 52, 30, 0}, {&cursor, 60, 52, 30, 0}};
    for (const auto& c : cases) {
        const auto n = syncDiagnosticsNumbers(status, c.cursor, c.local);
        EXPECT_EQ(n.latestSeq, c.latest);
        EXPECT_EQ(n.snapshotSeq, c.snapshot);
        EXPECT_EQ(n.behind, c.behind) << "local " << c.local;
    }
}

TEST(SyncDiagnosticsPage, ShowsTheLocalAndCloudNumbersAndTheProblems) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        // A fresh rig for each brightness, so rows and request counts from the first round don't
        // carry into the second.
        DiagnosticsRig rig;
        rig.seedState();
        rig.seedDeadLetter();
        rig.seedConflict(std::string(R"({"id":"acc-9","name":"Remote"})"));
        rig.open(false, brightness);
        // Waiting for 12 also waits for the cursor's answer, since the status alone would give 50
        // - 40 = 10. The cloud labels below can then be checked without further waiting.
        ASSERT_TRUE(rig.waitText("syncDiagnosticsLag", "Behind: 12 events")) << rig.text("syncDiagnosticsLag").toStdString();
        EXPECT_EQ(rig.text("syncDiagnosticsCursor"), "Cursor: 40");
        EXPECT_EQ(rig.text("syncDiagnosticsLatest"), "Cloud latest seq: 52");
        EXPECT_EQ(rig.text("syncDiagnosticsSnapshot"), "Snapshot seq: 30");
        // These three come from the status even when the cursor has answered; the cursor takes
        // over only the latest and snapshot numbers.
        EXPECT_EQ(rig.text("syncDiagnosticsEvents"), "Cloud events: 48");
        EXPECT_EQ(rig.text("syncDiagnosticsServerCursor"), "Server cursor: 38");
        EXPECT_EQ(rig.text("syncDiagnosticsAck"), "Server acked: 37");
        EXPECT_EQ(rig.text("syncDiagnosticsLastError"), "Last error: Network connection failed.");
        // No push was seeded, so a dash stands in for the time.
        EXPECT_TRUE(rig.text("syncDiagnosticsLastPush").endsWith("—"));
        // The seeded retry is at 10:05 UTC; only the date is compared, and the time of day is left
        // open.
        EXPECT_TRUE(rig.text("syncDiagnosticsNextRetry").startsWith("Next retry: 2026-03-05 "));
        // The rows are waited for separately, because the cloud labels being filled doesn't prove
        // that the lists have loaded.
        ASSERT_TRUE(db::testing::waitUntil([&] { return rig.page->findChild<ListRow*>("syncDiagnosticsConflict"); }));
        ASSERT_TRUE(db::testing::waitUntil([&] { return rig.page->findChild<ListRow*>("syncDiagnosticsDeadLetter"); }));
        EXPECT_EQ(rig.page->findChild<ListRow*>("syncDiagnosticsDeadLetter")->title(), "account · acc-1");
        test::drainEvents();
        rig.host->save(QStringLiteral("sync_diagnostics_page_signed_in"));
        QTest::mouseClick(rig.page->findChild<ListRow*>("syncDiagnosticsDeadLetter"), Qt::LeftButton);
        // The sheet is looked up from the host, not from the page.
        ASSERT_TRUE(db::testing::waitUntil([&] { return rig.host->findChild<QWidget*>("syncDiagnosticsSheet"); }));
        test::drainEvents();
        rig.host->save(QStringLiteral("sync_diagnostics_page_dead_letter_actions"));
    }
}

TEST(SyncDiagnosticsPage, RendersInChinese) {
    DiagnosticsRig rig;
    rig.seedState();
    rig.seedDeadLetter();
    rig.seedConflict(std::string(R"({"id":"acc-9","name":"Remote"})"));
    rig.open(false, Brightness::light, QStringLiteral("zh"));
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.page->findChild<ListRow*>("syncDiagnosticsConflict"); }));
    // The digits are the same in both languages, so they show that the numbers have arrived before
    // the wording is checked.
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.text("syncDiagnosticsLag").contains(u"12"); }));
    EXPECT_FALSE(rig.text("syncDiagnosticsLag").contains(u"Behind")) << "the catalog's own words";
    EXPECT_FALSE(test::saveScreen(rig.host.get(), "sync_diagnostics_page_signed_in_light_zh").isEmpty());
}

// The failure arrives at 10:00, which holds requests until 10:05. Ticks at 10:01 to 10:04 must ask
// nothing, the one at 10:05 asks again, and the one at 10:06 shows that the normal minute rhythm
// is back.
TEST(SyncDiagnosticsPage, AFailedCursorHoldsTheRefreshForFiveMinutesAndTheButtonAsksAtOnce) {
    DiagnosticsRig rig;
    rig.gateway->cursorFails = true;
    rig.open(false);
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.container->read(syncCursorProvider).isError(); }));
    // The page takes the failure in from the events that follow; under load a tick could come first.
    db::testing::settle();
    EXPECT_EQ(rig.gateway->cursorRequests, 1);
    // From here the gateway would answer, so the count staying at 1 is due to the page's hold
    // alone.
    rig.gateway->cursorFails = false;
    // The hold counts from the failure's arrival, whether or not the page has rebuilt since.
    for (int tick = 1; tick <= 4; ++tick) {
        // The clock moves before the timers fire, because the tick compares the current time with
        // the end of the hold: 60, 120, 180 and 240 s all fall short of 300.
        rig.clock->advanceSeconds(60);
        rig.timers->fireAll();
        // Something that must not happen can't be polled for, so a stray request gets a short
        // while to show up before the count is checked.
        db::testing::settle(30);
        EXPECT_EQ(rig.gateway->cursorRequests, 1) << "tick " << tick;
    }
    ASSERT_TRUE(rig.waitText("syncDiagnosticsLatest", "Cloud latest seq: 50")) << "the status's numbers stand in";
    // The fifth step reaches exactly 300 s, and the hold must already be over at that point.
    rig.clock->advanceSeconds(60);
    rig.timers->fireAll();
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.gateway->cursorRequests == 2; }));
    ASSERT_TRUE(rig.waitText("syncDiagnosticsLatest", "Cloud latest seq: 52"));
    // Answered: every minute again.
    rig.clock->advanceSeconds(60);
    rig.timers->fireAll();
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.gateway->cursorRequests == 3; }));
    EXPECT_EQ(rig.gateway->statusRequests, 1) << "the timer leaves the status alone";

    // The button asks for both the status and the cursor, while the ticks before it raised only
    // the cursor's count.
    QTest::mouseClick(rig.page->findChild<QToolButton*>("syncDiagnosticsRefresh"), Qt::LeftButton);
    EXPECT_TRUE(db::testing::waitUntil([&] { return rig.gateway->statusRequests == 2 && rig.gateway->cursorRequests == 4; }));

    // Deleting a child widget also detaches it from its parent, so the host won't delete it a
    // second time. The page's timer handle goes with it and marks its entry dead.
    delete rig.page;
    EXPECT_EQ(rig.timers->live(), 0) << "the timer goes with the page";
}

TEST(SyncDiagnosticsPage, IssuesOnlyNeverAsksTheCloud) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        DiagnosticsRig rig;
        rig.open(true, brightness);
        // The conflict section proves that the page has been built, so the null checks below mean
        // the cloud and state sections were left out, not that they are still to come.
        ASSERT_TRUE(db::testing::waitUntil([&] { return rig.page->findChild<QWidget*>("syncDiagnosticsConflicts"); }));
        db::testing::settle(100);
        rig.timers->fireAll();
        EXPECT_EQ(rig.page->findChild<QWidget*>("syncDiagnosticsCloud"), nullptr);
        EXPECT_EQ(rig.page->findChild<QWidget*>("syncDiagnosticsState"), nullptr);
        EXPECT_EQ(rig.gateway->cursorRequests + rig.gateway->statusRequests, 0);
        // Stronger than the zero requests: in this mode the page must not hold a running timer at
        // all.
        EXPECT_EQ(rig.timers->live(), 0);
        rig.host->save(QStringLiteral("sync_diagnostics_page_issues_empty"));
    }
}

TEST(SyncDiagnosticsPage, SignedOutShowsOnlyTheExpiredSession) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        DiagnosticsRig rig(false);
        rig.open(false, brightness);
        ASSERT_TRUE(rig.waitText("syncDiagnosticsSignedOut", "Your session has expired."));
        db::testing::settle(50);
        // Even if a timer is running, its tick must not reach the gateway without a session.
        rig.timers->fireAll();
        EXPECT_EQ(rig.gateway->cursorRequests + rig.gateway->statusRequests, 0);
        rig.host->save(QStringLiteral("sync_diagnostics_page_signed_out"));
    }
}

TEST(SyncDiagnosticsPage, DeadLettersAndConflictsAreActedOn) {
    DiagnosticsRig rig;
    const std::string dead = rig.seedDeadLetter();
    rig.seedConflict(std::nullopt);
    // Issues-only mode is enough here, as both lists show in it and their actions work without the
    // cloud numbers.
    rig.open(true);
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.page->findChild<ListRow*>("syncDiagnosticsDeadLetter"); }));

    // Retry puts the event back in line.
    QTest::mouseClick(rig.page->findChild<ListRow*>("syncDiagnosticsDeadLetter"), Qt::LeftButton);
    rig.chooseInSheet(0);
    // The row leaving the list shows that the retry has been taken in, so the status can be read
    // from the database afterwards.
    ASSERT_TRUE(db::testing::waitUntil([&] { return !rig.page->findChild<ListRow*>("syncDiagnosticsDeadLetter"); }));
    const auto status = rig.database
                            ->run([&](db::Executor& ex) {
                                // Retrying changes the row's status and keeps the row, so the
                                // lookup by the old id must still find it.
                                return ex.selectOne<SyncOutboxRecord>("WHERE id = ?", {dead})->status;
                            })
                            .result();
    EXPECT_EQ(status, "pending");

    // "Use remote" without a remote payload fails and keeps the conflict; "Keep local" removes it.
    ASSERT_TRUE(db::testing::waitUntil([&] { return rig.page->findChild<ListRow*>("syncDiagnosticsConflict"); }));
    QTest::mouseClick(rig.page->findChild<ListRow*>("syncDiagnosticsConflict"), Qt::LeftButton);
    rig.chooseInSheet(1);
    // A refused "Use remote" leaves the conflict in place, so there is no change to wait for; the
    // pause gives a wrong removal time to happen.
    db::testing::settle(200);
    // Queries the table anew on each call and blocks for the result, so it can serve both as a
    // single check and inside the polling below.
    auto count = [&] {
        return rig.database->run([](db::Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM sync_conflict_records")->toInt(); })
            .result();
    };
    EXPECT_EQ(count(), 1);
    // The same conflict is opened again, which works only because the failed attempt kept its row.
    QTest::mouseClick(rig.page->findChild<ListRow*>("syncDiagnosticsConflict"), Qt::LeftButton);
    rig.chooseInSheet(2);
    EXPECT_TRUE(db::testing::waitUntil([&] { return count() == 0; }));
}

}  // namespace
}  // namespace qv
