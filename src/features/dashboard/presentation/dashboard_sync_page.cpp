/*
 * Lets a signed-in user upload the dashboard backup or restore it, settling conflicts one by one.
 * prepare() pulls from the cloud and asks the service for a preview; an upload without conflicts
 * goes straight on to applyUpload(), while other usable previews wait in a panel for
 * applyUpload(), applyRestore() or cancelPreview(). The handlers change the page's state and
 * schedule a rebuild, and build() turns that state into widgets. A raised previewGeneration_ makes
 * build() replace the panel. Each beginManualOperation() on the service needs its
 * endManualOperation(), even when the page has gone.
 */
#include "features/dashboard/presentation/dashboard_sync_page.h"

#include "core/async/flow.h"
#include "core/domain/dashboard_orientation.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_sync_service.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_backup.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_controller.h"
#include "l10n/generated/app_localizations.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace qv {
namespace {

constexpr int kSyncPageMaxWidth = 820;

// The text a failure shows in the status card. A refused state (a logic error, sync not set up) reads
// "Bad state: " and its message.
QString dashboardSyncFailureText(const AppLocalizations& l10n, std::exception_ptr error) {
    // Rethrows the error so that the catch clauses can sort it by type. They are tried from top to
    // bottom, so the two sync exceptions stand before the general ones. `error` must not be null,
    // which holds for the callers: they test it first or pass the exception being handled.
    try {
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const SyncStoppedException& e) {
        if (e.code() == "snapshot_required") return l10n.cloudSyncSnapshotRequiredMessage();
        return QString::fromStdString(e.message());
    } catch (const SyncNotConfiguredException& e) {
        return QStringLiteral("Bad state: ") + QString::fromStdString(e.message());
    } catch (const std::logic_error& e) {
        const QString text = QString::fromUtf8(e.what());
        // A message that already has the prefix keeps it once.
        return text.startsWith(QStringLiteral("Bad state: ")) ? text : QStringLiteral("Bad state: ") + text;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

// An operation of the page continues on the UI thread whether or not the page still exists, so that its
// writes finish after the page has closed.
Flow<> dashboardSyncFlow(QObject* page) {
    // Because the steps can outlive the page, they must fetch it through flow.owner() and test it
    // for null before touching it.
    return Flow<>(page, QCoreApplication::instance());
}

// A runtime_error rather than a logic_error, so dashboardSyncFailureText shows the words as they
// are, without the "Bad state: " prefix.
std::exception_ptr dashboardSyncCancelled(const char* what) {
    return std::make_exception_ptr(std::runtime_error(what));
}

// Turns a throw from `start` itself into a failed future. Without this, an exception raised before
// any future exists would leave the caller past beginManual() and skip the flow's end, so the page
// would stay busy and the service's manual operation open.
template <class T>
QFuture<T> dashboardSyncStart(const std::function<QFuture<T>()>& start) {
    try {
        return start();
    } catch (...) {
        return QtFuture::makeExceptionalFuture<T>(std::current_exception());
    }
}

QLabel* dashboardSyncText(const QString& text, const char* name, TextStyle style = TextStyle::bodyMedium) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Plain text keeps failure messages and tab captions from being read as markup when they
    // contain angle brackets.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style);
    return label;
}

QColor dashboardSyncTertiary(const ColorScheme& colors) {
    return colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
}

const char* dashboardSyncChoiceName(DashboardConflictChoice choice) {
    return choice == DashboardConflictChoice::remote ? "remote" : "local";
}

}  // namespace

// The tab's own caption for this orientation wins, unless it is missing or blank after trimming.
// The fixed names come next; an id that matches none of the tests gets the name of the third
// custom tab, so the result does not show a raw id.
QString dashboardTabLabel(const AppLocalizations& l10n, const DashboardWorkspace& workspace, const std::string& tabId,
                          DashboardOrientation orientation) {
    if (const DashboardTab* tab = workspace.findTab(tabId)) {
        const QString caption = QString::fromStdString(tab->meta(orientation).label).trimmed();
        if (!caption.isEmpty()) return caption;
    }
    if (tabId == kDashboardHomeTabId) return l10n.navDashboard();
    if (tabId == "custom1") return l10n.navCustom1();
    if (tabId == "custom2") return l10n.navCustom2();
    return l10n.navCustom3();
}

// Makes the widgets once, mostly without text; build() fills in texts, colours and visibility each
// time it runs. A label that build() looks up with findChild must keep its object name, because
// the result is used without a null test.
DashboardSyncPage::DashboardSyncPage(Go go, QWidget* parent) : ConsumerWidget(parent), go_(std::move(go)) {
    setObjectName("DashboardSyncPage");
    auto* column = new ScrollColumn(kSyncPageMaxWidth, spacing::xxl);
    column->setObjectName("dashboardSyncColumn");
    column->column()->setSpacing(spacing::lg);
    appPage_ = new AppPage(QString(), column, {}, nullptr, this);
    auto* root = bareColumn(this);
    root->addWidget(appPage_);

    buildStatusCard();
    progress_ = new QProgressBar;
    progress_->setObjectName("dashboardSyncProgress");
    // An equal minimum and maximum make Qt show a busy indicator instead of a percentage, as the
    // length of an operation is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->setVisible(false);
    // The holder stays in the column for good, so the panel inside can be deleted and made again
    // without setting the column's rows anew.
    previewHolder_ = new QWidget;
    previewHolder_->setObjectName("dashboardSyncPreviewHolder");
    previewColumn_ = bareColumn(previewHolder_);
    previewHolder_->setVisible(false);
    buildHelpCard();
    column->setRows({statusCard_, progress_, previewHolder_, helpCard_});
}

DashboardSyncPage::~DashboardSyncPage() = default;

// Both the row for signed-in users and the box for signed-out ones are made here; build() shows
// exactly one of them.
void DashboardSyncPage::buildStatusCard() {
    statusCard_ = new AppCard(QMargins(spacing::xl, spacing::lg, spacing::xl, spacing::xl));
    statusCard_->setObjectName("dashboardSyncStatusCard");
    auto* column = statusCard_->column();
    column->setSpacing(spacing::md);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(spacing::md);
    headingIcon_ = new IconLabel(QStringLiteral("cloud_sync"), 24);
    heading->addWidget(headingIcon_, 0, Qt::AlignVCenter);
    heading->addWidget(dashboardSyncText(QString(), "dashboardSyncSubtitle", TextStyle::titleMedium), 1);
    column->addLayout(heading);

    auto* status = new QHBoxLayout;
    status->setSpacing(spacing::md);
    statusIcon_ = new IconLabel(QStringLiteral("cloud_done"), 20);
    statusIcon_->setFixedWidth(24);
    status->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusText_ = dashboardSyncText(QString(), "dashboardSyncStatus");
    status->addWidget(statusText_, 1);
    column->addLayout(status);

    messageText_ = dashboardSyncText(QString(), "dashboardSyncMessage");
    messageText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(messageText_, TextColor::error);
    messageText_->setVisible(false);
    column->addWidget(messageText_);

    QPointer<DashboardSyncPage> self(this);
    signedInRow_ = new QWidget;
    signedInRow_->setObjectName("dashboardSyncActions");
    auto* buttons = new QHBoxLayout(signedInRow_);
    buttons->setContentsMargins(0, spacing::xs, 0, 0);
    buttons->setSpacing(spacing::sm);
    uploadButton_ = createButton(QString(), ButtonVariant::filled, QStringLiteral("cloud_upload"));
    uploadButton_->setObjectName("dashboardSyncUpload");
    restoreButton_ = createButton(QString(), ButtonVariant::outlined, QStringLiteral("cloud_download"));
    restoreButton_->setObjectName("dashboardSyncRestore");
    buttons->addWidget(uploadButton_);
    buttons->addWidget(restoreButton_);
    buttons->addStretch(1);
    connect(uploadButton_, &QPushButton::clicked, this, [self] {
        if (self) self->prepare(Action::upload);
    });
    connect(restoreButton_, &QPushButton::clicked, this, [self] {
        if (self) self->prepare(Action::restore);
    });
    column->addWidget(signedInRow_);

    signedOutBox_ = new QWidget;
    signedOutBox_->setObjectName("dashboardSyncSignedOut");
    auto* out = new QVBoxLayout(signedOutBox_);
    out->setContentsMargins(0, spacing::xs, 0, 0);
    out->setSpacing(spacing::md);
    QLabel* required = dashboardSyncText(QString(), "dashboardSyncSignInText");
    setTextColor(required, TextColor::onSurfaceVariant);
    out->addWidget(required);
    signInButton_ = createButton(QString(), ButtonVariant::filled, QStringLiteral("login"));
    signInButton_->setObjectName("dashboardSyncSignIn");
    out->addWidget(signInButton_, 0, Qt::AlignLeft);
    connect(signInButton_, &QPushButton::clicked, this, [self] {
        // With no navigation callback given, the button does nothing.
        if (self && self->go_) self->go_("/settings/sync");
    });
    column->addWidget(signedOutBox_);
}

void DashboardSyncPage::buildHelpCard() {
    helpCard_ = new AppCard(QMargins(spacing::xl, spacing::lg, spacing::xl, spacing::lg));
    helpCard_->setObjectName("dashboardSyncHelp");
    helpCard_->column()->setSpacing(spacing::xs);
    helpCard_->addWidget(dashboardSyncText(QString(), "dashboardSyncHelpTitle", TextStyle::titleSmall));
    QLabel* body = dashboardSyncText(QString(), "dashboardSyncHelpBody", TextStyle::bodyMedium);
    setTextColor(body, TextColor::onSurfaceVariant);
    helpCard_->addWidget(body);
}

// A provider that throws counts as signed out, so prepare() answers with the sign-in message
// instead of letting the exception out of a click handler.
bool DashboardSyncPage::signedInNow() {
    try {
        return read(sessionUserIdProvider).has_value();
    } catch (...) {
        return false;
    }
}

void DashboardSyncPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const Theme& theme = Theme::of(this);
    const ColorScheme& colors = theme.colors;
    appPage_->setTitle(l10n.dashboardBackupTitle());

