/*
 * Shows the state of sync on this device and in the cloud, and lets the user deal with dead outbox
 * events and conflicts. `build` watches the session, state, status and cursor providers and the
 * two list streams declared here, and makes all rows anew from their current values. A timer
 * refetches the cursor, held back after a failure by fields that `noteCursor` sets and `tick`
 * reads. Tapping a list row opens an action sheet whose chosen index leads to a database write or
 * a payload view. In issues-only mode there is no timer and just the two lists are shown.
 */
#include "features/sync/presentation/sync_diagnostics_page.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_repository.h"
#include "core/database/tables/sync_conflict_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "core/database/tables/sync_state_records.h"
#include "core/error/exception_text.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/sync_bookkeeping_repositories.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/presentation/sync_page_format.h"
#include "features/sync/session/auth_session.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_status_providers.h"
#include "features/sync/session/sync_timers.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/database/database_providers.h"
#include "platform/database/sync_providers.h"
#include "platform/security/clock_provider.h"

#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace qv {
namespace {

// How often `tick` runs; whether a tick sends a request is decided there.
constexpr std::chrono::seconds kCursorRefresh{60};
// Kept in microseconds because it is added to `microsecondsSinceEpoch`: 300 × 1,000,000 =
// 300,000,000. With a tick each 60 s, a failure that arrives 2 s after a tick holds back the next
// five, at 60 to 300 s, and the one at 360 s asks again.
constexpr std::int64_t kCursorBackoffMicros = 300LL * 1000000;
constexpr int kDeadLetterLimit = 200;

// Dead outbox events, oldest first, at most 200.
const StreamProvider<std::vector<SyncOutboxRecord>> deadLettersProvider{"deadLettersProvider", [](Ref& ref) {
    auto outbox = ref.watch(syncOutboxRepositoryProvider);
    return Stream<std::vector<SyncOutboxRecord>>([outbox](auto onData, auto onError, auto) {
        // The handle is shared so that the subscription's cancel function can own it: the database
        // watch lives as long as the subscription and ends with it.
        auto handle = std::make_shared<db::WatchHandle>(outbox->watchByStatus(
            SyncOutboxStatus::dead,
            [onData](const std::vector<SyncOutboxRecord>& rows) {
                // The cut is made on the delivered rows and not in the query. Of 250 rows the
                // first 200 are passed on; 200 or fewer go through unchanged.
                onData(rows.size() > kDeadLetterLimit ? std::vector<SyncOutboxRecord>(rows.begin(), rows.begin() + kDeadLetterLimit)
                                                      : rows);
            },
            [onError](const std::exception_ptr& e) {
                // A subscriber may come without an error handler, and calling an empty one would
                // throw.
                if (onError) onError(e);
            }));
        return Subscription([handle] { handle->cancel(); });
    });
}};

// Conflicts, newest first, at most 100.
const StreamProvider<std::vector<SyncConflictRecord>> conflictsProvider{"conflictsProvider", [](Ref& ref) {
    // Held by shared pointer and captured by the stream, so the repository is still there when a
    // subscriber arrives after this function has returned.
    auto repo = std::make_shared<SyncConflictRepository>(ref.watch(appDatabaseProvider));
    return Stream<std::vector<SyncConflictRecord>>([repo](auto onData, auto onError, auto) {
        auto handle = std::make_shared<db::WatchHandle>(
            repo->watch(onData, [onError](const std::exception_ptr& e) {
                if (onError) onError(e);
            }));
        return Subscription([handle] { handle->cancel(); });
    });
}};

// An absent time is passed on as absent, so that `syncLocalTimeText` alone decides how a missing
// time reads.
QString diagnosticsTime(const std::optional<DateTime>& t) {
    return syncLocalTimeText(t ? std::optional<std::int64_t>(t->microsecondsSinceEpoch()) : std::nullopt);
}

// Plain text matters here because error messages and record ids are shown as they come, and a `<`
// in them must not start markup. Mouse selection lets the user copy a value out of the page.
QLabel* diagnosticsLine(const QString& text, const char* name, TextStyle style = TextStyle::bodyMedium) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextStyle(label, style);
    return label;
}

