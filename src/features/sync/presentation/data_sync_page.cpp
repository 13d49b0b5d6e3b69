/*
 * Lays out the page's widgets once in the constructor and then, on each build(), refreshes their
 * texts, rings and visibility from watched providers. Taps either navigate, open a dialog or go to
 * DataSyncPageFlows, which runs the work; the progress of that work comes back through the
 * providers, while the snapshot busy flag is read from the flows. Parts holds the widgets between
 * builds, together with a copy of the last quote report, so that the tile and the report dialog
 * work from what the page last showed.
 */
#include "features/sync/presentation/data_sync_page.h"

#include "core/async/async_value.h"
#include "core/database/tables/sync_state_records.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/charts/cloud_events_ring.h"
#include "core/widgets/charts/sync_ring.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/support_email_dialog.h"
#include "core/widgets/theme.h"
#include "features/mail/data/mail_unread_controller.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_pending_provider.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/sync_providers.h"
#include "features/sync/application/data_sync_figures.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/domain/sync_snapshot_types.h"
#include "features/sync/presentation/data_sync_page_action_button.h"
#include "features/sync/presentation/data_sync_page_flows.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_controller.h"
#include "features/sync/session/sync_status_providers.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/message_args.h"
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace qv {
namespace {

// Used twice: as the size in the ring's options and, cast to int, as the widget's fixed size. A
// fractional value would make the two differ.
constexpr double kDataSyncPageRingSide = 104;
constexpr double kDataSyncPageIconScale = 0.32;
constexpr int kDataSyncPageSpinner = 16;

constexpr const char* kDataSyncPageSourcesLocation = "/settings/data-sources";
constexpr const char* kDataSyncPageIssuesLocation = "/settings/sync/diagnostics?focus=issues";
constexpr const char* kDataSyncPageSignInLocation = "/settings/sync";
constexpr const char* kDataSyncPageMailLocation = "/settings/mail";

// A count still loading or failed reads as 0.
template <class V>
int dataSyncPageCount(const V& value) {
    const int* count = value.valueOrNull();
    return count ? *count : 0;
}

// Plain text is set because QLabel otherwise guesses the format, and text that looks like markup
// would then be rendered as such.
QLabel* dataSyncPageLabel(const char* name, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* label = new QLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

// The ring starts with empty options and gets its segments, icon and label from build(). Without
// focus it stays out of the Tab order, so the keyboard goes straight to the buttons and tiles.
SyncRing* dataSyncPageRing(const char* name) {
    auto* ring = new SyncRing({});
    ring->setObjectName(name);
    ring->setFixedSize(static_cast<int>(kDataSyncPageRingSide), static_cast<int>(kDataSyncPageRingSide));
    ring->setFocusPolicy(Qt::NoFocus);
    return ring;
}

// The ring on the left, its column of figures and its button on the right.
QWidget* dataSyncPageRingRow(const char* name, SyncRing* ring, QVBoxLayout** column) {
    // The column is handed back through the out parameter still empty, for the caller to fill with
    // figures and a button.
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::md);
    h->setSpacing(spacing::xl);
    h->addWidget(ring, 0, Qt::AlignVCenter);
    auto* v = new QVBoxLayout;
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing::sm);
    // Stretch 1 gives the column all the width that the fixed-size ring leaves.
    h->addLayout(v, 1);
    *column = v;
    return row;
}

// Title and subtitle are left empty here; build() sets them from the localizations.
ListRow* dataSyncPageTile(const char* name, const QString& icon) {
    auto* row = new ListRow;
    row->setObjectName(name);
    auto* lead = new IconLabel(icon, 22);
    // The 22 icon sits in a slot 32 wide, so the titles of the tiles line up whatever the width of
    // the glyph.
    lead->setFixedWidth(32);
    row->setLeading(lead);
    row->setTrailing(new IconLabel(QStringLiteral("chevron_right"), 20));
    row->setClickable(true);
    return row;
}

QWidget* dataSyncPageButtonLine(QPushButton* button) {
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    // Room below for the focus ring.
    h->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    h->addWidget(button);
    // The stretch takes the rest of the line, so the button keeps its own width at the start
    // instead of filling the column.
    h->addStretch(1);
    return line;
}

}  // namespace