    const DashboardWorkspaceState workspace = watch(dashboardWorkspaceProvider);
    const bool signedIn = watch(sessionUserIdProvider).has_value();
    const auto notice = watch(dashboardSyncNoticeProvider);
    const bool pending = watch(dashboardPendingBackupProvider);
    const bool conflictNotice = notice && notice->kind == DashboardSyncNoticeKind::conflict;

    // Status card.
    headingIcon_->setColor(colors.primary);
    statusCard_->findChild<QLabel*>("dashboardSyncSubtitle")->setText(l10n.dashboardBackupSubtitle());
    QColor statusColor;
    // The order is a priority: a conflict notice hides the pending state, since the conflict has
    // to be settled before the changes can go up. The kind is also stored as a property, which
    // does not vary with the language as the text does.
    if (conflictNotice) {
        statusIcon_->setLigature(QStringLiteral("sync_problem"));
        statusText_->setText(l10n.dashboardSyncConflictNotice());
        statusText_->setProperty("dashboardSyncStatusKind", "conflict");
        statusColor = colors.tertiary.isValid() ? colors.tertiaryText : colors.secondary;
        statusIcon_->setColor(dashboardSyncTertiary(colors));
    } else if (pending) {
        statusIcon_->setLigature(QStringLiteral("cloud_upload"));
        statusText_->setText(l10n.dashboardBackupPendingStatus());
        statusText_->setProperty("dashboardSyncStatusKind", "pending");
        statusColor = colors.primary;
        statusIcon_->setColor(colors.primary);
    } else {
        statusIcon_->setLigature(QStringLiteral("cloud_done"));
        statusText_->setText(l10n.dashboardBackupUpToDateStatus());
        statusText_->setProperty("dashboardSyncStatusKind", "upToDate");
        statusColor = colors.secondary;
        statusIcon_->setColor(colors.secondary);
    }
    statusText_->setStyleSheet(QStringLiteral("color: %1;").arg(statusColor.name()));
    messageText_->setText(message_.value_or(QString()));
    // message_ is an optional, so no message hides the label and leaves no empty line in the card.
    messageText_->setVisible(message_.has_value());