// A card with a bold title (and an optional action at its end) above its lines.
AppCard* diagnosticsCard(const QString& title, const char* name, QWidget* action = nullptr) {
    auto* card = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg));
    card->setObjectName(name);
    card->column()->setSpacing(spacing::xs);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, spacing::xs);
    // The title takes all the spare width, which pushes the optional action to the right edge.
    head->addWidget(diagnosticsLine(title, "diagnosticsCardTitle", TextStyle::titleMedium), 1);
    if (action) head->addWidget(action);
    card->column()->addLayout(head);
    return card;
}

// An invalid `color` leaves the icon in its default colour. The chevron marks rows that open an
// action sheet; the rows that stand for an empty list are made without one.
ListRow* diagnosticsRow(const QString& icon, const QColor& color, const QString& title, const QString& subtitle,
                        bool chevron) {
    auto* row = new ListRow;
    auto* lead = new IconLabel(icon, 22);
    lead->setFixedWidth(32);
    if (color.isValid()) lead->setColor(color);
    row->setLeading(lead);
    row->setTitle(title);
    row->setSubtitle(subtitle);
    if (chevron) row->setTrailing(new IconLabel(QStringLiteral("chevron_right"), 20));
    return row;
}

// An action sheet: a header, the record it acts on, and one button per action; the chosen index or none.
QFuture<QVariant> diagnosticsSheet(QWidget* context, const QString& header, const QString& title,
                                   const QString& detail, const QList<std::pair<QString, QString>>& actions,
                                   const QColor& lastColor) {
    auto* content = new QWidget;
    content->setObjectName("syncDiagnosticsSheet");
    content->setMinimumWidth(420);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::sm);
    column->addWidget(AppDialog::titleLabel(header, content));
    column->addWidget(diagnosticsLine(title, "syncDiagnosticsSheetTitle", TextStyle::bodyLarge));
    QLabel* info = diagnosticsLine(detail, "syncDiagnosticsSheetDetail", TextStyle::bodySmall);
    setTextColor(info, TextColor::onSurfaceVariant);
    // Room for three lines: at a line spacing of 16 pixels this is 16 × 3 + 2 = 50. A long error
    // text is cut off there and does not push the buttons down.
    info->setMaximumHeight(info->fontMetrics().lineSpacing() * 3 + 2);
    column->addWidget(info);
    // Shown before the buttons exist, since each button needs the dialog to report its choice to.
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 480});
    QPointer<AppDialog> guard(dialog);
    for (int i = 0; i < actions.size(); ++i) {
        QPushButton* b = createButton(actions[i].first, ButtonVariant::text, actions[i].second, content);
        b->setObjectName(QStringLiteral("syncDiagnosticsSheetAction%1").arg(i));
        // The last action alone gets the warning colour, and only if the caller passed a valid
        // one. So an action that destroys something has to come last in the list.
        if (i == actions.size() - 1 && lastColor.isValid())
            b->setStyleSheet(QStringLiteral("color: %1;").arg(lastColor.name()));
        // The result is the button's position, so the order of `actions` is a contract with the
        // caller's handling of the answer. The guard covers a click that arrives when the dialog
        // is already gone.
        QObject::connect(b, &QPushButton::clicked, dialog, [guard, i] {
            if (guard) guard->done(i);
        });
        column->addWidget(b, 0, Qt::AlignLeft);
    }
    return dialog->result();
}

}  // namespace

// The cursor summary, when there is one, takes precedence over the status for both sequence
// numbers. `behind` never goes below zero: with a latest sequence of 120, a local cursor of 100
// gives 20, and a local cursor of 125 gives 0.
SyncDiagnosticsNumbers syncDiagnosticsNumbers(const SyncStatusSummary& status, const SyncCursorSummary* cursor,
                                              std::int64_t localCursor) {
    SyncDiagnosticsNumbers n;
    n.latestSeq = cursor ? cursor->latestSeq : status.latestSeq;
    n.snapshotSeq = cursor ? cursor->snapshotSeq : status.snapshotSeq;
    n.behind = localCursor < n.latestSeq ? n.latestSeq - localCursor : 0;
    return n;
}