// The pointers do not own their widgets. These are made once, in the constructor, so that build()
// can change them in place and a rebuild does not cost focus or a running animation.
struct DataSyncPage::Parts {
    SyncRing* marketRing = nullptr;
    QLabel* marketDetail = nullptr;
    DataSyncPageActionButton* marketButton = nullptr;
    ListRow* lastSyncTile = nullptr;
    AppGroupDivider* lastSyncDivider = nullptr;
    ListRow* sourcesTile = nullptr;

    SyncRing* eventsRing = nullptr;
    QLabel* eventsCounts = nullptr;
    QLabel* eventsCursors = nullptr;
    QLabel* eventsIssues = nullptr;
    DataSyncPageActionButton* syncButton = nullptr;
    QPushButton* signInButton = nullptr;
    ListRow* resolveTile = nullptr;
    AppGroupDivider* resolveDivider = nullptr;
    ListRow* createTile = nullptr;
    ListRow* restoreTile = nullptr;
    // The busy state that the trailing widgets of the two snapshot tiles were last set for.
    // tilesBusyShown stays false until the first build has set them, since tilesBusy alone could
    // not tell "not busy" from "not yet set".
    bool tilesBusy = false;
    bool tilesBusyShown = false;

    SyncRing* mailRing = nullptr;
    QLabel* mailStatus = nullptr;
    QPushButton* mailButton = nullptr;
    ListRow* supportTile = nullptr;

    AppSectionHeader* marketHeader = nullptr;
    AppSectionHeader* eventsHeader = nullptr;
    AppSectionHeader* mailHeader = nullptr;

    // A copy of the report seen by the last build. The click on the last-sync tile opens it, and
    // while it is empty that tile and its divider are hidden.
    std::optional<SyncReport> report;
};