    // Disabling the focused button for an operation would drop the keyboard focus; it comes back after.
    if (busy_) {
        QWidget* focused = window()->focusWidget();
        // Just focus inside these two cards is taken, because their buttons are the ones an
        // operation disables. refocusPending_ records that focus was taken, so a target is still
        // looked for afterwards even if refocus_ no longer leads to a usable widget.
        if (focused && (statusCard_->isAncestorOf(focused) || previewHolder_->isAncestorOf(focused))) {
            refocus_ = focused;
            refocusPending_ = true;
            focused->clearFocus();  // else Qt hands it to the scroll area, which wears the ring meanwhile
        }
    }
    signedInRow_->setVisible(signedIn);
    signedOutBox_->setVisible(!signedIn);
    uploadButton_->setText(conflictNotice ? l10n.dashboardApplyAndUpload() : l10n.dashboardUploadAction());
    restoreButton_->setText(l10n.dashboardRestoreAction());
    // The disabled state is for the user; prepare() tests busy_ again itself.
    uploadButton_->setEnabled(!busy_);
    restoreButton_->setEnabled(!busy_);
    signedOutBox_->findChild<QLabel*>("dashboardSyncSignInText")->setText(l10n.dashboardSyncSignInRequired());
    signInButton_->setText(l10n.dashboardSyncGoToSignIn());

    progress_->setVisible(busy_);