SyncDiagnosticsPage::SyncDiagnosticsPage(bool issuesOnly, std::shared_ptr<SyncTimers> timers, QWidget* parent)
    : ConsumerWidget(parent), issuesOnly_(issuesOnly), timers_(std::move(timers)) {
    setObjectName("SyncDiagnosticsPage");
    list_ = new ScrollColumn(760, spacing::xxl);
    list_->setObjectName("syncDiagnosticsList");
    // The title is empty for now; `build` sets it from the localised texts.
    appPage_ = AppPage::fill(this, QString(), list_, {}, nullptr);
    if (!issuesOnly_) {
        // A caller can pass its own timers; without them the event loop's are used. In issues-only
        // mode neither is needed, because no cursor is shown.
        if (!timers_) timers_ = eventLoopSyncTimers();
        QPointer<SyncDiagnosticsPage> self(this);
        timer_ = timers_->every(kCursorRefresh, [self] {
            if (self) self->tick();
        });
    }
}

SyncDiagnosticsPage::~SyncDiagnosticsPage() = default;

// Reading the clock provider can throw, and the back-off still needs a time, so the system clock
// steps in.
DateTime SyncDiagnosticsPage::now() {
    try {
        return read(clockProvider)->now();
    } catch (...) {
        return systemClock().now();
    }
}

// Refetches the cursor only; the status is reloaded by `refresh`. Ticks do nothing until a build
// has found a session, and nothing while the back-off lasts. At the exact end of the back-off the
// request goes out again.
void SyncDiagnosticsPage::tick() {
    if (!signedIn_) return;
    if (backoffUntilMicros_ && now().microsecondsSinceEpoch() < *backoffUntilMicros_) return;
    container().invalidate(syncCursorProvider);
}

// Each failure of the cursor request holds the timer for 300 s from when it arrived; an answer ends that.
void SyncDiagnosticsPage::noteCursor(const AsyncValue<SyncCursorSummary>& cursor) {
    // Errors are compared by identity, so seeing the same failure again in a later rebuild does
    // not move the deadline. A failure at 10 s holds until 310 s, even if the page is rebuilt at
    // 100 s. A cursor that is merely loading changes nothing.
    if (cursor.isError() && cursor.error() != lastCursorError_) {
        lastCursorError_ = cursor.error();
        backoffUntilMicros_ = now().microsecondsSinceEpoch() + kCursorBackoffMicros;
    } else if (cursor.isData()) {
        lastCursorError_ = nullptr;
        backoffUntilMicros_.reset();
    }
}

// A refresh asked for by the user does not wait for the back-off. It is lifted first, so that the
// following ticks are free too, and a new failure sets it again.
void SyncDiagnosticsPage::refresh() {
    backoffUntilMicros_.reset();
    container().invalidate(syncStatusProvider);
    container().invalidate(syncCursorProvider);
}

