/*
 * Tests the data sync page in two layers. The first calls the pure functions that turn sync
 * progress, reports and mail counts into texts and ring segments, over tables of cases. The second
 * mounts the page in a themed host with a provider container and drives it by clicks. Several of
 * these tests let two devices share a cloud running in the test process; scripted runs, a fake
 * gateway and scripted market services step in where a test must choose the moment or the outcome.
 * Results arrive asynchronously, so checks wait for a condition, and the page leaves its host
 * before the container goes.
 */
#include "features/sync/presentation/data_sync_page.h"

#include <future>

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/sync/sync_state_repository.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/logging/app_logger.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/charts/sync_ring.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/theme.h"
#include "features/mail/data/mail_records.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_pending_provider.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/quote_sync_service_providers.h"
#include "features/quotes/data/sync_providers.h"
#include "features/sync/application/data_sync_figures.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/domain/sync_snapshot_types.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_controller.h"
#include "features/sync/session/sync_status_providers.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/compute/kernel_executor_inline.h"
#include "platform/database/database_providers.h"
#include "platform/market_data/market_data_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/application/projection_coordinator.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_sync_gateway.h"
#include "support/scoped_time_zone.h"
#include "support/scripted_market_provider.h"
#include "support/sync_cloud_device.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"
#include "testing/cloud_test_kit.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// ---- texts and segments ----

const QColor kDataSyncPageSuccess(1, 0, 0), kDataSyncPageSkipped(2, 0, 0), kDataSyncPageError(3, 0, 0),
    kDataSyncPageOutline(4, 0, 0), kDataSyncPageTrack(5, 0, 0), kDataSyncPageTertiary(6, 0, 0);

// Gives each role a colour that differs only in its red value, 1 to 6, so an equality check on a
// segment's colour tells which role the code picked. Two roles with the same colour would let a
// mix-up pass.
DataSyncColors dataSyncPageTestColors() {
    DataSyncColors c;
    c.success = kDataSyncPageSuccess;
    c.skipped = kDataSyncPageSkipped;
    c.error = kDataSyncPageError;
    c.outline = kDataSyncPageOutline;
    c.track = kDataSyncPageTrack;
    c.tertiary = kDataSyncPageTertiary;
    return c;
}

// The expected strings in this file are English literals, so the texts are looked up for "en"
// whatever the machine's locale. The caller owns the result and passes it on by reference, so it
// must stay in scope while texts are built.
std::unique_ptr<AppLocalizations> dataSyncPageEnglish() {
    return lookupAppLocalizations(l10n::Locale::fromTag(QStringLiteral("en")));
}

// The counts are neighbouring ints, so swapped arguments still compile. The order is total,
// completed, succeeded, failed, skipped, quotes: (syncing, 10, 3, 2, 1, 0, 40) is a run with 3 of
// 10 assets done, 2 of them well and 1 failed, and 40 quotes stored.
QuoteSyncProgress dataSyncPageProgress(SyncPhase phase, int total, int completed, int succeeded, int failed,
                                       int skipped, int quotes = 0) {
    QuoteSyncProgress p;
    p.phase = phase;
    p.total = total;
    p.completed = completed;
    p.succeeded = succeeded;
    p.failed = failed;
    p.skipped = skipped;
    p.quotesSynced = quotes;
    return p;
}

// A report carries no total of its own here; the ring adds up the three counts, so 10, 1 and 1
// read as "10/12". The fixed finish time is in UTC, so a test that prints it has to pin the time
// zone as well.
SyncReport dataSyncPageReport(int synced, int failed, int skipped, int quotes) {
    SyncReport r;
    r.finishedAt = DateTime::utc(2026, 3, 5, 13, 7);
    r.synced = synced;
    r.failed = failed;
    r.skipped = skipped;
    r.quotesSynced = quotes;
    return r;
}

using DataSyncPageSegments = std::vector<std::pair<double, QColor>>;

// Compares values and colours in order, so the same segments in another order fail. The size check
// comes first because it leaves this helper before the loop could index past the shorter list; the
// calling test still goes on with its next case.
void expectDataSyncPageSegments(const std::vector<SyncRingSegment>& got, const DataSyncPageSegments& want,
                                const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].value, want[i].first) << name << " #" << i;
        EXPECT_EQ(got[i].color, want[i].second) << name << " #" << i;
    }
}