    // Preview panel: made again only when another preview shows or the workspace changed (tab captions).
    const bool withPreview = preview_ && action_;
    bool previewRebuilt = false;
    if (!withPreview) {
        if (previewPanel_) {
            // The panel goes at once, so the two lists of pointers into it are emptied with it.
            // panelFirst_ is not reset here, which is why the focus code below also asks for
            // withPreview.
            delete previewPanel_;
            previewPanel_ = nullptr;
            panelActions_.clear();
            choiceControls_.clear();
        }
        // Marks no generation as shown, so the next preview gets a new panel.
        shownGeneration_ = -1;
        previewHolder_->setVisible(false);
    } else {
        // The encoded text serves as the comparison: any difference in it, such as a renamed tab,
        // makes the panel again so that the row titles follow.
        const std::string encoded = workspace.workspace.encode();
        if (shownGeneration_ != previewGeneration_ || encoded != shownWorkspace_) {
            rebuildPreviewPanel(workspace.workspace);
            previewRebuilt = true;
            shownGeneration_ = previewGeneration_;
            shownWorkspace_ = encoded;
        }
        // Needed after a rebuild, since new chips start unchecked, and harmless otherwise.
        showChoices();
        for (QPushButton* b : panelActions_) b->setEnabled(!busy_);
        previewHolder_->setVisible(true);
    }

    if (!busy_ && refocusPending_) {
        // Back where it was; to the new preview's first control; or, the panel gone, to the upload button.
        QWidget* target = refocus_;
        refocus_ = nullptr;
        refocusPending_ = false;
        // A panel made in this pass takes the focus even if the old widget is usable, so a
        // finished prepare() leads the user to the first choice. Otherwise the old widget gets it
        // back when it is still visible and enabled. isVisibleTo() asks about visibility relative
        // to the page, so the test also works while the page itself is hidden.
        if (panelFirst_ && withPreview && previewRebuilt)
            target = panelFirst_.data();
        else if (!target || !target->isVisibleTo(this) || !target->isEnabled())
            target = panelFirst_ && withPreview ? panelFirst_.data() : (signedIn ? uploadButton_ : signInButton_);
        target->setFocus(Qt::OtherFocusReason);
    }

    // Help card on the low surface.
    helpCard_->setStyleSheet(QStringLiteral("#dashboardSyncHelp { background-color: %1; }")
                                 .arg(lerpColor(theme.background, colors.surfaceContainerHighest, 0.45).name()));
    helpCard_->findChild<QLabel*>("dashboardSyncHelpTitle")->setText(l10n.dashboardSyncHelpTitle());
    helpCard_->findChild<QLabel*>("dashboardSyncHelpBody")->setText(l10n.dashboardSyncHelpBody());
}

