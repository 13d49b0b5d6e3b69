/*
 * Turns the state of the quote sync, the mailbox and the cloud sync into four rings, and carries a
 * tap on a ring back to the matching action. build watches the providers, packs their values into
 * input structs and passes them through one function per ring; DataSyncRingsView shows the
 * resulting records. Each record names its own action, which run maps to a sync call or a page to
 * open. Ring changes come back through the watched providers, while snackbars are raised when the
 * started future finishes.
 */
#include "features/dashboard/presentation/widgets/data_sync_dashboard_widget.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include "core/async/async_value.h"
#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/charts/sync_ring.h"
#include "core/widgets/charts/sync_ring_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/widgets/data_overview_surface.h"
#include "features/dashboard/presentation/widgets/data_sync_cloud_sources.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_pending_provider.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/sync_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/sync_controller.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/state/provider_container.h"

#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// Handed unchanged to the context's push callback; the tests compare these exact strings.
constexpr const char* kMailLocation = "/settings/mail";
constexpr const char* kSyncSettingsLocation = "/settings/sync";
constexpr const char* kDataSyncLocation = "/settings/data-sync";

}  // namespace

DataSyncRingData dataSyncMarketRing(const DataSyncMarketInputs& in, const DataSyncColors& colors,
                                    const AppLocalizations& l) {
    // Text, segments and the busy flag all derive from this one set of figures, so they cannot
    // contradict each other.
    const auto f = dataSyncMarketFigures(in);
    DataSyncRingData r;
    r.id = "market";
    r.label = l.dataSyncMarketLabel();
    r.icon = QStringLiteral("candlestick_chart");
    r.busy = f.syncing;
    r.status = dataSyncMarketProgressText(f, l);
    r.segments = dataSyncMarketSegments(f, colors);
    // Recolours the whole ring, not just its segment. In other states accent stays invalid and the
    // view falls back to its own.
    if (f.pendingIdle) r.accent = colors.tertiary;
    // No action while syncing means the view installs no tap handler, so a second run cannot be
    // started from this ring.
    r.action = f.syncing ? DataSyncAction::none : DataSyncAction::syncMarket;
    return r;
}

DataSyncRingData dataSyncMailRing(const DataSyncMailInputs& in, const DataSyncColors& colors,
                                  const AppLocalizations& l) {
    const int unread = dataSyncMailBadge(in);
    DataSyncRingData r;
    r.id = "mail";
    r.label = l.dataSyncMailLabel();
    r.status = dataSyncMailStatus(in, l);
    r.segments = dataSyncMailSegments(in, colors);
    r.icon = unread >= 1 ? QStringLiteral("mark_email_unread") : QStringLiteral("mail_outline");
    r.badgeCount = unread;
    r.busy = in.loading;
    // Loading outranks unread: during a refresh with 2 unread the badge still shows 2, but taps do
    // nothing. At rest, 5 unread opens the mail page and 0 starts a refresh.
    r.action = in.loading ? DataSyncAction::none : unread >= 1 ? DataSyncAction::openMail : DataSyncAction::refreshMail;
    return r;
}

DataSyncRingData dataSyncEventsRing(const CloudEventsRingState& state, const DataSyncColors& colors,
                                    const AppLocalizations& l) {
    DataSyncRingData r;
    r.id = "events";
    r.label = l.dataSyncEventsLabel();
    r.status = state.status(l);
    r.segments = state.segments(colors.error, colors.outline, colors.success);
    r.icon = QStringLiteral("sync");
    r.busy = state.syncing;
    // syncing is tested before connected, so a run in progress blocks taps in either case. Signed
    // out leads to the settings page instead of a sync.
    r.action = state.syncing     ? DataSyncAction::none
               : state.connected ? DataSyncAction::syncEvents
                                 : DataSyncAction::openSyncSettings;
    return r;
}

DataSyncRingData dataSyncEnterRing(const DataSyncColors& colors, const AppLocalizations& l) {
    DataSyncRingData r;
    r.id = "enter";
    r.label = l.dataSyncEnterLabel();
    r.icon = QStringLiteral("arrow_forward");
    r.segments = {{1, colors.accent}};
    // Hides the text inside the small ring only; the wide layout still prints the label on the
    // line below.
    r.showText = false;
    r.action = DataSyncAction::openDataSync;
    return r;
}