// The cases fix which input wins. In "three of ten" the live progress beats both the older report
// (9 synced, 99 quotes) and the 4 waiting assets, and the ring gets 2 succeeded, 1 failed and 10 -
// 3 = 7 left as track. Waiting assets replace the whole ring with one tertiary segment, yet the
// detail still counts the last report. With a total of 0 the ring is one track segment of value 1,
// so it is never without a segment.
TEST(DataSyncFigures, MarketStatusDetailAndSegments) {
    const auto l = dataSyncPageEnglish();
    const struct {
        const char* name;
        DataSyncMarketInputs in;
        const char* status;
        const char* detail;
        DataSyncPageSegments segments;
        bool syncing;
        bool pendingIdle;
    } cases[] = {
        {"never synced, nothing pending", {}, "Market", "Success 0 · Failed 0 · Skipped 0\nQuotes 0",
         {{1, kDataSyncPageTrack}}, false, false},
        {"probing with no total yet", {dataSyncPageProgress(SyncPhase::probing, 0, 0, 0, 0, 0), std::nullopt, true, 0},
         "Syncing", "Success 0 · Failed 0 · Skipped 0\nQuotes 0", {{1, kDataSyncPageTrack}}, true, false},
        {"three of ten", {dataSyncPageProgress(SyncPhase::syncing, 10, 3, 2, 1, 0, 40), dataSyncPageReport(9, 0, 0, 99), false, 4},
         "3/10", "Success 2 · Failed 1 · Skipped 0\nQuotes 40",
         {{2, kDataSyncPageSuccess}, {1, kDataSyncPageError}, {7, kDataSyncPageTrack}}, true, false},
        {"report only", {std::nullopt, dataSyncPageReport(10, 1, 1, 250), false, 0}, "10/12",
         "Success 10 · Failed 1 · Skipped 1\nQuotes 250",
         {{10, kDataSyncPageSuccess}, {1, kDataSyncPageError}, {1, kDataSyncPageSkipped}}, false, false},
        {"assets waiting", {std::nullopt, dataSyncPageReport(4, 0, 0, 8), false, 3}, "Pending 3",
         "Success 4 · Failed 0 · Skipped 0\nQuotes 8", {{1, kDataSyncPageTertiary}}, false, true},
        {"failed run wins over the counts",
         {dataSyncPageProgress(SyncPhase::failed, 4, 2, 1, 1, 0), std::nullopt, false, 0}, "Failed",
         "Success 1 · Failed 1 · Skipped 0\nQuotes 0", {{1, kDataSyncPageSuccess}, {1, kDataSyncPageError}, {2, kDataSyncPageTrack}},
         false, false},
        {"finished run with nothing to sync", {dataSyncPageProgress(SyncPhase::completed, 0, 0, 0, 0, 0), std::nullopt, false, 0},
         "Market", "Success 0 · Failed 0 · Skipped 0\nQuotes 0", {{1, kDataSyncPageTrack}}, false, false},
    };
    // Status, detail and segments are derived from one set of figures per case, which is how a
    // disagreement between the three would show. The case name goes into each message, since the
    // line number is the same for the whole table.
    for (const auto& c : cases) {
        const auto f = dataSyncMarketFigures(c.in);
        EXPECT_EQ(dataSyncMarketStatus(f, *l), QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(dataSyncMarketDetail(f, *l), QString::fromUtf8(c.detail)) << c.name;
        expectDataSyncPageSegments(dataSyncMarketSegments(f, dataSyncPageTestColors()), c.segments, c.name);
        EXPECT_EQ(f.syncing, c.syncing) << c.name;
        EXPECT_EQ(f.pendingIdle, c.pendingIdle) << c.name;
    }
}

TEST(DataSyncFigures, PendingDownloadIsNeverNegativeAndUnknownWithoutTheCloud) {
    // A local cursor ahead of the cloud would give 100 - 120 = -20; the result is held at 0.
    EXPECT_EQ(dataSyncPendingDownload(100, 120), 0);
    EXPECT_EQ(dataSyncPendingDownload(120, 100), 20);
    EXPECT_EQ(dataSyncPendingDownload(0, 0), 0);
    // Without a cloud cursor the answer stays empty and not 0, because 0 would claim that nothing
    // is waiting. The page shows this case as a dash.
    EXPECT_EQ(dataSyncPendingDownload(std::nullopt, 5), std::nullopt);
}

// Without a poll the unread count has no effect: 7 still gives "Not connected" and no badge. While
// loading, the count of 2 keeps its badge and error colour and only the status text changes.
TEST(DataSyncFigures, MailStatusSegmentsAndBadge) {
    const auto l = dataSyncPageEnglish();
    const struct {
        const char* name;
        DataSyncMailInputs in;
        const char* status;
        QColor segment;
        const char* badge;
    } cases[] = {
        {"no poll", {false, 0, false}, "Not connected", kDataSyncPageOutline, ""},
        {"no poll, count ignored", {false, 7, false}, "Not connected", kDataSyncPageOutline, ""},
        {"loading", {true, 2, true}, "Refreshing", kDataSyncPageError, "2"},
        {"all read", {true, 0, false}, "Read", kDataSyncPageSuccess, ""},
        {"one unread", {true, 1, false}, "1 unread", kDataSyncPageError, "1"},
        {"many unread", {true, 150, false}, "150 unread", kDataSyncPageError, "99+"},
    };
    // The ring is one full segment of value 1, so only its colour carries the state. The badge
    // goes through the ring's own text function, which is where the cap appears: 150 becomes "99+"
    // while the status still says "150 unread".
    for (const auto& c : cases) {
        EXPECT_EQ(dataSyncMailStatus(c.in, *l), QString::fromUtf8(c.status)) << c.name;
        expectDataSyncPageSegments(dataSyncMailSegments(c.in, dataSyncPageTestColors()), {{1, c.segment}}, c.name);
        EXPECT_EQ(syncRingBadgeText(dataSyncMailBadge(c.in)), QString::fromUtf8(c.badge)) << c.name;
    }
}

TEST(DataSyncFigures, ReportLinesAndRestorePhases) {
    // The report time is stored as 13:07 UTC and shown as local time. On 5 March Berlin is one
    // hour ahead, hence the 14:07 below; without the pinned zone the expected text would depend on
    // the machine.
    testing::ScopedTimeZone zone("Europe/Berlin");
    const auto l = dataSyncPageEnglish();
    const SyncReport report = dataSyncPageReport(12, 2, 1, 340);
    // The locale changes only the order and separators of the date: month first with slashes for
    // "en", day first with dots for "de". The clock time stays the same in both.
    EXPECT_EQ(dataSyncReportTime(report, l10n::Locale::fromTag(QStringLiteral("en"))), "3/5/2026 14:07");
    EXPECT_EQ(dataSyncReportTime(report, l10n::Locale::fromTag(QStringLiteral("de"))), "5.3.2026 14:07");
    EXPECT_EQ(dataSyncReportSummary(report, l10n::Locale::fromTag(QStringLiteral("en")), *l),
              "3/5/2026 14:07 · 12 success · 2 failed · 1 skipped · 340 quotes");

    // Parts with no content are left out together with their separator. An absent or empty name
    // gives a bare symbol as title, and a quote count of 0 is not printed, so the failed item
    // reads "stooq · timeout" while the one with 21 quotes reads "yahoo · 21".
    const struct {
        SyncReportItem item;
        const char* title;
        const char* subtitle;
    } items[] = {
        {{"AAPL", std::string(), "success", 0, std::nullopt, std::nullopt, std::nullopt}, "AAPL", ""},
        {{"AAPL", std::nullopt, "success", 0, std::string(), std::string(), std::nullopt}, "AAPL", ""},
        {{"MSFT", std::string("Microsoft"), "success", 21, std::string("yahoo"), std::nullopt, std::nullopt},
         "MSFT · Microsoft", "yahoo · 21"},
        {{"X", std::nullopt, "failed", 0, std::string("stooq"), std::string("timeout"), std::nullopt}, "X", "stooq · timeout"},
        {{"CASH", std::nullopt, "skipped", 0, std::nullopt, std::nullopt, std::string("manualPricing")}, "CASH",
         "manualPricing"},
    };
    for (const auto& c : items) {
        EXPECT_EQ(dataSyncReportItemTitle(c.item), QString::fromUtf8(c.title));
        EXPECT_EQ(dataSyncReportItemSubtitle(c.item), QString::fromUtf8(c.subtitle)) << c.title;
    }

    // Idle and selecting share one text, so a restore dialog that opens before the first phase is
    // reported already shows a sensible line.
    const std::pair<SyncRestorePhase, const char*> phases[] = {
        {SyncRestorePhase::idle, "Selecting snapshot…"},     {SyncRestorePhase::selecting, "Selecting snapshot…"},
        {SyncRestorePhase::downloading, "Downloading snapshot…"}, {SyncRestorePhase::replacing, "Replacing local data…"},
        {SyncRestorePhase::catchingUp, "Catching up on newer events…"}, {SyncRestorePhase::ready, "Restore complete."},
        {SyncRestorePhase::failed, "Restore failed."},
    };
    for (const auto& [phase, text] : phases) EXPECT_EQ(dataSyncRestorePhaseLabel(phase, *l), QString::fromUtf8(text));
}

// ---- the page over a test cloud ----

cloud::CloudOptions dataSyncPageCloudOptions() {
    cloud::CloudOptions options;
    options.retentionSeconds = 120;  // events under a snapshot are dropped after two minutes
    return options;
}

// Two devices of one account sharing the root key; the page runs on one of them.
struct DataSyncPageCloud {
    // Starts the device clock at the cloud's time, but as a copy: from then on the two move apart.
    // account() advances only the device clock, and advanceSeconds() on the cloud only the
    // cloud's, which lets a test age the cloud's events alone.
    DataSyncPageCloud()
        : clock(std::make_shared<testing::FakeClock>(DateTime::fromMillisecondsSinceEpoch(cloud.clockMs->load(), true))),
          a(dir.file("a.sqlite"), baseUrl(), cloud.signIn("ines", "laptop"), *clock),
          b(dir.file("b.sqlite"), baseUrl(), cloud.signIn("ines", "desktop"), *clock) {
        // A's key is requested before markTrusted() is called, and the value A then holds is
        // handed to B, so both devices work with one key.
        a.keys->rootKey();
        a.keys->markTrusted();
        b.keys->setRootKey(a.keys->rootKey());
    }
    // Requests the pages started (the cloud's numbers after a run) end before the devices and the cloud go.
    ~DataSyncPageCloud() { QThreadPool::globalInstance()->waitForDone(20000); }
    // Called while the devices are being constructed, so it may use only members declared before
    // them; the port of the cloud is one.
    std::string baseUrl() const { return "http://127.0.0.1:" + intText(cloud.port); }

    // An account written as the write path records it.
    void account(testing::SyncCloudDevice& device, const std::string& id) {
        // The row and its outbox entry are written in the same job. With the row alone the account
        // would exist locally but not count as a pending upload, and a later sync would have
        // nothing to push for it.
        device.write([&](db::Executor& ex, const db::SyncOutboxService& outbox) {
            const DateTime t = clock->nowUtc();
            const AccountRecord row{id, "Account " + id, "brokerage", std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, "EUR", false, true, false, "fifo",
                                    "transactions", std::nullopt, t, t, std::nullopt};
            ex.insertRow(row);
            outbox.recordAccount(ex, row);
        });
        // Moves on a second after each account, so two accounts written in a row do not carry the
        // same creation and update time.
        clock->advanceSeconds(1);
    }
    // Counts all account rows on a device, own and received alike, and blocks until the database
    // has answered. It must not be called while DataSyncPageHeldDatabase holds that database, as
    // the job it waits for could not start.
    static std::int64_t accounts(testing::SyncCloudDevice& device) {
        return device.db->run([](db::Executor& ex) {
            return ex.selectValue("SELECT COUNT(*) FROM account_records")->toInt();
        }).result();
    }

    // The order of these members matters. The clock reads the cloud's time, and the devices need
    // the cloud's port and sign-in, the directory and the clock, so all of those come first.
    // Destruction runs the other way, so the devices go while the cloud is still up.
    cloud::testing::RunningCloud cloud{dataSyncPageCloudOptions()};
    testing::TempDir dir;
    std::shared_ptr<testing::FakeClock> clock;
    testing::SyncCloudDevice a, b;
};

// Hosts one page on a given device and gathers what it did: the routes it asked for, the dialogs
// it opened and its snack bar text. The lookup helpers return null or an empty text for missing
// parts, so many checks can run without testing pointers first.
struct DataSyncPageRig {
    DataSyncPageRig(testing::SyncCloudDevice& device, const std::shared_ptr<testing::FakeClock>& clock, bool signedIn,
                    CloudSyncRun run = {}, Brightness brightness = Brightness::light,
                    std::optional<SyncReport> report = std::nullopt)
        : host(brightness, QStringLiteral("en"), QSize(1280, 1240)) {
        // An empty run means the device's real engine. The lambda keeps its own copy of the engine
        // handle and does not refer to the device parameter.
        if (!run) run = [engine = device.engine] { return engine->run(); };
        // The page gets the device's database, gateway and snapshot service, so what it shows
        // comes from that device. A user id stands for being signed in, none for signed out. The
        // market's pending count is fixed at 0, since waiting assets would otherwise take the ring
        // over from the report under test.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(device.db),
            clockProvider.overrideWithValue(std::static_pointer_cast<const Clock>(clock)),
            syncGatewayProvider.overrideWithValue(std::static_pointer_cast<SyncGateway>(device.gateway)),
            sessionUserIdProvider.overrideWithValue(signedIn ? std::optional<std::string>("user") : std::nullopt),
            syncSnapshotServiceProvider.overrideWithValue(device.snapshots),
            cloudSyncRunProvider.overrideWithValue(std::move(run)),
            lastSyncReportProvider.overrideWithValue(std::move(report)),
            marketQuoteSyncPendingProvider.overrideWithValue(MarketQuoteSyncPending{0}),
        });
        // The container is attached to the host before the page is placed in it, so the page finds
        // its providers as soon as it becomes part of the host.
        ProviderScope::attach(&host, container.get());
        DataSyncPage::Navigation nav;
        // Navigation is only recorded and nothing leaves the page, so a test can click several
        // links in a row on the same page. The callbacks point at this rig, so the page must not
        // outlive it.
        nav.push = [this](const std::string& to) { pushed.push_back(to); };
        nav.replace = [this](const std::string& to) { replaced.push_back(to); };
        page = new DataSyncPage(nav);
        host.setContent(page);
        host.show();
        test::drainEvents();
    }
    // Members are destroyed in reverse order, so the container and the route lists would go before
    // the host and a page still inside it. Swapping in an empty widget and running events deletes
    // the page while everything it refers to is alive.
    ~DataSyncPageRig() {
        host.setContent(new QWidget);
        test::drainEvents();
    }

    template <class W = QLabel>
    W* part(const char* name) const {
        // After the page is deleted its guard reads null, so lookups made then return nullptr and
        // do not touch freed memory.
        return page ? page->findChild<W*>(name) : nullptr;
    }
    // A hidden label reads as empty even when it holds text. Visibility is asked relative to the
    // page, so it does not depend on whether the window is on screen.
    QString text(const char* name) const {
        auto* label = part(name);
        return label && label->isVisibleTo(page) ? label->text() : QString();
    }
    SyncRing* ring(const char* name) const { return part<SyncRing>(name); }
    bool visible(const char* name) const {
        auto* w = part<QWidget>(name);
        return w && w->isVisibleTo(page);
    }
    // A null widget fails the test here, but the assertion leaves only this helper and the caller
    // continues. Draining events afterwards settles what the click did directly; work on the
    // database or the network still needs waitFor().
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::drainEvents();
    }
    void click(const char* name) { click(part<QWidget>(name)); }
    // The dialog with that name still open, or nullptr.
    AppDialog* dialog(const char* name) const {
        // A closed dialog remains a child of the host until its deletion is processed, so finding
        // it by name is not enough to call it open.
        for (auto* d : host.findChildren<AppDialog*>(name))
            if (!d->isClosed()) return d;
        return nullptr;
    }
    // Takes the last label with text as the message, so a labelled part placed before it is not
    // mistaken for it. No snack bar gives an empty string, which is how tests check that nothing
    // was told.
    QString snackbar() const {
        QWidget* current = host.messenger()->current();
        if (!current) return {};
        QString out;
        for (auto* label : current->findChildren<QLabel*>())
            if (!label->text().isEmpty()) out = label->text();
        return out;
    }
    // Returns false when the time runs out and records no failure itself, so callers wrap it in
    // ASSERT_TRUE or add their own message.
    bool waitFor(const std::function<bool()>& done, int ms = 20000) { return db::testing::waitUntil(done, ms); }
    // On a timeout the text actually shown is added to the failure, because the bare false
    // returned to the caller would not say which message came instead.
    bool waitSnackbar(const QString& expected) {
        const bool ok = waitFor([&] { return snackbar() == expected; });
        if (!ok) ADD_FAILURE() << "snack bar: " << snackbar().toStdString();
        return ok;
    }

    test::ThemedHost host;
    std::unique_ptr<ProviderContainer> container;
    // Turns null by itself when the host deletes the page, which is how the test of a closed page
    // knows that it is really gone.
    QPointer<DataSyncPage> page;
    std::vector<std::string> pushed, replaced;
};

