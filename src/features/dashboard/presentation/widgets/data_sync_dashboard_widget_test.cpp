/*
 * Checks the ring functions with plain input structs first, then the whole widget inside a themed
 * host. The table tests compare text, segments, busy flag and action for each state. The live
 * tests override providers with chosen values, attach the container to the host before the widget
 * goes in, and send mouse clicks; a vector of pushed locations records which pages the taps open.
 * Events are drained after showing the widget or changing a provider, and only then are the rings
 * read.
 */
#include "features/dashboard/presentation/widgets/data_sync_dashboard_widget.h"

#include "core/widgets/app_snackbar.h"
#include "core/widgets/charts/sync_ring.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/widgets/data_sync_cloud_sources.h"
#include "features/mail/data/mail_records.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/quotes/data/quote_sync_pending_provider.h"
#include "features/quotes/data/sync_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/sync_controller.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// All seven colours differ, so a segment drawn in the colour of another role fails the comparison.
const QColor kSyncAccent(10, 20, 200), kSyncSuccess(0, 140, 0), kSyncSkipped(140, 220, 140), kSyncError(200, 0, 0),
    kSyncOutline(90, 90, 90), kSyncTrack(220, 220, 220), kSyncTertiary(150, 80, 0);

DataSyncColors dataSyncTestColors() {
    // Filled by position, so the order has to match the fields of DataSyncColors.
    return {kSyncAccent, kSyncSuccess, kSyncSkipped, kSyncError, kSyncOutline, kSyncTrack, kSyncTertiary};
}

std::unique_ptr<AppLocalizations> dataSyncEnglish() {
    // The caller owns the result and must keep it alive while the ring functions use it by
    // reference.
    return lookupAppLocalizations(l10n::Locale::fromTag(QStringLiteral("en")));
}

// In the cases here completed equals succeeded + failed + skipped, for example 5 = 4 + 1 + 0; keep
// that when adding rows, as nothing in this helper checks it.
QuoteSyncProgress dataSyncProgress(SyncPhase phase, int total, int completed, int succeeded, int failed, int skipped) {
    QuoteSyncProgress p;
    p.phase = phase;
    p.total = total;
    p.completed = completed;
    p.succeeded = succeeded;
    p.failed = failed;
    p.skipped = skipped;
    return p;
}

// There is no total to pass: the ring is expected to add the parts up, so 10, 1 and 1 read as
// 10/12.
SyncReport dataSyncReport(int synced, int failed, int skipped) {
    SyncReport r;
    r.synced = synced;
    r.failed = failed;
    r.skipped = skipped;
    return r;
}

using DataSyncSegs = std::vector<std::pair<double, QColor>>;

void expectDataSyncSegments(const std::vector<SyncRingSegment>& actual, const DataSyncSegs& expected, const char* name) {
    // Stops only this helper, not the calling test, and keeps the loop from indexing past the
    // shorter list.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Exact comparison of doubles is fine here because the values are small whole numbers.
        EXPECT_EQ(actual[i].value, expected[i].first) << name << " #" << i;
        EXPECT_EQ(actual[i].color, expected[i].second) << name << " #" << i;
    }
}