// Handles three cases in turn: session still loading, no session, signed in. The first two set
// their single row and return, so the sync providers further down are not watched in those builds.
void SyncDiagnosticsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.cloudSyncDiagnostics());
    const ColorScheme& colors = Theme::of(this).colors;
    const auto& session = watch(sessionControllerProvider);
    const auto* value = session.valueOrNull();
    QList<QWidget*> rows;
    // The spinner is for the first load only. When a session value is already there, a reload
    // keeps the page as it is.
    if (!value && session.isLoading()) {
        // Also stops `tick` from asking for the cursor until the session is known.
        signedIn_ = false;
        auto* holder = new QWidget;
        holder->setObjectName("syncDiagnosticsLoading");
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, spacing::xxl, 0, 0);
        h->addStretch(1);
        h->addWidget(new ProgressSpinner(36));
        h->addStretch(1);
        list_->setRows({holder});
        return;
    }
    // Two levels: `value` is null when the provider has no value, and the optional inside it is
    // empty when nobody is signed in. A session that failed to load without an earlier value
    // therefore also ends in the signed-out message.
    signedIn_ = value && value->has_value();
    if (!signedIn_) {
        QLabel* expired = diagnosticsLine(l10n.failureUnauthorized(), "syncDiagnosticsSignedOut");
        expired->setAlignment(Qt::AlignCenter);
        expired->setContentsMargins(0, spacing::xxl, 0, 0);
        setTextColor(expired, TextColor::onSurfaceVariant);
        list_->setRows({expired});
        return;
    }
    // Handed to the callbacks below in place of `this`, so each can check whether the page still
    // exists.
    QPointer<SyncDiagnosticsPage> self(this);

    if (!issuesOnly_) {
        // Local state.
        const auto& stateValue = watch(syncStateProvider);
        std::optional<SyncStateRecord> state;
        if (const auto* s = stateValue.valueOrNull()) state = *s;
        AppCard* local = diagnosticsCard(l10n.cloudSyncSyncState(), "syncDiagnosticsState");
        // Without a stored state the cursor counts as 0, so the lag shown below equals the whole
        // latest sequence number.
        const std::int64_t localCursor = state ? state->cursor : 0;
        local->addWidget(diagnosticsLine(l10n.cloudSyncCursor(localCursor), "syncDiagnosticsCursor"));
        local->addWidget(diagnosticsLine(
            l10n.cloudSyncLastPush() + QStringLiteral(": ") + diagnosticsTime(state ? state->lastPushAt : std::nullopt),
            "syncDiagnosticsLastPush"));
        local->addWidget(diagnosticsLine(
            l10n.cloudSyncLastPull() + QStringLiteral(": ") + diagnosticsTime(state ? state->lastPullAt : std::nullopt),
            "syncDiagnosticsLastPull"));
        // The retry and error lines appear only when the state holds such a value, while the push
        // and pull lines are there each time.
        if (state && state->nextRetryAt)
            local->addWidget(diagnosticsLine(l10n.cloudSyncNextRetry() + QStringLiteral(": ") +
                                                 diagnosticsTime(state->nextRetryAt),
                                             "syncDiagnosticsNextRetry"));
        if (state && state->lastError) {
            QLabel* error = diagnosticsLine(l10n.cloudSyncLastError(QString::fromStdString(*state->lastError)),
                                            "syncDiagnosticsLastError");
            setTextColor(error, TextColor::error);
            local->addWidget(error);
        }
        rows << local;

        // Cloud status.
        QToolButton* again = createIconButton(QStringLiteral("refresh"), l10n.cloudSyncRefresh(),
                                              "syncDiagnosticsRefresh", this, [self] {
                                                  if (self) self->refresh();
                                              });
        AppCard* cloud = diagnosticsCard(l10n.cloudSyncRemoteStatus(), "syncDiagnosticsCloud", again);
        const auto& status = watch(syncStatusProvider);
        const auto& cursor = watch(syncCursorProvider);
        // Taken in as it arrives, so a timer tick before the rebuild already sees the back-off.
        listen(syncCursorProvider, [self](const auto&, const auto& next) {
            if (self) self->noteCursor(next);
        });
        // The value already at hand is taken in as well as later changes. Meeting the same error
        // both here and in the listener does no harm, because `noteCursor` skips one it has seen.
        noteCursor(cursor);
        // The status decides whether numbers are shown; the cursor only refines two of them. If
        // the cursor request alone fails, the card falls back to the sequence numbers in the
        // status.
        if (const auto* numbers = status.valueOrNull()) {
            const auto shown = syncDiagnosticsNumbers(*numbers, cursor.valueOrNull(), localCursor);
            cloud->addWidget(diagnosticsLine(l10n.cloudSyncRemoteLatestSeq(shown.latestSeq), "syncDiagnosticsLatest"));
            cloud->addWidget(
                diagnosticsLine(l10n.cloudSyncRemoteSnapshotSeq(shown.snapshotSeq), "syncDiagnosticsSnapshot"));
            cloud->addWidget(
                diagnosticsLine(l10n.cloudSyncRemoteEventCount(numbers->eventCount), "syncDiagnosticsEvents"));
            cloud->addWidget(
                diagnosticsLine(l10n.cloudSyncRemoteCursor(numbers->cursor), "syncDiagnosticsServerCursor"));
            cloud->addWidget(diagnosticsLine(l10n.cloudSyncRemoteLastAck(numbers->lastAckSeq), "syncDiagnosticsAck"));
            QLabel* lag = diagnosticsLine(l10n.cloudSyncLag(shown.behind), "syncDiagnosticsLag", TextStyle::titleSmall);
            // A lag of a single event already turns the line to the error colour.
            if (shown.behind >= 1) setTextColor(lag, TextColor::error);
            cloud->addWidget(lag);
        } else if (status.isError()) {
            QLabel* down = diagnosticsLine(l10n.cloudSyncRemoteUnavailable(), "syncDiagnosticsCloudUnavailable");
            setTextColor(down, TextColor::error);
            cloud->addWidget(down);
        } else {
            auto* bar = new QProgressBar;
            bar->setObjectName("syncDiagnosticsCloudLoading");
            // An equal minimum and maximum of 0 makes Qt draw a busy bar without a percentage.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedHeight(4);
            cloud->addWidget(bar);
        }
        rows << cloud;

        // Guide.
        AppCard* guide = diagnosticsCard(l10n.cloudSyncParamHelpTitle(), "syncDiagnosticsGuide");
        // Title and description pairs, shown in this order; a new number in the cloud card needs
        // its pair added here to be explained.
        const std::pair<QString, QString> entries[] = {
            {l10n.cloudSyncParamLatestSeqTitle(), l10n.cloudSyncParamLatestSeqDescription()},
            {l10n.cloudSyncParamEventCountTitle(), l10n.cloudSyncParamEventCountDescription()},
            {l10n.cloudSyncParamCursorTitle(), l10n.cloudSyncParamCursorDescription()},
            {l10n.cloudSyncParamLastAckTitle(), l10n.cloudSyncParamLastAckDescription()},
            {l10n.cloudSyncParamSnapshotTitle(), l10n.cloudSyncParamSnapshotDescription()},
            {l10n.cloudSyncParamLagTitle(), l10n.cloudSyncParamLagDescription()},
        };
        for (const auto& [title, description] : entries) {
            auto* entry = new QWidget;
            auto* v = new QVBoxLayout(entry);
            v->setContentsMargins(0, spacing::xs, 0, spacing::xs);
            v->setSpacing(2);
            v->addWidget(diagnosticsLine(title, "syncDiagnosticsGuideTitle", TextStyle::titleSmall));
            QLabel* d = diagnosticsLine(description, "syncDiagnosticsGuideText", TextStyle::bodySmall);
            setTextColor(d, TextColor::onSurfaceVariant);
            v->addWidget(d);
            guide->addWidget(entry);
        }
        rows << guide;
    }

    // Dead letters.
    const auto& dead = watch(deadLettersProvider);
    std::vector<SyncOutboxRecord> letters;
    if (const auto* v = dead.valueOrNull()) letters = *v;
    auto* deadHeader = new AppSectionHeader(l10n.cloudSyncDeadLetters());
    deadHeader->setObjectName("syncDiagnosticsDeadLettersHeader");
    auto* deadGroup = new AppGroupedSection;
    deadGroup->setObjectName("syncDiagnosticsDeadLetters");
    // This row gets neither a chevron nor a click handler, as there is nothing to act on.
    if (letters.empty()) {
        deadGroup->addRow(diagnosticsRow(QStringLiteral("check_circle"), colors.primary, l10n.cloudSyncNoDeadLetters(),
                                         {}, false));
    }
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const SyncOutboxRecord& row = letters[i];
        // Dividers go between rows and not before the first: three letters get two dividers.
        if (i > 0) deadGroup->addRow(new AppGroupDivider);
        ListRow* r = diagnosticsRow(QStringLiteral("error_outline"), colors.error,
                                    QString::fromStdString(row.entity + " · " + row.entityId),
                                    QString::fromStdString(row.lastError.value_or(row.status)), true);
        r->setObjectName("syncDiagnosticsDeadLetter");
        r->setClickable(true);
        // The record is captured by value, because `letters` is local to this build and is gone
        // when the click comes.
        connect(r, &ListRow::clicked, this, [self, row] {
            if (self) self->showDeadLetterActions(row);
        });
        deadGroup->addRow(r);
    }
    rows << deadHeader << deadGroup;

    // Conflicts.
    const auto& conflictValue = watch(conflictsProvider);
    std::vector<SyncConflictRecord> conflicts;
    if (const auto* v = conflictValue.valueOrNull()) conflicts = *v;
    auto* conflictHeader = new AppSectionHeader(l10n.cloudSyncConflicts());
    conflictHeader->setObjectName("syncDiagnosticsConflictsHeader");
    auto* conflictGroup = new AppGroupedSection;
    conflictGroup->setObjectName("syncDiagnosticsConflicts");
    if (conflicts.empty()) {
        conflictGroup->addRow(
            diagnosticsRow(QStringLiteral("check_circle"), colors.primary, l10n.cloudSyncNoConflicts(), {}, false));
    }
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
        const SyncConflictRecord& conflict = conflicts[i];
        if (i > 0) conflictGroup->addRow(new AppGroupDivider);
        ListRow* r = diagnosticsRow(
            QStringLiteral("warning_amber"), colors.tertiary,
            l10n.cloudSyncConflictEntity(QString::fromStdString(conflict.entity), QString::fromStdString(conflict.entityId)),
            diagnosticsTime(conflict.createdAt), true);
        r->setObjectName("syncDiagnosticsConflict");
        r->setClickable(true);
        // As with the dead letters, the handler owns its copy of the conflict, payload included.
        connect(r, &ListRow::clicked, this, [self, conflict] {
            if (self) self->showConflictActions(conflict);
        });
        conflictGroup->addRow(r);
    }
    rows << conflictHeader << conflictGroup;
    // The rows are handed over together at the end, so the list goes from the old set to the new
    // in one step.
    list_->setRows(rows);
}