// Covers both sign-in states on device B. A has pushed two accounts, so the cloud stands at 2
// while B stands at 0: 2 - 0 = 2 to download. Signed out, the same local figures show with a dash
// for the cloud's numbers.
TEST(DataSyncPage, SignedOutAndSignedInStatesAndWhereTheirActionsLead) {
    DataSyncPageCloud world;
    world.account(world.a, "acc-1");
    world.account(world.a, "acc-2");
    world.a.sync();
    // B has not pulled A's two accounts yet; it has one change of its own, a dead letter and a conflict.
    world.b.db
        ->run([&](db::Executor& ex) {
            // The entry is queued and then marked dead, so it counts as a dead letter and not as
            // an upload. The skipped event adds the one conflict. That leaves the account written
            // next as the single pending upload.
            db::SyncOutboxRepository outbox(*world.b.db);
            const auto id = outbox.enqueue(ex, SyncEntity::account, "acc-9", "0001-0000-dev", SyncOperation::upsert, "{}");
            outbox.markDead(ex, id, "payload_too_large");
            SyncConflictRepository(world.b.db).recordSkipped(ex, SyncEntity::account, "acc-8", "evt-1", std::nullopt);
        })
        .waitForFinished();
    world.account(world.b, "acc-b");
    // Both passes share one world, so whatever a pass changes on B must be put back before the
    // next one starts.
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        {
            // This rig lives in its own block so that the signed-out page is gone before the
            // signed-in one opens on the same device.
            DataSyncPageRig rig(world.b, world.clock, false, {}, brightness);
            EXPECT_EQ(rig.page->appPage()->title(), "Data sync");
            EXPECT_EQ(rig.ring("data_sync_page_events_ring")->options().label, "Not connected");
            // The local figures still show; only the cloud's are unknown.
            EXPECT_TRUE(rig.waitFor([&] {
                return rig.text("dataSyncEventsCounts") == "Pending upload 1 · Pending download —" &&
                       rig.visible("dataSyncResolveTile");
            })) << rig.text("dataSyncEventsCounts").toStdString();
            EXPECT_EQ(rig.text("dataSyncEventsCursors"), "Local cursor 0 · Cloud cursor —");
            EXPECT_FALSE(rig.visible("dataSyncSyncNowButton"));
            EXPECT_TRUE(rig.visible("dataSyncResolveTile"));
            EXPECT_FALSE(rig.visible("dataSyncLastSyncTile"));
            EXPECT_EQ(rig.ring("data_sync_page_market_ring")->options().label, "Market");
            EXPECT_EQ(rig.text("dataSyncMarketDetail"), "Success 0 · Failed 0 · Skipped 0\nQuotes 0");
            EXPECT_EQ(rig.ring("data_sync_page_mail_ring")->options().label, "Not connected");
            rig.host.save("data_sync_page_signed_out");
            // Sign-in and data sources replace the current route, while mail is pushed on top of
            // it. The two lists are therefore compared separately, each in click order.
            rig.click("dataSyncSignInButton");
            rig.click("dataSyncSourcesTile");
            rig.click("dataSyncMailButton");
            EXPECT_EQ(rig.replaced, (std::vector<std::string>{"/settings/sync", "/settings/data-sources"}));
            EXPECT_EQ(rig.pushed, (std::vector<std::string>{"/settings/mail"}));
        }
        DataSyncPageRig rig(world.b, world.clock, true, {}, brightness,
                            dataSyncPageReport(12, 2, 1, 340));
        // Feeds the unread count straight into the mail provider, so no mail account or poll is
        // needed.
        rig.container->read(mailUnreadProvider.notifier())->updateFromSync(MailPoll{"active", 150});
        test::drainEvents();
        // Each figure comes from its own query or request, in no fixed order.
        ASSERT_TRUE(rig.waitFor([&] {
            return rig.text("dataSyncEventsCursors") == "Local cursor 0 · Cloud cursor 2" &&
                   rig.text("dataSyncEventsIssues") == "Dead letters 1 · Conflicts 1" &&
                   rig.text("dataSyncEventsCounts") == "Pending upload 1 · Pending download 2";
        })) << rig.text("dataSyncEventsCursors").toStdString() << " / " << rig.text("dataSyncEventsCounts").toStdString();
        EXPECT_EQ(rig.text("dataSyncEventsCounts"), "Pending upload 1 · Pending download 2");
        EXPECT_EQ(rig.text("dataSyncEventsIssues"), "Dead letters 1 · Conflicts 1");
        // One upload and two downloads are waiting as well, yet the ring names the dead letters
        // and conflicts: problems take precedence over pending work.
        EXPECT_EQ(rig.ring("data_sync_page_events_ring")->options().label, "Dead letters · Conflicts");
        EXPECT_TRUE(rig.visible("dataSyncSyncNowButton"));
        EXPECT_FALSE(rig.visible("dataSyncSignInButton"));
        EXPECT_TRUE(rig.visible("dataSyncLastSyncTile"));
        // 12 succeeded out of 12 + 2 + 1 = 15.
        EXPECT_EQ(rig.ring("data_sync_page_market_ring")->options().label, "12/15");
        auto* mail = rig.ring("data_sync_page_mail_ring");
        // The ring is handed the full count of 150; shortening it to "99+" is left to the ring's
        // own badge text.
        EXPECT_EQ(mail->options().badgeCount, 150);
        EXPECT_EQ(mail->options().label, "150 unread");
        EXPECT_EQ(mail->options().icon, "mark_email_unread");
        rig.host.save("data_sync_page_signed_in");
        rig.click("dataSyncResolveTile");
        EXPECT_EQ(rig.replaced, (std::vector<std::string>{"/settings/sync/diagnostics?focus=issues"}));

        // A local cursor past the cloud's latest event: nothing to download, never a negative count.
        world.b.db
            ->run([&](db::Executor& ex) { db::SyncStateRepository(*world.b.db).updateCursor(ex, 120, 120); })
            .waitForFinished();
        // The database write alone has to reach the open page, as nothing here asks it to refresh.
        // The count would be 2 - 120 = -118 and is shown as 0.
        ASSERT_TRUE(rig.waitFor([&] { return rig.text("dataSyncEventsCursors") == "Local cursor 120 · Cloud cursor 2"; }));
        EXPECT_EQ(rig.text("dataSyncEventsCounts"), "Pending upload 1 · Pending download 0");
        // Puts the cursor back to 0, because the dark pass starts by expecting "Local cursor 0"
        // and two downloads.
        world.b.db
            ->run([&](db::Executor& ex) { db::SyncStateRepository(*world.b.db).updateCursor(ex, 0, 0); })
            .waitForFinished();
    }
}