TEST(DataSyncRings, MarketFollowsTheQuoteSync) {
    const auto l = dataSyncEnglish();
    // Progress outranks the saved report: 5 of 12 done reads 5/12, with 4 succeeded, 1 failed and
    // 12 - 5 = 7 left in the track colour. With no progress the report supplies the text even
    // while the running flag makes the ring busy, as in 3/3. A failed run keeps its partial
    // segments and can be tapped again.
    const struct {
        const char* name;
        DataSyncMarketInputs in;
        const char* status;  // nullptr: no status
        DataSyncSegs segments;
        bool busy;
        QColor accent;
        DataSyncAction action;
    } cases[] = {
        {"saved report after start", {std::nullopt, dataSyncReport(10, 1, 1), false, 0}, "10/12",
         {{10, kSyncSuccess}, {1, kSyncError}, {1, kSyncSkipped}}, false, {}, DataSyncAction::syncMarket},
        {"probing", {dataSyncProgress(SyncPhase::probing, 0, 0, 0, 0, 0), std::nullopt, true, 0}, "Syncing",
         {{1, kSyncTrack}}, true, {}, DataSyncAction::none},
        {"syncing with progress", {dataSyncProgress(SyncPhase::syncing, 12, 5, 4, 1, 0), dataSyncReport(9, 0, 0), true, 3},
         "5/12", {{4, kSyncSuccess}, {1, kSyncError}, {7, kSyncTrack}}, true, {}, DataSyncAction::none},
        {"running flag alone is busy", {std::nullopt, dataSyncReport(3, 0, 0), true, 0}, "3/3", {{3, kSyncSuccess}}, true,
         {}, DataSyncAction::none},
        {"pending never synced", {std::nullopt, std::nullopt, false, 3}, "Pending 3", {{1, kSyncTertiary}}, false,
         kSyncTertiary, DataSyncAction::syncMarket},
        {"failed run", {dataSyncProgress(SyncPhase::failed, 4, 2, 1, 1, 0), std::nullopt, false, 0}, "Failed",
         {{1, kSyncSuccess}, {1, kSyncError}, {2, kSyncTrack}}, false, {}, DataSyncAction::syncMarket},
        {"nothing yet", {}, nullptr, {{1, kSyncTrack}}, false, {}, DataSyncAction::syncMarket},
    };
    for (const auto& c : cases) {
        const auto r = dataSyncMarketRing(c.in, dataSyncTestColors(), *l);
        EXPECT_EQ(r.id, "market");
        // An absent status has to be an empty optional. shownText would not reveal an empty
        // string, since it falls back to the label for both.
        EXPECT_EQ(r.status.has_value(), c.status != nullptr) << c.name;
        if (c.status) {
            EXPECT_EQ(*r.status, QString::fromUtf8(c.status)) << c.name;
        }
        EXPECT_EQ(r.shownText(), c.status ? QString::fromUtf8(c.status) : QStringLiteral("Market")) << c.name;
        expectDataSyncSegments(r.segments, c.segments, c.name);
        EXPECT_EQ(r.busy, c.busy) << c.name;
        // A default QColor is invalid, so this also checks that only the pending row sets an
        // accent of its own.
        EXPECT_EQ(r.accent, c.accent) << c.name;
        EXPECT_EQ(r.action, c.action) << c.name;
    }
}