// Expects preview_ and action_ to be set, as build() makes sure before the call. It creates the
// rows and buttons but neither checks the chips nor applies busy_; build() does both right after.
// `shown` is the current local workspace and only supplies the tab names.
void DashboardSyncPage::rebuildPreviewPanel(const DashboardWorkspace& shown) {
    // Focus inside the old panel moves to the status card's first button rather than being lost.
    const bool hadFocus = previewPanel_ && previewPanel_->isAncestorOf(window()->focusWidget());
    delete previewPanel_;
    // These lists point at children of the panel just deleted and must be empty before the new
    // controls are added.
    panelActions_.clear();
    choiceControls_.clear();

    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& colors = Theme::of(this).colors;
    const DashboardSyncPreview& preview = *preview_;
    const bool conflicts = preview.hasConflicts();
    QPointer<DashboardSyncPage> self(this);

    auto* card = new AppCard(QMargins(spacing::xl, spacing::lg, spacing::xl, spacing::xl));
    card->setObjectName("dashboardSyncPreview");
    card->column()->setSpacing(spacing::md);
    previewPanel_ = card;

    auto* heading = new QHBoxLayout;
    heading->setSpacing(spacing::md);
    auto* icon = new IconLabel(conflicts ? QStringLiteral("sync_problem") : QStringLiteral("check_circle"), 24);
    icon->setColor(conflicts ? dashboardSyncTertiary(colors) : colors.primary);
    heading->addWidget(icon, 0, Qt::AlignVCenter);
    heading->addWidget(dashboardSyncText(conflicts ? l10n.dashboardSyncConflictTitle() : l10n.dashboardSyncNoConflict(),
                                         "dashboardSyncPreviewTitle", TextStyle::titleMedium),
                       1);
    card->column()->addLayout(heading);

    if (conflicts) {
        QLabel* explain = dashboardSyncText(l10n.dashboardSyncConflictMessage(), "dashboardSyncConflictMessage");
        setTextColor(explain, TextColor::onSurfaceVariant);
        card->addWidget(explain);
        auto* all = new QHBoxLayout;
        all->setSpacing(spacing::sm);
        QPushButton* keepAll = createButton(l10n.dashboardKeepAllLocal(), ButtonVariant::text);
        keepAll->setObjectName("dashboardSyncKeepAllLocal");
        QPushButton* cloudAll = createButton(l10n.dashboardUseAllCloud(), ButtonVariant::text);
        cloudAll->setObjectName("dashboardSyncUseAllCloud");
        connect(keepAll, &QPushButton::clicked, this, [self] {
            if (self) self->chooseAll(DashboardConflictChoice::local);
        });
        connect(cloudAll, &QPushButton::clicked, this, [self] {
            if (self) self->chooseAll(DashboardConflictChoice::remote);
        });
        all->addWidget(keepAll);
        all->addWidget(cloudAll);
        all->addStretch(1);
        card->column()->addLayout(all);

        for (const DashboardConflict& conflict : preview.plan->conflicts()) {
            // Two yes-or-no questions are drawn from the unit: portraitMeta answers yes to both,
            // portrait only to the first, landscapeMeta only to the second, and anything else
            // reads as the landscape layout.
            const bool portrait =
                conflict.unit == DashboardMergeUnit::portraitMeta || conflict.unit == DashboardMergeUnit::portrait;
            const bool meta = conflict.unit == DashboardMergeUnit::portraitMeta ||
                              conflict.unit == DashboardMergeUnit::landscapeMeta;
            const DashboardOrientation orientation =
                portrait ? DashboardOrientation::portrait : DashboardOrientation::landscape;
            auto* row = new QFrame;
            row->setObjectName("dashboardSyncConflictRow");
            row->setProperty("conflictKey", QString::fromStdString(conflict.key()));
            row->setStyleSheet(QStringLiteral("#dashboardSyncConflictRow { border: 1px solid %1; border-radius: 12px; }")
                                   .arg(colors.outlineVariant.name()));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
            h->setSpacing(spacing::md);
            // The title joins the tab, the orientation and the part in conflict, because one tab
            // can appear in several rows that differ only in the last two.
            const QString title = dashboardTabLabel(l10n, shown, conflict.tabId, orientation) + QStringLiteral(" · ") +
                                  (portrait ? l10n.dashboardOrientationPortrait() : l10n.dashboardOrientationLandscape()) +
                                  QStringLiteral(" · ") +
                                  (meta ? l10n.dashboardConflictTabMeta() : l10n.dashboardConflictTabLayout());
            QLabel* rowTitle = dashboardSyncText(title, "dashboardSyncConflictTitle", TextStyle::titleSmall);
            rowTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
            h->addWidget(rowTitle, 1);
            // The group makes the two chips exclude each other within this row only; as a child of
            // the row it goes when the row does.
            auto* group = new QButtonGroup(row);
            group->setExclusive(true);
            auto* local = new Chip(l10n.dashboardKeepLocal());
            local->setObjectName("dashboardSyncKeepLocal");
            local->setIconLigature(QStringLiteral("computer"));
            auto* remote = new Chip(l10n.dashboardUseCloud());
            remote->setObjectName("dashboardSyncUseCloud");
            remote->setIconLigature(QStringLiteral("cloud"));
            for (Chip* c : {local, remote}) {
                c->setCheckable(true);
                group->addButton(c);
                h->addWidget(c, 0, Qt::AlignVCenter);
            }
            // The handlers keep their own copy of the key, because `conflict` refers into the plan
            // of a preview that can be replaced while the page lives.
            const std::string key = conflict.key();
            connect(local, &QAbstractButton::clicked, this, [self, key] {
                if (self) self->choose(key, DashboardConflictChoice::local);
            });
            connect(remote, &QAbstractButton::clicked, this, [self, key] {
                if (self) self->choose(key, DashboardConflictChoice::remote);
            });
            // The local chip comes first and the cloud chip second; showChoices() and panelFirst_
            // rely on that order.
            choiceControls_.push_back({key, {local, remote}});
            card->addWidget(row);
        }
    }

    if (action_ == Action::restore) {
        QLabel* hint = dashboardSyncText(l10n.dashboardRestoreHint(), "dashboardSyncRestoreHint");
        setTextColor(hint, TextColor::onSurfaceVariant);
        card->addWidget(hint);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, spacing::xs, 0, 0);
    buttons->setSpacing(spacing::sm);
    QPushButton* first = nullptr;
    // prepare() sends an upload without conflicts on directly, so an upload that it leaves waiting
    // in this panel has rows to choose from. A restore waits here with or without conflicts and
    // offers merging or overwriting.
    if (action_ == Action::upload) {
        QPushButton* upload =
            createButton(conflicts ? l10n.dashboardApplyAndUpload() : l10n.dashboardUploadAction(), ButtonVariant::filled,
                         QStringLiteral("cloud_upload"));
        upload->setObjectName("dashboardSyncApplyUpload");
        connect(upload, &QPushButton::clicked, this, [self] {
            if (self && self->preview_) self->applyUpload(self->preview_);
        });
        buttons->addWidget(upload);
        // build() disables the buttons in panelActions_ during an operation. Cancel is not added
        // to the list and stays enabled.
        panelActions_.push_back(upload);
        first = upload;
    } else {
        QPushButton* merge = createButton(l10n.dashboardMergeToLocal(), ButtonVariant::filled);
        merge->setObjectName("dashboardSyncMerge");
        QPushButton* overwrite = createButton(l10n.dashboardOverwriteLocal(), ButtonVariant::outlined);
        overwrite->setObjectName("dashboardSyncOverwrite");
        connect(merge, &QPushButton::clicked, this, [self] {
            if (self) self->applyRestore(false);
        });
        connect(overwrite, &QPushButton::clicked, this, [self] {
            if (self) self->applyRestore(true);
        });
        buttons->addWidget(merge);
        buttons->addWidget(overwrite);
        panelActions_.push_back(merge);
        panelActions_.push_back(overwrite);
        first = merge;
    }
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text);
    cancel->setObjectName("dashboardSyncCancel");
    connect(cancel, &QPushButton::clicked, this, [self] {
        if (self) self->cancelPreview();
    });
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    card->column()->addLayout(buttons);
    previewColumn_->addWidget(card);
    // The first chip when there are conflicts, otherwise the main button: this is where build()
    // puts the focus after a new preview.
    panelFirst_ = choiceControls_.empty() ? static_cast<QWidget*>(first) : choiceControls_.front().second.first;
    // When the old panel held the focus, for example because a tab was renamed while it was open,
    // the focus goes on to the new panel's main button.
    if (hadFocus && first) first->setFocus(Qt::OtherFocusReason);
}