// Sets the progress provider by hand, so no quote sync runs: ring, detail and button must follow
// the provider alone. The last part opens the report dialog from its tile and checks its rows.
TEST(DataSyncPage, TheMarketRingFollowsTheQuoteSyncAndTheReportOpensItsDialog) {
    DataSyncPageCloud world;
    // The counts are given apart from the items and have to agree with them by hand: two
    // successes, one failure, one skipped, together the 4 in "2/4".
    SyncReport report = dataSyncPageReport(2, 1, 1, 21);
    report.items = {{"MSFT", std::string("Microsoft"), "success", 21, std::string("yahoo"), std::nullopt, std::nullopt},
                    {"AAPL", std::nullopt, "success", 0, std::nullopt, std::nullopt, std::nullopt},
                    {"BADX", std::nullopt, "failed", 0, std::string("stooq"), std::string("no data"), std::nullopt},
                    {"CASH", std::string("Cash"), "skipped", 0, std::nullopt, std::nullopt, std::string("manualPricing")}};
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        DataSyncPageRig rig(world.a, world.clock, true, {}, brightness, report);
        auto* market = rig.ring("data_sync_page_market_ring");
        auto* button = rig.part<QPushButton>("dataSyncMarketButton");
        EXPECT_EQ(market->options().label, "2/4");
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), "Sync market data");

        auto progress = rig.container->read(syncProgressProvider.notifier());
        // With no total known yet the label is a word and not "0/0", and the ring spins. The
        // button is disabled for as long as the run goes.
        progress->set(dataSyncPageProgress(SyncPhase::probing, 0, 0, 0, 0, 0));
        test::drainEvents();
        EXPECT_EQ(market->options().label, "Syncing");
        EXPECT_TRUE(market->isSpinning());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->text(), "Syncing...");
        progress->set(dataSyncPageProgress(SyncPhase::syncing, 10, 3, 3, 0, 0, 30));
        test::drainEvents();
        EXPECT_EQ(market->options().label, "3/10");
        // The last slice is the part not done yet: 10 - 3 = 7 of 10 assets, so 70 percent.
        EXPECT_EQ(market->slices().back().percent, 70);
        EXPECT_EQ(rig.text("dataSyncMarketDetail"), "Success 3 · Failed 0 · Skipped 0\nQuotes 30");
        rig.host.save("data_sync_page_market_syncing");
        // The number before the slash changes its meaning at the end. During a run it is the
        // completed assets; afterwards it is the succeeded ones, so 10 completed with 1 failure
        // reads "9/10".
        progress->set(dataSyncPageProgress(SyncPhase::completed, 10, 10, 9, 1, 0, 90));
        test::drainEvents();
        EXPECT_EQ(market->options().label, "9/10");
        EXPECT_FALSE(market->isSpinning());
        EXPECT_TRUE(button->isEnabled());

        rig.click("dataSyncLastSyncTile");
        // A closed dialog is deleted once events run: held by a guard, never a raw pointer.
        QPointer<AppDialog> dialog = rig.dialog("DataSyncReportDialog");
        ASSERT_FALSE(dialog.isNull());
        const auto rows = dialog->findChildren<ListRow*>("dataSyncReportItem");
        // The rows are checked by index below, so the dialog has to keep the order of the report's
        // items. Stopping here on a wrong count keeps those lookups in range.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0]->title(), "MSFT · Microsoft");
        EXPECT_EQ(rows[0]->subtitle(), "yahoo · 21");
        EXPECT_EQ(rows[1]->title(), "AAPL");
        // An item with no quotes, source or error has nothing to say, so its subtitle label is
        // hidden and leaves no blank line.
        EXPECT_FALSE(rows[1]->subtitleLabel()->isVisibleTo(rows[1]));
        EXPECT_NE(rows[2]->findChild<QWidget*>("dataSyncReportFailed"), nullptr);
        EXPECT_NE(rows[3]->findChild<QWidget*>("dataSyncReportOther"), nullptr);
        EXPECT_EQ(dialog->findChild<QScrollArea*>("dataSyncReportList")->parentWidget()->height() > 0, true);
        rig.host.save("data_sync_page_report_dialog");
        // Enter presses Done.
        auto* done = dialog->findChild<QPushButton*>("dataSyncReportDone");
        EXPECT_EQ(dialog->acceptButton(), done);
        rig.click(done);
        // The click also drains events, so the dialog may already be deleted. The guard is tested
        // for null before it is asked whether it is closed.
        EXPECT_TRUE(dialog.isNull() || dialog->isClosed());
        EXPECT_EQ(rig.dialog("DataSyncReportDialog"), nullptr);
    }
}