// Sets up the widgets and their clicks, with texts left empty for build(). The futures returned by
// the actions are dropped in the click handlers, because the flows report their outcome
// themselves.
DataSyncPage::DataSyncPage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent),
      navigation_(std::move(navigation)),
      parts_(std::make_unique<Parts>()),
      flows_(std::make_unique<DataSyncPageFlows>(*this)) {
    setObjectName("DataSyncPage");
    list_ = new ScrollColumn(820, spacing::xxl);
    list_->setObjectName("dataSyncList");
    appPage_ = new AppPage(QString(), list_, {}, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);

    Parts& p = *parts_;
    // Market quotes.
    p.marketHeader = new AppSectionHeader(QString());
    p.marketHeader->setObjectName("dataSyncMarketHeader");
    p.marketRing = dataSyncPageRing("data_sync_page_market_ring");
    QVBoxLayout* marketColumn = nullptr;
    QWidget* marketRow = dataSyncPageRingRow("dataSyncMarketRow", p.marketRing, &marketColumn);
    p.marketDetail = dataSyncPageLabel("dataSyncMarketDetail", TextStyle::bodyMedium);
    p.marketButton = new DataSyncPageActionButton("dataSyncMarketButton");
    // The stretches at both ends of the column keep the figures and the button vertically centred
    // beside the ring.
    marketColumn->addStretch(1);
    marketColumn->addWidget(p.marketDetail);
    marketColumn->addWidget(dataSyncPageButtonLine(p.marketButton));
    marketColumn->addStretch(1);
    connect(p.marketButton, &QPushButton::clicked, this, [this] { syncMarket(); });

    p.lastSyncTile = dataSyncPageTile("dataSyncLastSyncTile", QStringLiteral("history"));
    p.lastSyncDivider = new AppGroupDivider;
    p.sourcesTile = dataSyncPageTile("dataSyncSourcesTile", QStringLiteral("dns"));
    // The report is looked up at the time of the click, so the tile opens the one stored by the
    // latest build. The check keeps an empty optional from being dereferenced.
    connect(p.lastSyncTile, &ListRow::clicked, this, [this] {
        if (parts_->report) showSyncReport(*parts_->report);
    });
    connect(p.sourcesTile, &ListRow::clicked, this, [this] { go(kDataSyncPageSourcesLocation, false); });
    auto* marketGroup = new AppGroupedSection({p.lastSyncTile, p.lastSyncDivider, p.sourcesTile});
    marketGroup->setObjectName("dataSyncMarketGroup");

    // Cloud events.
    p.eventsHeader = new AppSectionHeader(QString());
    p.eventsHeader->setObjectName("dataSyncEventsHeader");
    p.eventsRing = dataSyncPageRing("data_sync_page_events_ring");
    QVBoxLayout* eventsColumn = nullptr;
    QWidget* eventsRow = dataSyncPageRingRow("dataSyncEventsRow", p.eventsRing, &eventsColumn);
    p.eventsCounts = dataSyncPageLabel("dataSyncEventsCounts", TextStyle::bodyMedium);
    p.eventsCursors = dataSyncPageLabel("dataSyncEventsCursors", TextStyle::bodySmall, TextColor::onSurfaceVariant);
    p.eventsIssues = dataSyncPageLabel("dataSyncEventsIssues", TextStyle::labelLarge, TextColor::error);
    // The label helper turned wrapping on; it is turned off again here so that the issue summary
    // stays on one line.
    p.eventsIssues->setWordWrap(false);
    // The font is read back after the helper has applied the text style, so that the weight is the
    // one thing changed.
    QFont issuesFont = p.eventsIssues->font();
    issuesFont.setWeight(QFont::DemiBold);
    p.eventsIssues->setFont(issuesFont);
    p.syncButton = new DataSyncPageActionButton("dataSyncSyncNowButton");
    p.signInButton = createButton(QString(), ButtonVariant::filled, QStringLiteral("login"));
    p.signInButton->setObjectName("dataSyncSignInButton");
    p.signInButton->setCursor(Qt::PointingHandCursor);
    auto* eventsButtons = new QWidget;
    auto* eventsButtonsLine = new QHBoxLayout(eventsButtons);
    eventsButtonsLine->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    // Both buttons share one line, and build() shows exactly one of them: sync for a signed-in
    // user, sign-in otherwise.
    eventsButtonsLine->addWidget(p.syncButton);
    eventsButtonsLine->addWidget(p.signInButton);
    eventsButtonsLine->addStretch(1);
    eventsColumn->addStretch(1);
    eventsColumn->addWidget(p.eventsCounts);
    eventsColumn->addWidget(p.eventsCursors);
    eventsColumn->addWidget(p.eventsIssues);
    eventsColumn->addWidget(eventsButtons);
    eventsColumn->addStretch(1);
    // The lambda takes no argument on purpose of the call: clicked carries a bool, which would
    // otherwise land in allowSnapshotRecovery as false and switch the recovery off. The default
    // true applies to a tap.
    connect(p.syncButton, &QPushButton::clicked, this, [this] { syncNow(); });
    connect(p.signInButton, &QPushButton::clicked, this, [this] { go(kDataSyncPageSignInLocation, false); });

    // This tile and its divider are shown and hidden together by build(); otherwise the group
    // would begin with a stray line above the create tile.
    p.resolveTile = dataSyncPageTile("dataSyncResolveTile", QStringLiteral("warning_amber"));
    p.resolveDivider = new AppGroupDivider;
    p.createTile = dataSyncPageTile("dataSyncCreateSnapshotTile", QStringLiteral("cloud_upload"));
    p.restoreTile = dataSyncPageTile("dataSyncRestoreSnapshotTile", QStringLiteral("settings_backup_restore"));
    connect(p.resolveTile, &ListRow::clicked, this, [this] { go(kDataSyncPageIssuesLocation, false); });
    connect(p.createTile, &ListRow::clicked, this, [this] { createSnapshot(); });
    // As with the sync button, the default argument applies, so a tap on this tile asks for
    // confirmation first.
    connect(p.restoreTile, &ListRow::clicked, this, [this] { restoreSnapshot(); });
    auto* eventsGroup =
        new AppGroupedSection({p.resolveTile, p.resolveDivider, p.createTile, new AppGroupDivider, p.restoreTile});
    eventsGroup->setObjectName("dataSyncEventsGroup");

    // Mail.
    p.mailHeader = new AppSectionHeader(QString());
    p.mailHeader->setObjectName("dataSyncMailHeader");
    p.mailRing = dataSyncPageRing("data_sync_page_mail_ring");
    QVBoxLayout* mailColumn = nullptr;
    QWidget* mailRow = dataSyncPageRingRow("dataSyncMailRow", p.mailRing, &mailColumn);
    p.mailStatus = dataSyncPageLabel("dataSyncMailStatus", TextStyle::bodyMedium);
    p.mailButton = createButton(QString(), ButtonVariant::filled, QStringLiteral("mail_outline"));
    p.mailButton->setObjectName("dataSyncMailButton");
    p.mailButton->setCursor(Qt::PointingHandCursor);
    mailColumn->addStretch(1);
    mailColumn->addWidget(p.mailStatus);
    mailColumn->addWidget(dataSyncPageButtonLine(p.mailButton));
    mailColumn->addStretch(1);
    connect(p.mailButton, &QPushButton::clicked, this, [this] { go(kDataSyncPageMailLocation, true); });

    // Support.
    p.supportTile = dataSyncPageTile("dataSyncSupportTile", QStringLiteral("support_agent"));
    connect(p.supportTile, &ListRow::clicked, this, [this] { openSupport(); });
    auto* supportGroup = new AppGroupedSection({p.supportTile});
    supportGroup->setObjectName("dataSyncSupportGroup");

    // The order of this list is the order on screen: each section is its header, its ring row and
    // then its group of tiles.
    list_->setRows({p.marketHeader, marketRow, marketGroup, p.eventsHeader, eventsRow, eventsGroup, p.mailHeader,
                    mailRow, supportGroup});
}