// Copies choices_ into the chips and into each row's "choice" property. A conflict without an
// entry counts as local. setChecked() does not emit clicked(), so this does not call choose()
// again.
void DashboardSyncPage::showChoices() {
    for (const auto& [key, buttons] : choiceControls_) {
        const auto it = choices_.find(key);
        const bool remote = it != choices_.end() && it->second == DashboardConflictChoice::remote;
        // In an exclusive group Qt ignores unchecking the checked button. Going from local to
        // cloud, this call changes nothing and the next one checks the cloud chip, which unchecks
        // the local one; going back, this call does both.
        buttons.first->setChecked(!remote);
        buttons.second->setChecked(remote);
        buttons.first->parentWidget()->setProperty("choice", dashboardSyncChoiceName(remote ? DashboardConflictChoice::remote
                                                                                          : DashboardConflictChoice::local));
    }
}

// The chips are updated at once instead of waiting for the rebuild. previewGeneration_ stays as it
// is, so the panel is kept and the clicked chip does not lose the focus.
void DashboardSyncPage::choose(const std::string& key, DashboardConflictChoice choice) {
    Choices next = choices_;
    next[key] = choice;
    choices_ = std::move(next);
    showChoices();
    scheduleRebuild();
}

// Builds a whole new map from the plan, so keys that are not among its conflicts do not survive.
// Without a preview or a plan there is nothing to choose and the old map stays.
void DashboardSyncPage::chooseAll(DashboardConflictChoice choice) {
    if (!preview_ || !preview_->plan) return;
    Choices next;
    for (const DashboardConflict& conflict : preview_->plan->conflicts()) next[conflict.key()] = choice;
    choices_ = std::move(next);
    showChoices();
    scheduleRebuild();
}

void DashboardSyncPage::cancelPreview() {
    preview_.reset();
    action_.reset();
    choices_ = {};
    ++previewGeneration_;
    // Moves the focus before the rebuild deletes the panel, which contains the Cancel button just
    // used. The upload button is hidden for a signed-out user and is then left alone.
    if (uploadButton_->isVisible()) uploadButton_->setFocus(Qt::OtherFocusReason);
    scheduleRebuild();
}