// A run the test ends when it wants; counts its starts.
struct DataSyncPageScriptedRun {
    // Held by a shared pointer because the run function is copied into the provider: the copy and
    // the test must see the same list. It also keeps each promise alive until the test finishes
    // it.
    std::shared_ptr<std::vector<std::shared_ptr<QPromise<SyncRunSummary>>>> runs =
        std::make_shared<std::vector<std::shared_ptr<QPromise<SyncRunSummary>>>>();
    // Each call appends a started promise and returns its unfinished future, so the index in the
    // list is the order of starts, from 0. The size of the list is thereby the number of runs the
    // page began.
    CloudSyncRun fn() const {
        return [runs = runs] {
            auto p = std::make_shared<QPromise<SyncRunSummary>>();
            p->start();
            runs->push_back(p);
            return p->future();
        };
    }
    // The result goes in before the promise is finished, since a finished one takes no more
    // results. The run must have started, so tests check the size of the list before they use an
    // index.
    void succeed(int i, SyncRunSummary s) {
        (*runs)[i]->addResult(s);
        (*runs)[i]->finish();
    }
    void fail(int i, std::exception_ptr e) {
        (*runs)[i]->setException(e);
        (*runs)[i]->finish();
    }
};

// Builds the stop that makes the page offer a restore. Its text matters too: after a second stop
// it is shown to the user behind "Sync failed: ".
std::exception_ptr dataSyncPageSnapshotRequired() {
    return std::make_exception_ptr(SyncStoppedException(
        "snapshot_required", "Events before this cursor are no longer kept; restore a snapshot."));
}