// Defined here, where Parts is a complete type. The header only declares it, and unique_ptr needs
// the full type to delete it.
DataSyncPage::~DataSyncPage() = default;

void DataSyncPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    // Show events come again whenever the page is hidden and shown, but the cloud is asked again
    // only on the first one.
    if (firstShown_) return;
    firstShown_ = true;
    // After the first frame: numbers the cloud gave before this page opened are asked again; a request
    // still on its way is left alone.
    QPointer<DataSyncPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        ProviderContainer& c = self->container();
        // Without a signed-in user there are no cloud numbers to ask for, and build() does not
        // watch these two providers either.
        if (!c.read(sessionUserIdProvider)) return;
        // The two requests are judged separately: with the status still loading and the cursor
        // already there, only the cursor is asked again.
        if (!c.read(syncStatusProvider).isLoading()) c.invalidate(syncStatusProvider);
        if (!c.read(syncCursorProvider).isLoading()) c.invalidate(syncCursorProvider);
    });
}

// Runs again when a watched provider changes or a flow schedules a rebuild, so it has to be
// repeatable. It sets properties on the existing widgets, and creates new ones only where the
// trailing widgets of the snapshot tiles change.
void DataSyncPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    const ColorScheme& c = Theme::of(this).colors;
    const DataSyncColors colors = dataSyncColorsOf(this, c.primary);
    Parts& p = *parts_;
    appPage_->setTitle(l.dataSyncTitle());

    // Market quotes.
    DataSyncMarketInputs market;
    market.progress = watch(syncProgressProvider);
    const auto& report = watch(lastSyncReportProvider);
    // A report that is still loading or failed to load leaves market.report empty, which hides the
    // last-sync tile below.
    if (const auto* r = report.valueOrNull()) market.report = *r;
    market.inProgress = watch(syncInProgressProvider);
    market.pending = watch(marketQuoteSyncPendingProvider).count;
    // Stored before the visibility of the tile is decided from it, so a visible tile always has a
    // report behind its click.
    p.report = market.report;
    const DataSyncMarketFigures figures = dataSyncMarketFigures(market);

    p.marketHeader->setText(l.dataSyncMarketSection());
    SyncRingOptions marketRing;
    marketRing.segments = dataSyncMarketSegments(figures, colors);
    marketRing.icon = QStringLiteral("candlestick_chart");
    marketRing.color = figures.pendingIdle ? colors.tertiary : c.primary;
    marketRing.label = dataSyncMarketStatus(figures, l);
    marketRing.showLabel = true;
    marketRing.spinning = figures.syncing;
    marketRing.size = kDataSyncPageRingSide;
    marketRing.iconScale = kDataSyncPageIconScale;
    p.marketRing->setOptions(std::move(marketRing));
    p.marketDetail->setText(dataSyncMarketDetail(figures, l));
    // The third argument also disables the button, so no second tap gets through while the figures
    // say that a sync is running, whoever started it.
    p.marketButton->present(figures.syncing ? l.cloudSyncSyncing() : l.settingsSyncNow(), QStringLiteral("sync"),
                            figures.syncing);

    p.lastSyncTile->setVisible(p.report.has_value());
    p.lastSyncDivider->setVisible(p.report.has_value());
    p.lastSyncTile->setTitle(l.settingsLastSync());
    p.lastSyncTile->setSubtitle(p.report ? dataSyncReportTime(*p.report, formattingLocale(this)) : QString());
    p.sourcesTile->setTitle(l.dataSourcesTitle());
    p.sourcesTile->setSubtitle(l.settingsDataSourcesSubtitle());

    // Cloud events.
    const bool signedIn = watch(sessionUserIdProvider).has_value();
    const CloudSyncActivityState activity = watch(cloudSyncActivityProvider);
    CloudEventsRingState events;
    events.connected = signedIn;
    events.syncing = activity.running;
    // Without a finished run processed keeps its default. Otherwise the three figures are simply
    // added: pushed 3, pulled 5 and applied 4 make 12.
    if (activity.lastSummary)
        events.processed = activity.lastSummary->pushed + activity.lastSummary->pulled + activity.lastSummary->applied;
    // Dead and conflict counts read as 0 until they arrive, so the issue line and its tile stay
    // hidden until one of them comes in above 0.
    events.dead = dataSyncPageCount(watch(syncDeadCountProvider));
    events.conflicts = dataSyncPageCount(watch(syncConflictCountProvider));
    events.runFailed = static_cast<bool>(activity.lastError);
    events.pendingUpload = dataSyncPageCount(watch(syncPendingCountProvider));
    std::int64_t localCursor = 0;
    const auto& syncState = watch(syncStateProvider);
    // Two things are checked. The pointer is null while the state is loading or has failed, and
    // the value it points to may itself be empty; in both cases the local cursor stays 0.
    if (const auto* state = syncState.valueOrNull(); state && *state) localCursor = (*state)->cursor;
    std::optional<std::int64_t> cloudLatest;
    // The cloud providers are watched only for a signed-in user. Signed out, cloudLatest stays
    // empty and the labels below say unknown instead of showing a number.
    if (signedIn) {
        const auto& cursor = watch(syncCursorProvider);
        const auto& status = watch(syncStatusProvider);
        // The cursor wins and the status is the fallback: with 120 from the cursor and 118 from
        // the status the result is 120, and 118 if the cursor has no value. Both are watched
        // before the choice, so a change in either one leads to a new build.
        if (const auto* v = cursor.valueOrNull())
            cloudLatest = v->latestSeq;
        else if (const auto* s = status.valueOrNull())
            cloudLatest = s->latestSeq;
    }
    // The result is optional as well: an empty one is shown as unknown, which is not the same as 0
    // events left to download.
    const auto pendingDownload = dataSyncPendingDownload(cloudLatest, localCursor);

    p.eventsHeader->setText(l.dataSyncEventsSection());
    SyncRingOptions eventsRing;
    // A scheme without a valid outline colour falls back to onSurface, so that the segments get a
    // usable colour.
    eventsRing.segments = events.segments(c.error, c.outline.isValid() ? c.outline : c.onSurface, colors.success);
    eventsRing.icon = QStringLiteral("sync");
    eventsRing.color = c.primary;
    eventsRing.label = events.status(l);
    eventsRing.showLabel = true;
    eventsRing.spinning = activity.running;
    eventsRing.size = kDataSyncPageRingSide;
    eventsRing.iconScale = kDataSyncPageIconScale;
    p.eventsRing->setOptions(std::move(eventsRing));
    const QString dot = QStringLiteral(" · ");
    p.eventsCounts->setText(l.dataSyncPendingUpload(events.pendingUpload) + dot +
                            (pendingDownload ? l.dataSyncPendingDownload(*pendingDownload)
                                             : l.dataSyncPendingDownloadUnknown()));
    p.eventsCursors->setText(l.dataSyncLocalCursor(localCursor) + dot +
                             (cloudLatest ? l.dataSyncCloudCursor(*cloudLatest) : l.dataSyncCloudCursorUnknown()));
    // One dead event or one conflict is enough. A failed run alone shows in the ring's state but
    // opens neither the issue line nor the resolve tile.
    const bool issues = events.dead > 0 || events.conflicts > 0;
    const QString issueSummary = l.dataSyncIssueSummary(events.dead, events.conflicts);
    p.eventsIssues->setVisible(issues);
    p.eventsIssues->setText(issueSummary);
    p.syncButton->setVisible(signedIn);
    p.signInButton->setVisible(!signedIn);
    p.syncButton->present(activity.running ? l.cloudSyncSyncing() : l.cloudSyncSyncNow(), QStringLiteral("sync"),
                          activity.running);
    p.signInButton->setText(l.dashboardSyncGoToSignIn());

    p.resolveTile->setVisible(issues);
    p.resolveDivider->setVisible(issues);
    p.resolveTile->setTitle(l.dataSyncResolveIssues());
    p.resolveTile->setSubtitle(issueSummary);
    // leading() returns a general widget, hence the cast. The colour is set on each build so that
    // it follows the current theme.
    if (auto* icon = qobject_cast<IconLabel*>(p.resolveTile->leading())) icon->setColor(c.error);
    p.createTile->setTitle(l.cloudSyncSnapshotCreate());
    p.createTile->setSubtitle(l.dataSyncSnapshotCreateSubtitle());
    p.restoreTile->setTitle(l.cloudSyncSnapshotRestore());
    p.restoreTile->setSubtitle(l.dataSyncSnapshotRestoreSubtitle());
    // This flag does not come from a provider, so watch() cannot follow it; setSnapshotBusy() in
    // the flows schedules a rebuild to have it read again.
    const bool snapshotBusy = flows_->snapshotBusy();
    // A cloud sync run closes the snapshot tiles too, but only snapshot work gives them a spinner.
    // During a plain run they are muted and keep their chevrons.
    const bool snapshotsOpen = !activity.running && !snapshotBusy;
    for (ListRow* tile : {p.createTile, p.restoreTile}) {
        tile->setEnabled(snapshotsOpen);
        tile->setTitleMuted(!snapshotsOpen);
    }
    // The trailing widgets are replaced only when the busy state changes. The first build always
    // gets in; after that false to true does, while true to true does not, so progress updates
    // during a snapshot do not restart the spinners.
    if (!p.tilesBusyShown || p.tilesBusy != snapshotBusy) {
        p.tilesBusyShown = true;
        p.tilesBusy = snapshotBusy;
        // Both tiles show a spinner whichever action runs, as they share one flag. Each needs a
        // widget of its own, since a widget can sit in only one parent.
        for (ListRow* tile : {p.createTile, p.restoreTile}) {
            if (snapshotBusy) {
                auto* spinner = new ProgressSpinner(kDataSyncPageSpinner);
                spinner->setStrokeWidth(2);
                spinner->setObjectName("dataSyncSnapshotSpinner");
                tile->setTrailing(spinner);
            } else {
                tile->setTrailing(new IconLabel(QStringLiteral("chevron_right"), 20));
            }
        }
    }

    // Mail.
    const MailUnreadState mailState = watch(mailUnreadProvider);
    // Filled by position, so the order here must match the order of the struct's fields.
    const DataSyncMailInputs mail{mailState.poll.has_value(), mailState.unreadCount(), mailState.loading};
    const int unread = dataSyncMailBadge(mail);
    p.mailHeader->setText(l.mailTitle());
    SyncRingOptions mailRing;
    mailRing.segments = dataSyncMailSegments(mail, colors);
    // Icon and badge both follow the badge figure and not the raw unread count, so the two cannot
    // disagree.
    mailRing.icon = unread >= 1 ? QStringLiteral("mark_email_unread") : QStringLiteral("mail_outline");
    mailRing.color = c.primary;
    mailRing.label = dataSyncMailStatus(mail, l);
    mailRing.showLabel = true;
    mailRing.badgeCount = unread;
    mailRing.spinning = mail.loading;
    mailRing.size = kDataSyncPageRingSide;
    mailRing.iconScale = kDataSyncPageIconScale;
    p.mailRing->setOptions(std::move(mailRing));
    p.mailStatus->setText(dataSyncMailStatus(mail, l));
    p.mailButton->setText(l.dataSyncMailView());

    p.supportTile->setTitle(l.supportTitle());
    p.supportTile->setSubtitle(l.supportSubtitle());
}