// Starts an upload or a restore: check, pull, preview, then branch. The checks come before
// beginManual(), so an early return has no operation to end and leaves a preview that is already
// open untouched.
void DashboardSyncPage::prepare(Action action) {
    if (busy_) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (!signedInNow()) {
        message_ = l10n.dashboardSyncSignInRequired();
        scheduleRebuild();
        return;
    }
    std::shared_ptr<DashboardSyncService> service;
    std::shared_ptr<SyncController> sync;
    try {
        service = read(dashboardSyncServiceProvider);
        if (action == Action::upload) {
            const auto notice = read(dashboardSyncNoticeProvider);
            const bool conflictNotice = notice && notice->kind == DashboardSyncNoticeKind::conflict;
            // A conflict notice skips this test, because the conflict needs settling even when the
            // service finds no pending change to upload.
            if (!conflictNotice && !service->hasPendingBackupChanges(read(dashboardWorkspaceProvider).workspace)) {
                AppSnackbar::show(this, l10n.dashboardBackupNothingToUpload());
                return;
            }
        }
    } catch (...) {
        // Has to be called inside the catch block, where the exception is still the current one.
        showCurrentFailure(l10n);
        return;
    }

    beginManual(*service);
    // Drops the old preview first, so its panel closes while the new one is fetched. action_ is
    // already set here, but build() shows no panel until preview_ is filled as well.
    preview_.reset();
    action_ = action;
    choices_ = {};
    ++previewGeneration_;
    scheduleRebuild();

    // Step 10 of every path: the count goes down whether or not the page is still there.
    const Flow<> flow = dashboardSyncFlow(this);
    // The handler holds the service itself, so the operation is ended there even if the page was
    // destroyed; only what follows needs the page. The message is stored before the rebuild is
    // scheduled, so one rebuild shows both the failure and the enabled buttons.
    flow.onEnd([self = QPointer<DashboardSyncPage>(this), service](std::exception_ptr error) {
        if (error && self) self->message_ = dashboardSyncFailureText(l10nOrEnglish(self), error);
        service->endManualOperation();
        if (!self) return;
        self->busy_ = false;
        self->scheduleRebuild();
    });

    const auto pulled = dashboardSyncStart<SyncRunSummary>([this] { return read(syncControllerProvider)->pullOnly(); });
    flow.step(
        pulled,
        [flow, service, action](const SyncRunSummary&) {
            // Asked for only after the pull has succeeded, so that the preview works on what the
            // pull brought in. A failed pull does not get this far.
            const auto previewing = dashboardSyncStart<DashboardSyncPreview>([service] { return service->preview(); });
            flow.step(
                previewing,
                [flow, action](const DashboardSyncPreview& ready) {
                    // `ready` is just a reference passed to this step. The shared constant copy
                    // can be kept by the page and by a running upload at the same time, whichever
                    // lets go first.
                    const Preview preview = std::make_shared<const DashboardSyncPreview>(ready);
                    auto* self = flow.owner<DashboardSyncPage>();
                    if (!self) return flow.finish();
                    const AppLocalizations& l = l10nOrEnglish(self);
                    // The first three cases set a message and leave preview_ empty, so the flow
                    // ends with no panel. A missing backup stops a restore only; an upload can go
                    // ahead and create one.
                    if (preview->isNewerVersion) {
                        self->message_ = l.dashboardSyncNewerBackup();
                    } else if (preview->status == DashboardBackupStatus::invalid) {
                        self->message_ = l.dashboardSyncInvalidBackup();
                    } else if (action == Action::restore && !preview->backup) {
                        self->message_ = l.dashboardNoCloudBackup();
                    } else if (action == Action::upload && !preview->hasConflicts()) {
                        // Without conflicts (or without a backup) the upload goes ahead at once.
                        self->busy_ = false;
                        // applyUpload() returns at once while busy_ is set, hence the reset just
                        // before. It begins an operation of its own, so the service's count goes
                        // 1, 2, then 1 when the upload ends, and 0 when the callback finishes this
                        // flow. The flow must therefore not be finished here as well.
                        self->applyUpload(preview, [flow] { flow.finish(); });
                        return;
                    } else {
                        Choices local;
                        if (preview->plan)
                            for (const DashboardConflict& conflict : preview->plan->conflicts())
                                local[conflict.key()] = DashboardConflictChoice::local;
                        // Each conflict starts as local, so nothing is taken from the cloud unless
                        // the user picks it. Preview, choices and generation change together,
                        // which keeps the rows and the map in step.
                        self->preview_ = preview;
                        self->choices_ = std::move(local);
                        ++self->previewGeneration_;
                    }
                    flow.finish();
                },
                dashboardSyncCancelled("The dashboard preview was cancelled."));
        },
        dashboardSyncCancelled("The cloud pull was cancelled."));
}