std::vector<DataSyncRingData> dataSyncPreviewRings(const DataSyncColors& colors, const AppLocalizations& l) {
    DataSyncRingData market;
    market.id = "market";
    market.label = l.dataSyncMarketLabel();
    market.status = QStringLiteral("12/15");
    market.icon = QStringLiteral("candlestick_chart");
    // The parts add up to the 15 in the status text: 12 + 2 + 1. Change both together.
    market.segments = {{12, colors.success}, {2, colors.error}, {1, colors.skipped}};
    DataSyncRingData mail;
    mail.id = "mail";
    mail.label = l.dataSyncMailLabel();
    mail.status = l.dataSyncUnreadCount(3);
    mail.icon = QStringLiteral("mark_email_unread");
    mail.segments = {{1, colors.error}};
    mail.badgeCount = 3;
    DataSyncRingData events;
    events.id = "events";
    events.label = l.dataSyncEventsLabel();
    events.status = l.dataSyncSynced();
    events.icon = QStringLiteral("sync");
    events.segments = {{1, colors.success}};
    auto enter = dataSyncEnterRing(colors, l);
    // The live enter ring is tappable, so its action is cleared here; the other three records keep
    // the default none.
    enter.action = DataSyncAction::none;
    return {market, mail, events, enter};
}

double dataSyncWideRingDiameter(double cellWidth, double cellHeight) {
    // 24 is the 4 pixel gap plus the 20 pixel status line that relayout puts under the ring, so
    // these numbers must change together. The outer max keeps a very low cell from giving a
    // negative diameter.
    return std::max(0.0, std::min(cellWidth, cellHeight - 24));
}

// ---- rings view ----

struct DataSyncRingsView::Cell {
    // Rewritten by each setRings call, since cells are matched to rings by position and not by id.
    std::string id;
    SyncRing* ring = nullptr;
    // Null in the small size, so code shared by both layouts tests it first.
    QLabel* line = nullptr;  // the wide layout's status line
};

// The size is settled here for good: compact_ decides whether a new cell gets a status line, and
// relayout relies on those lines in the wide form.
DataSyncRingsView::DataSyncRingsView(DashboardWidgetSize size, QColor accent, QWidget* parent)
    : QWidget(parent), compact_(size == DashboardWidgetSize::small), accent_(accent) {
    setObjectName("data_sync_rings");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Searches by the id last given to each cell; null before the first setRings or for an unknown id.
SyncRing* DataSyncRingsView::ring(const std::string& id) const {
    for (auto* c : cells_)
        if (c->id == id) return c->ring;
    return nullptr;
}

void DataSyncRingsView::setRings(const std::vector<DataSyncRingData>& rings,
                                 std::function<void(DataSyncAction)> onAction) {
    // One copy of the callback serves every ring. The tap handlers share its ownership, so it
    // lives on after this call returns.
    auto shared = std::make_shared<std::function<void(DataSyncAction)>>(std::move(onAction));
    for (std::size_t i = 0; i < rings.size(); ++i) {
        const auto& r = rings[i];
        // Cells are created when an index is first needed and reused afterwards, so a pointer to a
        // ring stays valid across updates. Pass no fewer rings than before: surplus cells are
        // neither hidden nor removed.
        if (i >= cells_.size()) {
            auto* cell = new Cell;
            cell->ring = new SyncRing({}, this);
            if (!compact_) {
                cell->line = new QLabel(this);
                cell->line->setTextFormat(Qt::PlainText);
                cell->line->setAlignment(Qt::AlignCenter);
                cell->line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            }
            cells_.push_back(cell);
            // Qt leaves a child hidden when it is added to a parent that is already visible, so it
            // is shown explicitly.
            cell->ring->show();
            if (cell->line) cell->line->show();
        }
        auto* cell = cells_[i];
        cell->id = r.id;
        cell->ring->setObjectName(QString::fromStdString("data_sync_ring_" + r.id));
        const QColor color = r.accent.isValid() ? r.accent : accent_;
        SyncRingOptions o;
        o.segments = r.segments;
        o.icon = r.icon;
        o.color = color;
        // Set even when showLabel is false, because relayout reads the full text back from these
        // options.
        o.label = r.shownText();
        o.showLabel = compact_ && r.showText;
        o.badgeCount = r.badgeCount;
        o.spinning = r.busy;
        o.iconScale = compact_ ? 0.3 : 0.4;
        // The action is captured by value, as the caller's vector may be gone when the tap comes.
        // With no action or an empty callback onTap stays empty, which is how previews, edit mode
        // and busy rings ignore taps.
        if (r.action != DataSyncAction::none && *shared)
            o.onTap = [shared, action = r.action] { (*shared)(action); };
        cell->ring->setOptions(std::move(o));
        if (cell->line) {
            cell->line->setObjectName(QString::fromStdString("data_sync_line_" + r.id));
            cell->line->setText(r.shownText());
            // The style sheet sets the font size and weight, so it has to be in place before
            // relayout measures the text.
            cell->line->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(cssColor(color)));
        }
    }
    // Needed even when the size is unchanged: new cells have no geometry yet, and new texts must
    // be shortened again.
    relayout();
}