// Runs the whole recovery with the real engine. B has seen acc-1 only; acc-2 to acc-5 then age out
// on the cloud, so B cannot catch up from events and needs A's snapshot.
TEST(DataSyncPage, ASnapshotRequiredStopRestoresAfterOneQuestionAndSyncsAgain) {
    // B is behind the retention floor: the cloud dropped the events under A's later snapshot.
    DataSyncPageCloud world;
    world.account(world.a, "acc-1");
    world.a.sync();
    world.b.sync();
    for (int i = 2; i < 6; ++i) world.account(world.a, "acc-" + intText(i));
    world.a.sync();
    // Only the cloud's clock moves. 300 seconds is past the 120 seconds of retention set above, so
    // the earlier events are too old to be kept, while acc-6, pushed after this, is still fresh.
    world.cloud.advanceSeconds(300);
    world.account(world.a, "acc-6");
    world.a.sync();
    // The snapshot follows the sync because the service refuses to make one while changes are
    // unsent.
    world.a.snapshots->createSnapshot().waitForFinished();
    // A change of B's own, not yet sent, that has to survive the restore. The final account count
    // would be one short if it were lost.
    world.account(world.b, "acc-b");

    // Counts the starts while still running the real engine, so the test can tell one recovery run
    // from a loop of them.
    auto runs = std::make_shared<std::atomic<int>>(0);
    DataSyncPageRig rig(world.b, world.clock, true, [runs, engine = world.b.engine] {
        ++*runs;
        return engine->run();
    });
    rig.click("dataSyncSyncNowButton");
    ASSERT_TRUE(rig.waitFor([&] { return rig.dialog("ConfirmDialog") != nullptr; }));
    AppDialog* ask = rig.dialog("ConfirmDialog");
    EXPECT_EQ(ask->findChild<QLabel*>("confirmDialogTitle")->text(), "Cloud snapshot required");
    EXPECT_EQ(ask->findChild<QPushButton*>("confirmDialogConfirm")->text(), "Restore and sync");
    rig.click(ask->findChild<QPushButton*>("confirmDialogConfirm"));
    // No second question: the restore starts at once, behind its own dialog.
    EXPECT_EQ(rig.dialog("ConfirmDialog"), nullptr);
    // Checked right after the click, without waiting: the dialog and the busy state must be there
    // before the restore's first result, or a second snapshot action could begin in between.
    EXPECT_NE(rig.dialog("DataSyncRestoreDialog"), nullptr);
    EXPECT_TRUE(rig.page->snapshotBusy());
    // This is the message of the run after the restore. By then nothing is left to send or fetch,
    // so both numbers are 0.
    ASSERT_TRUE(rig.waitSnackbar("Sync complete: 0 pushed, 0 pulled"));
    EXPECT_EQ(rig.dialog("DataSyncRestoreDialog"), nullptr);
    EXPECT_EQ(rig.dialog("ConfirmDialog"), nullptr);
    EXPECT_FALSE(rig.page->snapshotBusy());
    // One run that stopped and one after the restore. A higher count would mean that the recovery
    // had started over.
    EXPECT_EQ(runs->load(), 2);
    // Six accounts from A, acc-1 to acc-6, plus B's own acc-b.
    EXPECT_EQ(DataSyncPageCloud::accounts(world.b), 7);
}

// Builds a new world on each call, because the restore leaves an account on B and the test starts
// from none. Assertions here leave only this function, so a failure in one brightness does not
// stop the other.
void dataSyncPageSecondStop(Brightness brightness) {
    DataSyncPageCloud world;
    world.account(world.a, "acc-1");
    world.a.sync();
    // The agreed restore further down needs a snapshot to fetch. B's runs are scripted and never
    // reach its engine, so an account found on B can only have come from that snapshot.
    world.a.snapshots->createSnapshot().waitForFinished();
    DataSyncPageScriptedRun script;
    DataSyncPageRig rig(world.b, world.clock, true, script.fn(), brightness);

    // Declined: nothing restored, nothing told.
    rig.click("dataSyncSyncNowButton");
    ASSERT_EQ(script.runs->size(), 1u);
    script.fail(0, dataSyncPageSnapshotRequired());
    ASSERT_TRUE(rig.waitFor([&] { return rig.dialog("ConfirmDialog") != nullptr; }));
    // Escape counts as a no. The flow must end there: neither a restore dialog nor a message may
    // follow, and B stays without accounts.
    QTest::keyClick(rig.dialog("ConfirmDialog"), Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(rig.dialog("ConfirmDialog"), nullptr);
    EXPECT_EQ(rig.dialog("DataSyncRestoreDialog"), nullptr);
    EXPECT_EQ(rig.snackbar(), "");
    EXPECT_EQ(DataSyncPageCloud::accounts(world.b), 0);

    // Agreed: the restore runs, the one more run stops the same way and its message is shown.
    rig.click("dataSyncSyncNowButton");
    // A tap is ignored while a sync flow is going, so this second start also shows that the
    // declined flow cleared its state.
    ASSERT_EQ(script.runs->size(), 2u);
    script.fail(1, dataSyncPageSnapshotRequired());
    ASSERT_TRUE(rig.waitFor([&] { return rig.dialog("ConfirmDialog") != nullptr; }));
    rig.host.save("data_sync_page_snapshot_required_dialog");
    rig.click(rig.dialog("ConfirmDialog")->findChild<QPushButton*>("confirmDialogConfirm"));
    // The third run begins only once the restore is done, so B's account can be counted right
    // after this wait.
    ASSERT_TRUE(rig.waitFor([&] { return script.runs->size() == 3u; }));
    EXPECT_EQ(DataSyncPageCloud::accounts(world.b), 1);
    // The run after a restore is made without leave to recover again. The same stop therefore ends
    // in a message and opens no second question, which is what keeps the page out of a loop.
    script.fail(2, dataSyncPageSnapshotRequired());
    ASSERT_TRUE(rig.waitSnackbar("Sync failed: Events before this cursor are no longer kept; restore a snapshot."));
    EXPECT_EQ(rig.dialog("ConfirmDialog"), nullptr);
    EXPECT_EQ(script.runs->size(), 3u);
}

TEST(DataSyncPage, ASecondSnapshotRequiredStopIsToldAndADeclinedQuestionRestoresNothing) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) dataSyncPageSecondStop(brightness);
}

// Keeps a database's thread busy until it goes out of scope, so a job queued behind it waits.
class DataSyncPageHeldDatabase {
public:
    // Queues a job that blocks on the gate and returns once that job is running; without the wait,
    // work queued by the test could still get in ahead of it. The job owns the opened promise
    // jointly, so it outlives this constructor. Do not construct it on the database's own thread,
    // which would then wait for itself.
    explicit DataSyncPageHeldDatabase(db::AppDatabase& database) {
        auto opened = std::make_shared<std::promise<void>>();
        std::shared_future<void> gate = release_.get_future().share();
        auto started = opened->get_future();
        done_ = database.run([gate, opened](db::Executor&) {
            opened->set_value();
            gate.wait();
        });
        started.wait();
    }
    // Opens the gate before waiting for the job; the other way round it would never return. After
    // this the database is free and the queued work goes on.
    ~DataSyncPageHeldDatabase() {
        release_.set_value();
        done_.waitForFinished();
    }
    DataSyncPageHeldDatabase(const DataSyncPageHeldDatabase&) = delete;
    DataSyncPageHeldDatabase& operator=(const DataSyncPageHeldDatabase&) = delete;

private:
    std::promise<void> release_;
    QFuture<void> done_;
};