// Runs `after` exactly once on each path: on the early returns and at the end of the flow. When
// prepare() calls this, its own flow waits for that callback; a new return that forgot it would
// leave the page's outer operation open. An empty `after` is allowed and is what the panel's
// button passes.
void DashboardSyncPage::applyUpload(const Preview& preview, std::function<void()> after) {
    if (busy_ || !preview) {
        if (after) after();
        return;
    }
    const AppLocalizations& l10n = l10nOrEnglish(this);
    std::shared_ptr<DashboardSyncService> service;
    std::shared_ptr<DashboardWorkspaceController> workspaces;
    std::shared_ptr<DashboardSyncNoticeController> notices;
    DashboardWorkspace local;
    try {
        // All that the steps need is read now, while the page surely exists; they keep the
        // controllers through shared pointers and can finish after it has closed.
        service = read(dashboardSyncServiceProvider);
        workspaces = read(dashboardWorkspaceProvider.notifier());
        notices = read(dashboardSyncNoticeProvider.notifier());
        local = read(dashboardWorkspaceProvider).workspace;
    } catch (...) {
        showCurrentFailure(l10n);
        if (after) after();
        return;
    }
    // The run after the upload only pushes the backup's change; not reaching the controller is no failure.
    std::shared_ptr<SyncController> sync;
    // Kept apart from the reads above so that a failure here leaves `sync` null, and the upload
    // then skips the run.
    try {
        sync = read(syncControllerProvider);
    } catch (...) {
    }

    beginManual(*service);
    scheduleRebuild();

    const Flow<> flow = dashboardSyncFlow(this);
    // `after` comes last, when this upload has ended its operation and the page is no longer busy,
    // so the outer flow of prepare() closes after the inner one.
    flow.onEnd([self = QPointer<DashboardSyncPage>(this), service, after](std::exception_ptr error) {
        if (error && self) self->message_ = dashboardSyncFailureText(l10nOrEnglish(self), error);
        service->endManualOperation();
        if (self) {
            self->busy_ = false;
            self->scheduleRebuild();
        }
        if (after) after();
    });

    // The choices are copied, and the preview is captured by value below, because `preview` may
    // refer to preview_ itself. Clicking a chip or Cancel during the upload thus does not change
    // what was started.
    const Choices choices = choices_;
    const auto uploaded = dashboardSyncStart<DashboardSyncResult>(
        [service, choices, local, preview] { return service->upload(choices, local, *preview); });
    flow.step(
        uploaded,
        [flow, workspaces, notices, sync](const DashboardSyncResult& result) {
            // The workspace and the notice are updated before the sync run, so they hold even if
            // the run fails or the page closes meanwhile.
            workspaces->replaceFromSync(result.workspace);
            notices->clear();
            const auto ran = sync ? dashboardSyncStart<SyncRunSummary>([sync] { return sync->run(); })
                                  : QtFuture::makeReadyFuture(SyncRunSummary{});
            // A failed run leaves the change for the next sync.
            flow.await(ran, [flow](const QFuture<SyncRunSummary>&) {
                // Without a page there is no preview to close and no place for the snackbar, but
                // the flow still has to finish so that the operation is ended.
                if (auto* self = flow.owner<DashboardSyncPage>()) {
                    self->preview_.reset();
                    self->action_.reset();
                    self->choices_ = {};
                    ++self->previewGeneration_;
                    AppSnackbar::show(self, l10nOrEnglish(self).dashboardUploadSuccess());
                }
                flow.finish();
            });
        },
        dashboardSyncCancelled("The dashboard upload was cancelled."));
}

// Relies on std::current_exception(), which is null outside a catch block, and a null error must
// not reach dashboardSyncFailureText.
void DashboardSyncPage::showCurrentFailure(const AppLocalizations& l10n) {
    message_ = dashboardSyncFailureText(l10n, std::current_exception());
    scheduleRebuild();
}

// Opens the operation on the service and marks the page busy; the caller must undo both. It also
// clears the last message, so an old failure does not stay beside the progress bar. Callers
// schedule the rebuild themselves.
void DashboardSyncPage::beginManual(DashboardSyncService& service) {
    service.beginManualOperation();
    busy_ = true;
    message_.reset();
}

// Runs from start to end within the click, with no flow: the restore works on the preview already
// fetched. `overwrite` is handed to the service together with the choices and decides between the
// two buttons of the panel.
void DashboardSyncPage::applyRestore(bool overwrite) {
    if (busy_ || !preview_) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    std::shared_ptr<DashboardSyncService> service;
    try {
        service = read(dashboardSyncServiceProvider);
    } catch (...) {
        showCurrentFailure(l10n);
        return;
    }
    beginManual(*service);
    try {
        const DashboardWorkspace restored = service->restore(choices_, overwrite, *preview_);
        read(dashboardWorkspaceProvider.notifier())->replaceFromSync(restored);
        read(dashboardSyncNoticeProvider.notifier())->set(DashboardSyncNotice{DashboardSyncNoticeKind::restored, std::nullopt});
        // Reached only when the restore and both updates went through. A throw before this point
        // keeps the preview and the choices, so the panel stays open with the message and the user
        // can try again.
        preview_.reset();
        action_.reset();
        choices_ = {};
        ++previewGeneration_;
        AppSnackbar::show(this, l10n.dashboardRestoreSuccess());
    } catch (...) {
        message_ = dashboardSyncFailureText(l10n, std::current_exception());
    }
    // Placed after the try block so that success and failure both pass here; a return added inside
    // the block would leave the operation open and the page busy.
    service->endManualOperation();
    busy_ = false;
    scheduleRebuild();
}

}  // namespace qv