// The view has no QLayout, so the children are placed by hand on each resize.
void DataSyncRingsView::resizeEvent(QResizeEvent*) { relayout(); }

void DataSyncRingsView::relayout() {
    // A resize can arrive before the first setRings; without this check the wide branch would
    // divide by zero.
    if (cells_.empty()) return;
    if (compact_) {
        const double gap = 6;
        const double cw = std::max(0.0, (width() - gap) / 2), ch = std::max(0.0, (height() - gap) / 2);
        for (std::size_t i = 0; i < cells_.size() && i < 4; ++i) {
            // The remainder picks the column and the integer division the row. In a view of 206 by
            // 106, cells are 100 by 50, so index 3 starts at x 106, y 56 and gets a 50 pixel ring
            // centred in its cell.
            const double x = (i % 2) * (cw + gap), y = (i / 2) * (ch + gap);
            const double side = std::min(cw, ch);
            cells_[i]->ring->setGeometry(QRectF(x + (cw - side) / 2, y + (ch - side) / 2, side, side).toRect());
        }
        return;
    }
    const double gap = 8;
    const int n = static_cast<int>(cells_.size());
    const double cw = std::max(0.0, (width() - gap * (n - 1)) / n), ch = height();
    const double d = dataSyncWideRingDiameter(cw, ch);
    // Ring, gap and status line are centred as one block. With four cells in 424 by 200, cw is 100
    // and d is 100, so the block is 124 high, top is 38 and the line starts at 142.
    const double blockH = d + 4 + 20;
    // At heights below 24 the block is taller than the view; the clamp keeps it from starting
    // above the top edge.
    const double top = std::max(0.0, (ch - blockH) / 2);
    for (int i = 0; i < n; ++i) {
        const double x = i * (cw + gap);
        cells_[i]->ring->setGeometry(QRectF(x + (cw - d) / 2, top, d, d).toRect());
        cells_[i]->line->setGeometry(QRectF(x, top + d + 4, cw, 20).toRect());
        const auto fm = cells_[i]->line->fontMetrics();
        // Starts from the ring's full label, not the line's current text, which may already be
        // cut; a wider view thus gets its words back.
        const QString full = cells_[i]->ring->options().label;
        const QString shown = elideAtWordBoundary(full, fm, static_cast<int>(cw));
        cells_[i]->line->setText(shown);
        // Only a shortened text needs a tooltip; the empty string removes one left over from a
        // narrower size.
        cells_[i]->line->setToolTip(shown != full ? full : QString());
    }
}

// ---- widget ----

DataSyncDashboardWidget::DataSyncDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName("data_sync_widget");
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    auto* v = bareColumn(this);
    const bool compact = context_.size == DashboardWidgetSize::small;
    auto* surface = new DataOverviewSurface(QString(), accent, compact ? 8 : 12);
    surface->setObjectName("data_sync_surface");
    view_ = new DataSyncRingsView(context_.size, accent);
    surface->content()->addWidget(view_, 1);
    v->addWidget(surface);
}