TEST(DataSyncRings, MailAndEvents) {
    const auto l = dataSyncEnglish();
    // The refreshing row has 2 unread yet expects no action, which pins loading ahead of unread. A
    // missing mailbox still allows a refresh.
    const struct {
        const char* name;
        DataSyncMailInputs in;
        const char* status;
        QColor segment;
        const char* icon;
        int badge;
        DataSyncAction action;
    } mails[] = {
        {"five unread", {true, 5, false}, "5 unread", kSyncError, "mark_email_unread", 5, DataSyncAction::openMail},
        {"all read", {true, 0, false}, "Read", kSyncSuccess, "mail_outline", 0, DataSyncAction::refreshMail},
        {"no mailbox", {false, 0, false}, "Not connected", kSyncOutline, "mail_outline", 0, DataSyncAction::refreshMail},
        {"refreshing", {true, 2, true}, "Refreshing", kSyncError, "mark_email_unread", 2, DataSyncAction::none},
    };
    for (const auto& c : mails) {
        const auto r = dataSyncMailRing(c.in, dataSyncTestColors(), *l);
        EXPECT_EQ(r.shownText(), QString::fromUtf8(c.status)) << c.name;
        // The mail ring is one segment of value 1 in each row; its colour alone carries the state.
        expectDataSyncSegments(r.segments, {{1, c.segment}}, c.name);
        EXPECT_EQ(r.icon, QString::fromLatin1(c.icon)) << c.name;
        EXPECT_EQ(r.badgeCount, c.badge) << c.name;
        EXPECT_EQ(r.busy, c.in.loading) << c.name;
        EXPECT_EQ(r.action, c.action) << c.name;
    }
    // The first two values are connected and syncing. The last row sets both and expects no
    // action, so a running sync outranks being signed in.
    const struct {
        const char* name;
        CloudEventsRingState state;
        const char* status;
        DataSyncAction action;
    } events[] = {
        {"signed out opens the sync settings", {false, false, 0, 0, 0, false, 0}, "Not connected",
         DataSyncAction::openSyncSettings},
        {"signed in syncs", {true, false, 10, 0, 0, false, 0}, "Synced", DataSyncAction::syncEvents},
        {"a running sync ignores taps", {true, true, 0, 0, 0, false, 0}, "Syncing", DataSyncAction::none},
    };
    for (const auto& c : events) {
        const auto r = dataSyncEventsRing(c.state, dataSyncTestColors(), *l);
        EXPECT_EQ(r.shownText(), QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(r.busy, c.state.syncing) << c.name;
        EXPECT_EQ(r.action, c.action) << c.name;
    }
    const auto enter = dataSyncEnterRing(dataSyncTestColors(), *l);
    EXPECT_EQ(enter.shownText(), "Open");
    // The text is there but kept out of the ring; the wide layout prints it on the line below.
    EXPECT_FALSE(enter.showText);
    expectDataSyncSegments(enter.segments, {{1, kSyncAccent}}, "enter");
}

TEST(DataSyncRings, WideCellsLeaveRoomForTheStatusLine) {
    // Height decides the first row, 100 - 24 = 76, and width the second. A height of 20 would give
    // -4 and is clamped, while 24 reaches 0 exactly.
    const struct {
        double w, h, d;
    } cases[] = {{100, 100, 76}, {60, 100, 60}, {100, 20, 0}, {100, 24, 0}};
    for (const auto& c : cases) EXPECT_EQ(dataSyncWideRingDiameter(c.w, c.h), c.d) << c.w << "x" << c.h;
}

DashboardWidgetBuildContext dataSyncContext(DashboardWidgetSize size, bool preview, std::vector<std::string>* pushed) {
    DashboardWidgetBuildContext context;
    context.instance.id = "s1";
    context.instance.type = "data_sync";
    context.instance.props = DashboardJson::object();
    context.size = size;
    context.isPreview = preview;
    // The callback keeps the raw pointer, so the vector must still exist at each tap. With null,
    // push stays empty and opening a page does nothing.
    if (pushed) context.push = [pushed](const std::string& location) { pushed->push_back(location); };
    return context;
}

QSize dataSyncHostSize(DashboardWidgetSize size) {
    return size == DashboardWidgetSize::small ? QSize(200, 200) : QSize(420, 200);
}

bool dataSyncSnackbar(test::ThemedHost& host, const QString& text, bool isError) {
    auto* bar = host.messenger()->current();
    // Only the current bar counts. The error flag and the complete text of one label must both
    // match, so a right message of the wrong kind fails.
    if (!bar || bar->property("isError").toBool() != isError) return false;
    for (auto* label : bar->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

TEST(DataSyncWidget, PreviewInBothSizes) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        for (const auto size : {DashboardWidgetSize::small, DashboardWidgetSize::medium}) {
            const bool small = size == DashboardWidgetSize::small;
            // Declared before the host and therefore destroyed after it, so the widgets in the
            // host are gone before their container is.
            ProviderContainer container;
            test::ThemedHost host(brightness, "en", dataSyncHostSize(size));
            ProviderScope::attach(&host, &container);
            auto* w = new DataSyncDashboardWidget(dataSyncContext(size, true, nullptr));
            host.setContent(w);
            host.show();
            test::drainEvents();
            auto* market = w->rings()->ring("market");
            auto* mail = w->rings()->ring("mail");
            auto* events = w->rings()->ring("events");
            auto* enter = w->rings()->ring("enter");
            // ring returns null for an unknown id, so all four are checked before the lines below
            // dereference them.
            ASSERT_TRUE(market && mail && events && enter);
            EXPECT_EQ(market->objectName(), "data_sync_ring_market");
            EXPECT_EQ(market->options().label, "12/15");
            EXPECT_EQ(mail->options().badgeCount, 3);
            EXPECT_EQ(events->options().label, "Synced");
            EXPECT_FALSE(market->options().onTap) << "a preview is not tappable";
            EXPECT_FALSE(market->isSpinning());
            // The small size writes the text inside the ring; the medium size leaves it to the
            // status line.
            EXPECT_EQ(market->options().showLabel, small);
            EXPECT_FALSE(enter->options().showLabel) << "the enter ring shows only its arrow";
            if (small) {
                // Two by two: market and mail on top, events and enter below.
                EXPECT_EQ(market->y(), mail->y());
                EXPECT_GT(events->y(), market->y());
                EXPECT_EQ(events->x(), market->x());
            } else {
                // The wide layout gives each ring the same top, so the first and the last must
                // share one y.
                EXPECT_EQ(market->y(), enter->y());
                EXPECT_LT(market->x(), mail->x());
                EXPECT_LT(events->x(), enter->x());
                auto* line = w->findChild<QLabel*>("data_sync_line_enter");
                ASSERT_NE(line, nullptr);
                // The line carries the label although the enter ring itself shows no text.
                EXPECT_EQ(line->text(), "Open");
            }
            host.save(small ? "data_sync_widget_small" : "data_sync_widget_medium");
        }
    }
}

// A live widget with the quote sync and the mailbox in given states and the cloud session stand-ins.
struct DataSyncLiveFixture {
    // Builds the widget live and not in edit mode; a test that needs edit mode has to set up its
    // own context.
    DataSyncLiveFixture(Brightness brightness, DashboardWidgetSize size, std::vector<ProviderOverride> overrides)
        : container(std::move(overrides)), host(brightness, "en", dataSyncHostSize(size)) {
        ProviderScope::attach(&host, &container);
        widget = new DataSyncDashboardWidget(dataSyncContext(size, false, &pushed));
        host.setContent(widget);
        host.show();
        test::drainEvents();
    }
    SyncRing* ring(const char* id) const { return widget->rings()->ring(id); }
    void tap(const char* id) {
        auto* r = ring(id);
        // A click through Qt's event path also covers rings without a handler, where calling onTap
        // directly would not work.
        QTest::mouseClick(r, Qt::LeftButton, {}, r->rect().center());
        // One tap can set off a chain of finished future, provider change and rebuild, and each
        // step may queue events for a later round.
        for (int i = 0; i < 5; ++i) test::drainEvents();
    }

    // Members are built in this order and destroyed in reverse, so the container exists before the
    // host and outlasts its widgets.
    ProviderContainer container;
    test::ThemedHost host;
    DataSyncDashboardWidget* widget = nullptr;
    std::vector<std::string> pushed;
};

std::vector<ProviderOverride> dataSyncLiveOverrides(std::optional<SyncReport> report, int pending, bool running,
                                                    std::optional<std::string> user = std::nullopt,
                                                    CloudSyncRun run = {}) {
    // Quote progress and mail are not overridden, so tests drive them through their notifiers. The
    // running flag given here is a start value that a test can still change the same way.
    std::vector<ProviderOverride> o{
        lastSyncReportProvider.overrideWithValue(std::move(report)),
        marketQuoteSyncPendingProvider.overrideWithValue(MarketQuoteSyncPending{pending}),
        syncInProgressProvider.overrideWithValue(running),
        dataSyncSignedInUserProvider.overrideWithValue(std::move(user)),
    };
    // An empty run leaves the provider's own function in place, so a test that taps a signed-in
    // events ring should pass one.
    if (run) o.push_back(cloudSyncRunProvider.overrideWithValue(std::move(run)));
    return o;
}

TEST(DataSyncWidget, LiveRingsAndWhereTheirTapsLead) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        DataSyncLiveFixture f(brightness, DashboardWidgetSize::medium,
                              dataSyncLiveOverrides(dataSyncReport(10, 1, 1), 0, false));
        // A poll with 5 unread makes the mail ring open the mail page; with none unread the tap
        // would start a refresh and push nothing.
        f.container.read(mailUnreadProvider.notifier())->updateFromSync(MailPoll{"active", 5});
        test::drainEvents();
        EXPECT_EQ(f.ring("market")->options().label, "10/12");
        EXPECT_EQ(f.ring("mail")->options().label, "5 unread");
        EXPECT_EQ(f.ring("mail")->options().badgeCount, 5);
        EXPECT_EQ(f.ring("events")->options().label, "Not connected");
        f.host.save("data_sync_widget_medium_live");
        // Each tap adds one location, in this order. The events tap leads to the sync settings
        // because no user is signed in. The market ring is left alone, as its tap starts a sync
        // instead of opening a page.
        f.tap("mail");
        f.tap("events");
        f.tap("enter");
        EXPECT_EQ(f.pushed, (std::vector<std::string>{"/settings/mail", "/settings/sync", "/settings/data-sync"}));
    }
}