// Goes through the tiles in the order a user would: A uploads a snapshot and is then refused a
// second one, and B declines a restore and then agrees to it.
void dataSyncPageSnapshotTiles(Brightness brightness) {
    DataSyncPageCloud world;
    world.account(world.a, "acc-1");
    world.account(world.a, "acc-2");
    world.a.sync();
    {
        DataSyncPageRig rig(world.a, world.clock, true, {}, brightness);
        auto* create = rig.part<ListRow>("dataSyncCreateSnapshotTile");
        // The two clicks are sent with no events drained between them, as a double tap would be,
        // so the second arrives while the first upload is still going.
        QTest::mouseClick(create, Qt::LeftButton, {}, create->rect().center());
        QTest::mouseClick(create, Qt::LeftButton, {}, create->rect().center());
        // Counts closed dialogs as well as open ones, unlike dialog(), so a second dialog that
        // opened only briefly would still be noticed.
        EXPECT_EQ(rig.host.findChildren<AppDialog*>("DataSyncUploadDialog").size(), 1);
        EXPECT_TRUE(rig.page->snapshotBusy());
        rig.host.save("data_sync_page_upload_dialog");
        // Reads the newest snapshot from the cloud's store and not from the page, so the number in
        // the message is checked against what was really stored.
        const auto latest = [&] { return world.cloud.store->latestSnapshot(world.a.workspaceId); };
        // Waits for the busy state and the tile together, since the tile may be enabled again a
        // little later than the state clears.
        ASSERT_TRUE(rig.waitFor([&] { return !rig.page->snapshotBusy() && create->isEnabled(); }));
        ASSERT_TRUE(latest().has_value());
        EXPECT_EQ(rig.snackbar(), "Snapshot uploaded at seq " + QString::number(latest()->seq));
        EXPECT_EQ(rig.dialog("DataSyncUploadDialog"), nullptr);
        EXPECT_TRUE(create->isEnabled());

        // With an unsent change the service refuses, and says why.
        world.account(world.a, "acc-3");
        // acc-3 was written but not synced, which is what the service refuses. It never reaches
        // the cloud, so it is missing from B's count at the end.
        rig.click(create);
        ASSERT_TRUE(rig.waitFor([&] { return !rig.page->snapshotBusy() && create->isEnabled(); }));
        EXPECT_EQ(rig.snackbar(), "Snapshot failed: Sync pending events before creating a snapshot.");
    }
    DataSyncPageRig rig(world.b, world.clock, true, {}, brightness);
    rig.click("dataSyncRestoreSnapshotTile");
    AppDialog* ask = rig.dialog("ConfirmDialog");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->findChild<QLabel*>("confirmDialogMessage")->text(), "Restore replaces local synced data. Continue?");
    QTest::keyClick(ask, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(rig.dialog("DataSyncRestoreDialog"), nullptr);
    EXPECT_FALSE(rig.page->snapshotBusy());
    rig.click("dataSyncRestoreSnapshotTile");
    AppDialog* agree = rig.dialog("ConfirmDialog");
    ASSERT_NE(agree, nullptr);
    {
        // A small restore ends within a few events: the device's database is held until the dialog is checked.
        DataSyncPageHeldDatabase held(*world.b.db);
        // Return is the agreeing key, as Escape was the declining one. The restore now runs up to
        // the point where it needs B's database and stays there.
        QTest::keyClick(agree, Qt::Key_Return);
        QPointer<AppDialog> progress;
        ASSERT_TRUE(rig.waitFor([&] {
            progress = rig.dialog("DataSyncRestoreDialog");
            return !progress.isNull();
        }));
        test::drainEvents();
        EXPECT_FALSE(rig.part<ListRow>("dataSyncCreateSnapshotTile")->isEnabled());
        // The restore dialog cannot be dismissed.
        QTest::keyClick(progress, Qt::Key_Escape);
        // A restore replaces local data, so its dialog has to stay until the work is done. The
        // held database makes sure that it is still at work when Escape is pressed.
        EXPECT_FALSE(progress->isClosed());
        rig.host.save("data_sync_page_restore_dialog");
    }
    // The block above has ended and released the database, so only now can the restore finish.
    ASSERT_TRUE(rig.waitFor([&] { return !rig.page->snapshotBusy(); }));
    const auto seq = world.cloud.store->latestSnapshot(world.a.workspaceId)->seq;
    EXPECT_EQ(rig.snackbar(), "Snapshot restored at seq " + QString::number(seq));
    // The snapshot holds acc-1 and acc-2; acc-3 stayed behind on A.
    EXPECT_EQ(DataSyncPageCloud::accounts(world.b), 2);
}

TEST(DataSyncPage, SnapshotTilesCreateOnceAndRestoreAfterConfirming) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) dataSyncPageSnapshotTiles(brightness);
}

// Closes the page with a sync and an upload both under way. The flows must still end and clean up
// after themselves, but show no message.
TEST(DataSyncPage, ResultsAfterThePageClosedAreDropped) {
    DataSyncPageCloud world;
    world.account(world.a, "acc-1");
    world.a.sync();
    DataSyncPageScriptedRun script;
    DataSyncPageRig rig(world.a, world.clock, true, script.fn());
    rig.click("dataSyncSyncNowButton");
    EXPECT_TRUE(rig.ring("data_sync_page_events_ring")->isSpinning());
    auto* syncButton = rig.part<QPushButton>("dataSyncSyncNowButton");
    EXPECT_FALSE(syncButton->isEnabled());
    EXPECT_EQ(syncButton->text(), "Syncing...");
    // A running sync also locks the snapshot tile, although the snapshot flow itself is idle.
    EXPECT_FALSE(rig.part<ListRow>("dataSyncCreateSnapshotTile")->isEnabled());
    rig.host.save("data_sync_page_events_syncing");
    // A second tap while the first flow goes starts nothing.
    EXPECT_TRUE(rig.page->syncNow().isFinished());
    EXPECT_EQ(script.runs->size(), 1u);
    auto synced = rig.page->syncNow(false);  // the recovery's own run joins the one in flight
    // Still one start: the second call waits for the first run's result, so its future is open
    // when the page closes.
    EXPECT_EQ(script.runs->size(), 1u);
    // Called on the page directly, as the tile is disabled during the sync. This puts a second
    // kind of flow in flight for the closing below.
    auto created = rig.page->createSnapshot();
    ASSERT_NE(rig.dialog("DataSyncUploadDialog"), nullptr);

    // Removing the page from the host deletes it; the futures taken above live on and show whether
    // the flows end.
    rig.host.setContent(new QWidget);
    test::drainEvents();
    ASSERT_TRUE(rig.page.isNull());
    // On an open page this success would bring up a message, so the empty snack bar below is a
    // real result and not a lack of news.
    script.succeed(0, SyncRunSummary{3, 4, 4, 9});
    ASSERT_TRUE(rig.waitFor([&] { return synced.isFinished() && created.isFinished(); }));
    // The upload's dialog closes with its work even so; no message is shown for a page that is gone.
    ASSERT_TRUE(rig.waitFor([&] { return rig.dialog("DataSyncUploadDialog") == nullptr; }));
    test::drainEvents();
    EXPECT_EQ(rig.snackbar(), "");
    // The activity state belongs to the container and outlives the page. Left at running, it would
    // show a sync in progress to the next page opened.
    EXPECT_FALSE(rig.container->read(cloudSyncActivityProvider).running);
}