void DataSyncDashboardWidget::build() {
    const auto& l = l10nOrEnglish(this);
    const auto colors = dataSyncColorsOf(this, dashboardAccentColor(this, context_.instance.accentColor));
    // Returns before the first watch below, so a preview does not subscribe to live sync state.
    // The empty callback leaves its rings without tap handlers.
    if (context_.isPreview) {
        view_->setRings(dataSyncPreviewRings(colors, l), {});
        return;
    }
    DataSyncMarketInputs market;
    market.progress = watch(syncProgressProvider);
    const auto report = watch(lastSyncReportProvider);
    // While the report has no value the pointer is null and market.report stays empty.
    if (const auto* r = report.valueOrNull()) market.report = *r;
    market.inProgress = watch(syncInProgressProvider);
    market.pending = watch(marketQuoteSyncPendingProvider).count;

    const auto mailState = watch(mailUnreadProvider);
    // Filled by position: mailbox connected, unread count, loading. Having a poll result is what
    // counts as connected.
    const DataSyncMailInputs mail{mailState.poll.has_value(), mailState.unreadCount(), mailState.loading};

    const auto activity = watch(cloudSyncActivityProvider);
    CloudEventsRingState events;
    events.connected = watch(dataSyncSignedInUserProvider).has_value();
    events.syncing = activity.running;
    // Without a finished run processed keeps its default. Otherwise 2 pushed, 3 pulled and 3
    // applied give 8.
    if (activity.lastSummary)
        events.processed = activity.lastSummary->pushed + activity.lastSummary->pulled + activity.lastSummary->applied;
    events.dead = watch(dataSyncDeadCountProvider);
    events.conflicts = watch(dataSyncConflictCountProvider);
    events.runFailed = static_cast<bool>(activity.lastError);
    events.pendingUpload = watch(dataSyncPendingUploadProvider);

    std::function<void(DataSyncAction)> onAction;
    // The QPointer turns null once the widget is destroyed, so a late tap is dropped. In edit mode
    // the callback stays empty.
    if (!context_.editing) onAction = [self = QPointer<DataSyncDashboardWidget>(this)](DataSyncAction a) {
        if (self) self->run(a);
    };
    // List order is display order: left to right in the wide row, row by row in the small grid.
    view_->setRings({dataSyncMarketRing(market, colors, l), dataSyncMailRing(mail, colors, l),
                     dataSyncEventsRing(events, colors, l), dataSyncEnterRing(colors, l)},
                    std::move(onAction));
}

void DataSyncDashboardWidget::run(DataSyncAction action) {
    switch (action) {
        case DataSyncAction::none: return;
        case DataSyncAction::syncMarket: return syncMarket();
        case DataSyncAction::refreshMail: return refreshMail();
        case DataSyncAction::openMail: return open(kMailLocation);
        case DataSyncAction::syncEvents: return syncEvents();
        case DataSyncAction::openSyncSettings: return open(kSyncSettingsLocation);
        case DataSyncAction::openDataSync: return open(kDataSyncLocation);
    }
}

// Leaves edit mode before navigating. Both callbacks are optional, and without push no page opens.
void DataSyncDashboardWidget::open(const char* location) {
    if (context_.exitEditing) context_.exitEditing();
    if (context_.push) context_.push(location);
}

void DataSyncDashboardWidget::syncMarket() {
    // The summary comes back through the watched progress and report; only a failure is told here.
    whenFinished(container().read(quoteSyncControllerProvider)->sync(), this, [this](QFuture<SyncSummary> done) {
        try {
            // The future is already done; waiting on it is what rethrows a stored exception into
            // the catch below.
            done.waitForFinished();
        } catch (...) {
            const auto error = unwrapFutureException(std::current_exception());
            AppSnackbar::show(this, l10nOrEnglish(this).settingsSyncFailed(exceptionText(error)), true);
        }
    });
}

// Success shows no message, because the new unread count arrives through the watched
// mailUnreadProvider.
void DataSyncDashboardWidget::refreshMail() {
    whenFinished(container().read(mailUnreadProvider.notifier())->refresh(), this, [this](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            AppSnackbar::show(this, exceptionText(unwrapFutureException(std::current_exception())), true);
        }
    });
}

void DataSyncDashboardWidget::syncEvents() {
    whenFinished(container().read(cloudSyncActivityProvider.notifier())->run(), this,
                 [this](QFuture<SyncRunSummary> done) {
                     const auto& l = l10nOrEnglish(this);
                     try {
                         done.waitForFinished();
                         const auto summary = done.result();
                         // Reached only when the run did not throw, so the figures are dropped
                         // before success is announced. A failed run reaches the ring through the
                         // activity's lastError instead.
                         invalidateDataSyncCloudStatus(container());
                         AppSnackbar::show(this, l.cloudSyncSyncComplete(summary.pushed, summary.pulled));
                     } catch (...) {
                         const auto error = unwrapFutureException(std::current_exception());
                         // Rethrowing lets the handlers choose by type: a SyncStoppedException
                         // gets a localized sentence around its message, anything else shows just
                         // its own text.
                         try {
                             std::rethrow_exception(error);
                         } catch (const SyncStoppedException& e) {
                             AppSnackbar::show(this, l.dataSyncRunFailed(QString::fromStdString(e.message())), true);
                         } catch (...) {
                             AppSnackbar::show(this, exceptionText(error), true);
                         }
                     }
                 });
}

}  // namespace qv