// The sheet answers 0 for retry and 1 for discard, following the order of the actions passed here.
// Discard is last and so carries the error colour.
void SyncDiagnosticsPage::showDeadLetterActions(const SyncOutboxRecord& row) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<SyncDiagnosticsPage> self(this);
    auto chosen = diagnosticsSheet(this, l10n.cloudSyncDeadLetterActions(),
                                   QString::fromStdString(row.entity + " · " + row.entityId),
                                   QString::fromStdString(row.lastError.value_or(row.status)),
                                   {{l10n.cloudSyncRetry(), QStringLiteral("refresh")},
                                    {l10n.cloudSyncDiscard(), QStringLiteral("delete_outline")}},
                                   Theme::of(this).colors.error);
    // The id is all the writes need, and it stays usable when the list is rebuilt while the sheet
    // is open.
    const std::string id = row.id;
    whenFinished(chosen, this, [self, id](QFuture<QVariant> answer) {
        const QVariant choice = answer.result();
        // An invalid answer means the sheet was closed without a choice, and nothing is written.
        if (!choice.isValid()) return;
        auto outbox = self->read(syncOutboxRepositoryProvider);
        auto database = self->read(appDatabaseProvider);
        if (choice.toInt() == 0) {
            // The task holds its own reference to the outbox, so the repository lives until the
            // write has run. The list is not edited here; it follows from the watch on dead
            // events.
            auto retried = database->run([outbox, id](db::Executor& ex) { outbox->retryDead(ex, id); });
            whenFinished(retried, self.data(), [self](QFuture<void> done) {
                done.waitForFinished();  // a failed write goes to the global error handler
                AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncRetry());
            });
        } else {
            database->run([outbox, id](db::Executor& ex) { outbox->deleteById(ex, id); });
        }
    });
}