// With push the location opens above this page, otherwise it takes its place; only the mail button
// pushes. In a default Navigation both functions are empty, and calling one would throw
// std::bad_function_call, so such a tap does nothing.
void DataSyncPage::go(const char* location, bool push) {
    const auto& to = push ? navigation_.push : navigation_.replace;
    if (to) to(location);
}

// Called by the flows after a snapshot was created or restored. Unlike showEvent() it does not
// spare a request that is still on its way, because one sent before the snapshot could bring back
// the earlier numbers.
void DataSyncPage::refreshCloudNumbers() {
    container().invalidate(syncStatusProvider);
    container().invalidate(syncCursorProvider);
}

void DataSyncPage::openSupport() { showSupportEmailDialog(this); }

// This and the next four methods hand over to the flows, so taps and outside callers pass the same
// guards against a second start.
QFuture<void> DataSyncPage::syncNow(bool allowSnapshotRecovery) {
    return flows_->syncNow(allowSnapshotRecovery);
}
QFuture<void> DataSyncPage::createSnapshot() {
    return flows_->createSnapshot();
}
QFuture<bool> DataSyncPage::restoreSnapshot(bool confirm) {
    return flows_->restoreSnapshot(confirm);
}
QFuture<void> DataSyncPage::syncMarket() {
    return flows_->syncMarket();
}
bool DataSyncPage::snapshotBusy() const {
    return flows_->snapshotBusy();
}