TEST(DataSyncWidget, BusyMarketTurnsAndIgnoresTaps) {
    DataSyncLiveFixture f(Brightness::light, DashboardWidgetSize::small, dataSyncLiveOverrides(std::nullopt, 0, true));
    f.container.read(syncProgressProvider.notifier())->set(dataSyncProgress(SyncPhase::probing, 0, 0, 0, 0, 0));
    test::drainEvents();
    // Fetched once and read again after the updates: setRings reuses its cells, so the same ring
    // object has to change in place.
    auto* market = f.ring("market");
    EXPECT_EQ(market->options().label, "Syncing");
    EXPECT_TRUE(market->isSpinning());
    EXPECT_FALSE(market->options().onTap);
    // Both values have to change. The running flag alone would keep the ring busy even with
    // completed progress.
    f.container.read(syncProgressProvider.notifier())->set(dataSyncProgress(SyncPhase::completed, 4, 4, 4, 0, 0));
    f.container.read(syncInProgressProvider.notifier())->set(false);
    test::drainEvents();
    EXPECT_EQ(market->options().label, "4/4");
    EXPECT_FALSE(market->isSpinning());
    // The handler returns with the idle state, because setRings replaces the options as a whole.
    EXPECT_TRUE(market->options().onTap);
}

TEST(DataSyncWidget, CloudSyncRunTellsItsOutcome) {
    // The runs return futures that are already finished, so the events drained inside tap are
    // enough to bring the outcome to the snackbar.
    const struct {
        const char* name;
        CloudSyncRun run;
        const char* message;
        bool isError;
    } cases[] = {
        {"complete", [] { return QtFuture::makeReadyFuture(SyncRunSummary{3, 7, 7, 40}); },
         "Sync complete: 3 pushed, 7 pulled", false},
        {"stopped",
         [] {
             // Only the second argument reaches the user, inside the localized sentence; the first
             // does not appear in the expected text.
             return QtFuture::makeExceptionalFuture<SyncRunSummary>(
                 std::make_exception_ptr(SyncStoppedException("device_revoked", "device revoked")));
         },
         "Sync failed: device revoked", true},
        {"other failure",
         [] {
             // Other exception types show their own text alone, without the sentence that wraps a
             // stopped sync.
             return QtFuture::makeExceptionalFuture<SyncRunSummary>(
                 std::make_exception_ptr(std::runtime_error("network down")));
         },
         "network down", true},
    };
    for (const auto& c : cases) {
        // The user id makes the ring connected, so its tap starts the run. That is also why no
        // page may be pushed.
        DataSyncLiveFixture f(Brightness::light, DashboardWidgetSize::small,
                              dataSyncLiveOverrides(std::nullopt, 0, false, std::string("user-1"), c.run));
        // No run has happened yet; signed in with nothing pending or failed already reads as
        // synced.
        EXPECT_EQ(f.ring("events")->options().label, "Synced") << c.name;
        f.tap("events");
        EXPECT_TRUE(f.pushed.empty()) << c.name;
        EXPECT_TRUE(dataSyncSnackbar(f.host, QString::fromUtf8(c.message), c.isError)) << c.name;
        // A failure outlasts the snackbar: the rebuilt ring takes it from the activity's last
        // error and changes its label.
        if (c.isError) {
            EXPECT_EQ(f.ring("events")->options().label, "Issues found") << c.name;
        }
    }
}

TEST(DataSyncWidget, EditModeTakesNoTaps) {
    ProviderContainer container(dataSyncLiveOverrides(std::nullopt, 0, false));
    test::ThemedHost host(Brightness::light, "en", QSize(200, 200));
    ProviderScope::attach(&host, &container);
    std::vector<std::string> pushed;
    // Built by hand because editing has to be set before the widget copies the context and runs
    // its first build.
    auto context = dataSyncContext(DashboardWidgetSize::small, false, &pushed);
    context.editing = true;
    auto* w = new DataSyncDashboardWidget(context);
    host.setContent(w);
    host.show();
    test::drainEvents();
    // In this idle, signed-out state the market, events and enter rings would each have an action,
    // so it is the empty callback of edit mode that leaves them without handlers.
    for (const char* id : {"market", "mail", "events", "enter"}) EXPECT_FALSE(w->rings()->ring(id)->options().onTap) << id;
}

}  // namespace
}  // namespace qv
