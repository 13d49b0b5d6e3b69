/*
 * Draws the recovery code page and moves it between three states: not loaded, shown in clear and
 * masked. Whether `phrase_` holds a value, together with `visible_` and `loading_`, decides what
 * `rebuild` draws; the handlers that change these fields then ask for a rebuild instead of editing
 * the widgets. The code is fetched off the UI thread and comes back to the page through
 * `whenFinished`. Copying goes through the shared sensitive clipboard, which does the timed
 * clearing.
 */
#include "features/sync/presentation/recovery_code_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/presentation/sensitive_clipboard.h"
#include "features/sync/presentation/sync_page_messages.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/toolkit_localizations.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {

// The label has no parent until the caller puts it in a layout. The plain-text format keeps Qt
// from reading any part of the text as markup.
QLabel* recoveryText(const QString& text, TextStyle style, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style);
    return label;
}

namespace {

void wipeText(QString& text) {
    text.fill(QChar(u' '));
    text.clear();
}

}  // namespace

RecoveryCodePage::RecoveryCodePage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("RecoveryCodePage");
    auto* column = new ScrollColumn(720);
    column->setObjectName("recoveryCodeColumn");
    column->setFocusPolicy(Qt::NoFocus);
    page_ = new AppPage(QString(), column);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
}

RecoveryCodePage::~RecoveryCodePage() {
    forget();
}

// The mask is made without looking at the code, so word lengths do not show through. It is 24 × 4
// bullets joined by 23 spaces, 119 characters in all.
QString RecoveryCodePage::mask() {
    QStringList groups;
    for (int i = 0; i < 24; ++i) groups << QStringLiteral("••••");
    return groups.join(u' ');
}

void RecoveryCodePage::forget() {
    if (phrase_) wipeText(*phrase_);
    phrase_.reset();
    visible_ = false;
}

void RecoveryCodePage::build() {
    rebuild();
}

// Builds a new card from the current fields each time and gives it to the column in place of the
// old one. No pointer to a control in the card is kept between rebuilds; look them up by object
// name.
void RecoveryCodePage::rebuild() {
    const AppLocalizations& l = l10nOrEnglish(this);
    page_->setTitle(l.cloudSyncRecoveryCode());
    auto* card = new AppCard(QMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl));
    card->setObjectName("recoveryCodeCard");
    card->column()->setSpacing(spacing::md);
    card->addWidget(recoveryText(l.cloudSyncRecoveryShow(), TextStyle::titleMedium, "recoveryCodeHeading"));
    auto* warning = recoveryText(l.cloudSyncRecoveryWarning(), TextStyle::bodyMedium, "recoveryCodeWarning");
    setTextColor(warning, TextColor::onSurfaceVariant);
    card->addWidget(warning);
    if (!phrase_) {
        auto* show = new BusyButton(l.cloudSyncRecoveryShow(), ButtonVariant::filled);
        show->setObjectName("recoveryCodeShow");
        // A rebuild during the load creates this button anew, so the busy state has to be taken
        // from `loading_` again.
        show->setBusy(loading_);
        connect(show, &QPushButton::clicked, this, &RecoveryCodePage::loadPhrase);
        card->column()->addWidget(show, 0, Qt::AlignLeft);
    } else {
        auto* box = new QFrame;
        box->setObjectName("recoveryCodeBox");
        const auto& c = Theme::of(this).colors;
        box->setStyleSheet(QStringLiteral("QFrame#recoveryCodeBox { background: %1; border-radius: 12px; }")
                               .arg(cssColor(c.surfaceContainerHighest)));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        auto* text = recoveryText(visible_ ? *phrase_ : mask(), TextStyle::bodyLarge, "recoveryCodeText");
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(text);
        card->addWidget(box);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        QPushButton* toggle = createButton(visible_ ? l.commonHide() : l.cloudSyncRecoveryShow(), ButtonVariant::text,
                                           visible_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility"));
        toggle->setObjectName("recoveryCodeToggle");
        connect(toggle, &QPushButton::clicked, this, &RecoveryCodePage::toggleVisible);
        QPushButton* copyButton =
            createButton(l.cloudSyncRecoveryCopy(), ButtonVariant::text, QStringLiteral("content_copy"));
        copyButton->setObjectName("recoveryCodeCopy");
        connect(copyButton, &QPushButton::clicked, this, &RecoveryCodePage::copy);
        actions->addWidget(toggle);
        actions->addWidget(copyButton);
        actions->addStretch(1);
        card->column()->addLayout(actions);
    }
    auto* column = static_cast<ScrollColumn*>(page_->body());
    // Asked before `setRows`, because that call takes away the old card and the focused button
    // with it.
    const bool hadFocus = column->isAncestorOf(QApplication::focusWidget());
    column->setRows({card});
    // The focus was on a control of the old card: it stays on the same action.
    if (hadFocus)
        if (auto* next = card->findChild<QPushButton*>(phrase_ ? "recoveryCodeToggle" : "recoveryCodeShow"))
            next->setFocus(Qt::OtherFocusReason);
}

// One load runs at a time: `loading_` makes a second call return at once until the callback below
// has reset it.
void RecoveryCodePage::loadPhrase() {
    if (loading_) return;
    loading_ = true;
    scheduleRebuild();
    // Read here on the UI thread and captured by value, so the worker holds its own reference to
    // the service and does not touch the page.
    auto service = read(syncPairingServiceProvider);
    QPointer<RecoveryCodePage> self(this);
    whenFinished(QtConcurrent::run([service] { return QString::fromStdString(service->recoveryPhrase()); }), this,
                 [self](const QFuture<QString>& done) {
                     if (!self) return;
                     // `result()` rethrows what the worker threw. `phrase_` is then left as it
                     // was, so after a failed first load the page offers the Show button again.
                     try {
                         self->phrase_ = done.result();
                         self->visible_ = true;
                     } catch (...) {
                         AppSnackbar::show(self,
                                           l10nOrEnglish(self).cloudSyncPairingFailed(
                                               syncPageErrorMessage(std::current_exception())),
                                           true);
                     }
                     // Reached after success and failure alike; if it were skipped, the button
                     // would stay busy and later loads would be refused.
                     self->loading_ = false;
                     self->scheduleRebuild();
                 });
}

void RecoveryCodePage::toggleVisible() {
    if (!phrase_) return;
    visible_ = !visible_;
    scheduleRebuild();
}

// Copies `phrase_` and not the label's text, so a masked page still gives the real code. Before a
// load there is nothing to copy and the call does nothing.
void RecoveryCodePage::copy() {
    if (!phrase_) return;
    read(sensitiveClipboardProvider)->copy(*phrase_);
    AppSnackbar::show(this, l10nOrEnglish(this).cloudSyncRecoveryCopy());
}

}  // namespace qv