// Cloud numbers another page already holds are asked again when the page opens, only while signed in.
TEST(DataSyncPage, OpeningAsksTheCloudAgainForNumbersAlreadyHeld) {
    for (const bool signedIn : {true, false}) {
        testing::TempDir dir;
        // The fake gateway counts the cursor requests, which a provider's value alone cannot show:
        // a repeated request gives the same number 40.
        auto gateway = std::make_shared<testing::FakeSyncGateway>();
        SyncCursorSummary cursor;
        cursor.latestSeq = 40;
        gateway->setCursor(cursor);
        ProviderContainer container(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(db::testing::openDatabase(dir.file("open.sqlite"))),
            syncGatewayProvider.overrideWithValue(std::static_pointer_cast<SyncGateway>(gateway)),
            sessionUserIdProvider.overrideWithValue(signedIn ? std::optional<std::string>("user") : std::nullopt),
        });
        // Plays the other page: the subscription keeps the cursor provider in use, so its value is
        // already there when the page opens. The handle has to stay in scope for that.
        auto held = container.listen(syncCursorProvider, [](const auto&, const auto&) {});
        ASSERT_TRUE(db::testing::waitUntil([&] { return container.read(syncCursorProvider).hasValue(); }));
        ASSERT_EQ(gateway->cursorRequests.load(), 1);
        test::ThemedHost host(Brightness::light, QStringLiteral("en"), QSize(1280, 1240));
        ProviderScope::attach(&host, &container);
        auto* page = new DataSyncPage;
        host.setContent(page);
        host.show();
        test::drainEvents();
        if (signedIn) {
            // One request came from the subscription and the second from opening the page. The
            // value is awaited again afterwards, as the new request may leave it loading for a
            // moment.
            ASSERT_TRUE(db::testing::waitUntil([&] { return gateway->cursorRequests.load() == 2; }));
            ASSERT_TRUE(db::testing::waitUntil([&] { return container.read(syncCursorProvider).hasValue(); }));
            EXPECT_EQ(page->findChild<QLabel*>("dataSyncEventsCursors")->text(), "Local cursor 0 · Cloud cursor 40");
        }
        // Gives a surplus request the chance to arrive before the exact count is taken. Signed
        // out, the count stays at the one request made before the page opened.
        test::drainEvents();
        EXPECT_EQ(gateway->cursorRequests.load(), signedIn ? 2 : 1) << signedIn;
        host.setContent(new QWidget);
        test::drainEvents();
    }
}

// The quote sync over scripted market services: one asset answers, the other fails until told otherwise.
TEST(DataSyncPage, MarketSyncTellsTheQuotesSyncedOrTheFirstFailure) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const DateTime now = DateTime::utc(2026, 6, 15, 12);
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("market.sqlite"));
    testing::FakeClock clock(now);
    testing::ScriptedMarketProviders fakes;
    // Shared and atomic, because the market service may read it on another thread while the test
    // switches it off between the two runs.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    // Gives three closes per asset, for the three days before today (12, 13 and 14 June), each at
    // 16:00 UTC. While the flag is set BBB throws instead, so the first run has one success and
    // one failure.
    fakes.yahoo->onHistoryFor = [failing, now](const std::string& symbol, const DateTime&, const DateTime&) {
        if (symbol == "BBB" && *failing) throw MarketDataException(MarketDataErrorType::providerError, "YAHOO", "boom");
        std::vector<MarketQuote> out;
        for (int day = 3; day >= 1; --day) {
            MarketQuote q;
            q.time = DateTime::fromEpochDay(now.epochDay() - day, true).addSeconds(16 * 3600);
            q.close = Decimal("10");
            q.currency = "USD";
            q.source = "YAHOO";
            out.push_back(q);
        }
        return out;
    };
    // Only one of the fake services has a script. When it fails for BBB the client moves on to the
    // others, which is why the message checked below is about an unscripted service and not
    // "boom".
    auto client = std::make_shared<MarketDataClient>(fakes.all(), std::map<std::string, int>{}, std::nullopt, clock);
    for (const char* symbol : {"AAA", "BBB"})
        database
            ->run([&](db::Executor& ex) {
                auto c = AssetRecordsCompanion::insert(std::string("id-") + symbol, symbol, symbol, "USD", now, now);
                // Marks the asset as one priced from the market. Both assets have no quotes yet,
                // so the ring opens with "Pending 2".
                c.quoteMode = "market";
                ex.insert(c);
            })
            .waitForFinished();
    // The clock lives on the stack, so it is handed over with a deleter that does nothing. The
    // service factories refer to locals too. All of these are declared before the container and
    // therefore outlive it.
    ProviderContainer container(std::vector<ProviderOverride>{
        databaseStateProvider.overrideWithValue(database),
        appLoggerProvider.overrideWithValue(AppLogger("Quenval")),
        clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {})),
        projectionCoordinatorProvider.overrideWithValue(std::make_shared<ProjectionCoordinator>(
            std::make_unique<InlineKernelExecutor>(), [](const std::string&) {})),
        marketDataClientProvider.overrideWithValue(client),
        quoteSyncServiceProvider.overrideWith([&](Ref&) {
            return std::make_shared<QuoteSyncService>(database, client, AppLogger("Quenval.行情"), clock);
        }),
        quoteReconciliationServiceProvider.overrideWith(
            [&](Ref&) { return std::make_shared<QuoteReconciliationService>(database, clock); }),
        sessionUserIdProvider.overrideWithValue(std::nullopt),
    });
    test::ThemedHost host(Brightness::light, QStringLiteral("en"), QSize(1280, 1240));
    ProviderScope::attach(&host, &container);
    auto* page = new DataSyncPage;
    host.setContent(page);
    host.show();
    test::drainEvents();
    auto* ring = page->findChild<SyncRing*>("data_sync_page_market_ring");
    auto* button = page->findChild<QPushButton*>("dataSyncMarketButton");
    ASSERT_TRUE(db::testing::waitUntil([&] { return ring->options().label == "Pending 2"; }))
        << ring->options().label.toStdString();
    // Reads the message the same way as the rig does; this test builds its own container and has
    // no rig.
    const auto snackbar = [&] {
        QWidget* current = host.messenger()->current();
        QString out;
        if (current)
            for (auto* label : current->findChildren<QLabel*>())
                if (!label->text().isEmpty()) out = label->text();
        return out;
    };

    // The second call follows without any events in between, so it meets the run that the click
    // has just begun.
    QTest::mouseClick(button, Qt::LeftButton);
    auto again = page->syncMarket();  // the button is busy: no second run
    EXPECT_TRUE(again.isFinished());
    ASSERT_TRUE(db::testing::waitUntil([&] { return !snackbar().isEmpty(); }, 20000));
    // The error of the first failed asset, as the last service it fell back to wrote it.
    EXPECT_EQ(snackbar(), "Sync failed: MarketDataException(providerError: TENCENT: unscripted)");
    // The button comes back once the run is over, failed assets or not. The label then turns to
    // "1/2": AAA succeeded, BBB did not.
    ASSERT_TRUE(db::testing::waitUntil([&] { return button->isEnabled(); }));
    // The stored report that the ring counts is read again after the run ends, not with it.
    ASSERT_TRUE(db::testing::waitUntil([&] { return ring->options().label == "1/2"; }))
        << ring->options().label.toStdString();

    *failing = false;
    // Takes the failure message down first, so that the text read next belongs to the second run.
    host.messenger()->hideCurrent();
    QTest::mouseClick(button, Qt::LeftButton);
    // Two assets with three closes each give 6: AAA's three count again, although the first run
    // had fetched them already.
    ASSERT_TRUE(db::testing::waitUntil([&] { return snackbar() == "Synced 6 quotes"; }, 20000)) << snackbar().toStdString();
    ASSERT_TRUE(db::testing::waitUntil([&] { return ring->options().label == "2/2"; }));
    // The tile for the last sync shows only when there is a report, so it appears once the stored
    // one has been read.
    ASSERT_TRUE(db::testing::waitUntil([&] { return page->findChild<ListRow*>("dataSyncLastSyncTile")->isVisibleTo(page); }));
    host.setContent(new QWidget);
    test::drainEvents();
}

}  // namespace
}  // namespace qv