// The answers are 0 to view the remote payload, 1 to use the remote version and 2 to keep the
// local one. No colour is passed, so none of the actions is marked as destructive.
void SyncDiagnosticsPage::showConflictActions(const SyncConflictRecord& conflict) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<SyncDiagnosticsPage> self(this);
    auto chosen = diagnosticsSheet(
        this, l10n.cloudSyncConflictActions(),
        l10n.cloudSyncConflictEntity(QString::fromStdString(conflict.entity), QString::fromStdString(conflict.entityId)),
        diagnosticsTime(conflict.createdAt),
        {{l10n.cloudSyncViewRemotePayload(), QStringLiteral("visibility")},
         {l10n.cloudSyncConflictUseRemote(), QStringLiteral("cloud_download")},
         {l10n.cloudSyncConflictKeepLocal(), QStringLiteral("phone_iphone")}},
        QColor());
    whenFinished(chosen, this, [self, conflict](QFuture<QVariant> answer) {
        const QVariant choice = answer.result();
        if (!choice.isValid()) return;
        const AppLocalizations& l10n = l10nOrEnglish(self);
        auto database = self->read(appDatabaseProvider);
        // Wraps the removal of the conflict record so that two choices can use it. It captures the
        // database and the id by value, since the "use remote" path calls it after this callback
        // has returned.
        auto dismiss = [database, id = conflict.id] {
            return database->run([database, id](db::Executor& ex) { SyncConflictRepository(database).dismiss(ex, id); });
        };
        switch (choice.toInt()) {
        case 0: {
            auto* content = new QWidget;
            content->setObjectName("syncDiagnosticsPayload");
            content->setMinimumWidth(480);
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
            column->setSpacing(spacing::md);
            column->addWidget(AppDialog::titleLabel(l10n.cloudSyncConflictPayload(), content));
            // A conflict without a stored payload shows a dash in place of an empty box.
            auto* text = new QPlainTextEdit(QString::fromStdString(conflict.remotePayload.value_or("—")));
            text->setObjectName("syncDiagnosticsPayloadText");
            text->setReadOnly(true);
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            // Takes the system's fixed-width font down by a tenth, for example from 10 to 9
            // points.
            mono.setPointSizeF(mono.pointSizeF() * 0.9);
            text->setFont(mono);
            text->setMinimumHeight(220);
            column->addWidget(text);
            QPushButton* close = createButton(l10n.commonClose(), ButtonVariant::filled, {}, content);
            close->setObjectName("syncDiagnosticsPayloadClose");
            auto* h = new QHBoxLayout;
            h->addStretch(1);
            h->addWidget(close);
            column->addLayout(h);
            AppDialog* dialog = AppDialog::show(self, content, {.barrierDismissible = true, .maxWidth = 640});
            QPointer<AppDialog> guard(dialog);
            QObject::connect(close, &QPushButton::clicked, dialog, [guard] {
                // Closes without a value; nobody waits for this dialog's result.
                if (guard) guard->done();
            });
            break;
        }
        case 1: {
            QFuture<void> applied;
            // The call may throw before it returns a future. Turning that into a failed future
            // lets both kinds of failure reach the one handler below.
            try {
                applied = SyncApplyService(database).resolveConflictWithRemote(conflict);
            } catch (...) {
                applied = QtFuture::makeExceptionalFuture(std::current_exception());
            }
            whenFinished(applied, self.data(), [self, dismiss](QFuture<void> done) {
                try {
                    // Rethrows a failed apply. The handler then reports it and returns before
                    // `dismiss`, so the conflict stays in the list and can be tried again.
                    done.waitForFinished();
                } catch (...) {
                    AppSnackbar::show(
                        self, QString::fromStdString(describeException(unwrapFutureException(std::current_exception()))),
                        true);
                    return;
                }
                // The record is removed only after the remote version has been applied; in the
                // other order, a failed apply would lose the conflict. If the removal itself
                // fails, the remote version is already in place and the conflict is still listed.
                whenFinished(dismiss(), self.data(), [self](QFuture<void> dismissed) {
                    try {
                        dismissed.waitForFinished();
                    } catch (...) {
                        AppSnackbar::show(
                            self,
                            QString::fromStdString(describeException(unwrapFutureException(std::current_exception()))),
                            true);
                        return;
                    }
                    // Reached only when both steps have succeeded.
                    AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncConflictUseRemote());
                });
            });
            break;
        }
        // Keeping the local version just removes the conflict record; the entity itself is not
        // written here. The choice arrives as 2.
        default:
            dismiss();
        }
    });
}

}  // namespace qv