// Asked when a sync run stopped because a snapshot is required. One yes covers the whole recovery:
// the restore is then started without its own question, and a second sync follows it.
QFuture<bool> DataSyncPage::confirmSnapshotRestoreRequired() {
    const AppLocalizations& l = l10nOrEnglish(this);
    return showConfirmDialog(this, l.cloudSyncSnapshotRequiredTitle(), l.cloudSyncSnapshotRequiredMessage(),
                             {.confirmLabel = l.cloudSyncSnapshotRestoreAndSync()});
}

// Everything the dialog shows is taken from the report before this method returns. No reference to
// it is kept, so a later build may replace the stored report while the dialog is open.
void DataSyncPage::showSyncReport(const SyncReport& report) {
    const AppLocalizations& l = l10nOrEnglish(this);
    const ColorScheme& c = Theme::of(this).colors;
    auto* content = new QWidget;
    content->setObjectName("dataSyncReportDialog");
    content->setMinimumWidth(512);
    const QWidget* frame = window();
    // The height is 60 percent of the window's, but at least 240: a window 1000 high gives 600,
    // one 300 high would give 180 and so gets 240. Without a window 800 is assumed, which gives
    // 480.
    content->setFixedHeight(std::max(240, static_cast<int>((frame ? frame->height() : 800) * 0.6)));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(0);
    column->addWidget(AppDialog::titleLabel(l.settingsSyncReport(), content));
    column->addSpacing(spacing::md);
    QLabel* summary = dataSyncPageLabel("dataSyncReportSummary", TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    summary->setText(dataSyncReportSummary(report, formattingLocale(this), l));
    column->addWidget(summary);
    column->addSpacing(spacing::sm);
    auto* divider = new QFrame(content);
    divider->setObjectName("dataSyncReportDivider");
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(c.outlineVariant)));
    column->addWidget(divider);

    auto* items = new QWidget;
    items->setObjectName("dataSyncReportItems");
    auto* rows = new QVBoxLayout(items);
    rows->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    rows->setSpacing(0);
    for (const SyncReportItem& item : report.items) {
        auto* row = new ListRow;
        row->setObjectName("dataSyncReportItem");
        // The comparison is exact. A status that is neither of these two words gets the neutral
        // icon, colour and object name.
        const bool ok = item.status == "success", failed = item.status == "failed";
        auto* icon = new IconLabel(ok ? QStringLiteral("check_circle") : failed ? QStringLiteral("error")
                                                                               : QStringLiteral("remove_circle_outline"),
                                   20);
        icon->setObjectName(ok ? "dataSyncReportSuccess" : failed ? "dataSyncReportFailed" : "dataSyncReportOther");
        icon->setColor(ok ? c.primary : failed ? c.error : c.onSurfaceVariant);
        icon->setFixedWidth(28);
        row->setLeading(icon);
        row->setTitle(dataSyncReportItemTitle(item));
        row->setSubtitle(dataSyncReportItemSubtitle(item));
        rows->addWidget(row);
    }
    // The scroll area stretches the list to its own height, so without this a short report would
    // have its rows spread out instead of gathered at the top.
    rows->addStretch(1);
    auto* scroll = new QScrollArea(content);
    scroll->setObjectName("dataSyncReportList");
    // The list follows the width of the viewport. With the horizontal bar switched off, long rows
    // have to fit that width, as there is no scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(items);
    // The list alone takes the stretch, so a long report scrolls inside the fixed height and the
    // Done button below stays in view.
    column->addWidget(scroll, 1);
    column->addSpacing(spacing::md);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* doneButton = createButton(l.commonDone(), ButtonVariant::filled, {}, content);
    doneButton->setObjectName("dataSyncReportDone");
    buttons->addWidget(doneButton);
    column->addLayout(buttons);

    AppDialog* dialog = AppDialog::show(this, content, {.barrierDismissible = true, .maxWidth = 560});
    dialog->setObjectName("DataSyncReportDialog");
    dialog->setAcceptButton(doneButton);
    doneButton->setFocus(Qt::OtherFocusReason);
    // The pointer turns null once the dialog is deleted, so a late click cannot reach a dialog
    // that has already gone, for example through a tap on the barrier.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(doneButton, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
}

}  // namespace qv
