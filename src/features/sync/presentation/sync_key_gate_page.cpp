/*
 * Builds two full-window pages that end in the same pair of actions, evaluating the key gate again
 * or signing out, reached through syncKeyGateActionsProvider. Constructors create the widgets with
 * empty texts and object names, and build() then finds them by name and fills in the localized
 * texts. The gate page keeps a stack with its own view at the bottom and at most one pairing or
 * recovery page above it. That page reports back through a callback to closeOpenPage, which asks
 * for a new evaluation only on success.
 */
#include "features/sync/presentation/sync_key_gate_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/sync/presentation/pairing_page.h"
#include "features/sync/presentation/recovery_code_import_page.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_key_gate.h"
#include "l10n/generated/app_localizations.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

const Provider<std::shared_ptr<SyncKeyGateActions>> syncKeyGateActionsProvider{
    "syncKeyGateActionsProvider", [](Ref& ref) {
        // The actions are shared and may be held longer than the container, so they keep only a
        // weak pointer to it. Once the container is gone, reevaluate does nothing and signOut
        // returns a future that is already finished.
        QPointer<ProviderContainer> container(&ref.container());
        auto actions = std::make_shared<SyncKeyGateActions>();
        actions->reevaluate = [container] {
            if (container) container->invalidate(syncKeyGateProvider);
        };
        actions->signOut = [container]() -> QFuture<void> {
            if (!container) return QtFuture::makeReadyFuture();
            auto session = container->read(sessionControllerProvider.notifier());
            if (!session) return QtFuture::makeReadyFuture();
            return session->logout();
        };
        return actions;
    }};

namespace {

// The app bar's leading back arrow.
QToolButton* gateBackButton(AppPage* page, const QString& tooltip) {
    auto* back = createIconButton(QStringLiteral("arrow_back"), tooltip);
    back->setObjectName("syncKeyGateBack");
    if (auto* bar = qobject_cast<QHBoxLayout*>(page->appBar()->layout())) bar->insertWidget(0, back);
    return back;
}

// A centred column at most 420 wide that scrolls when the window is short.
QScrollArea* gateColumn(QVBoxLayout*& column) {
    // Returns the scroll area for the page and hands the inner column back through the reference,
    // so the caller adds its own widgets. The scroll area takes no focus, which leaves the
    // keyboard to the page and its buttons.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto* inner = new QWidget;
    inner->setMaximumWidth(420);
    column = new QVBoxLayout(inner);
    // Room for the focus ring around the last button.
    column->setContentsMargins(spacing::xs, spacing::xs, spacing::xs, spacing::xs);
    column->setSpacing(spacing::lg);
    centre->addStretch(1);
    // The weights 1:100:1 give the column nearly all the width until it reaches its maximum, and
    // the side stretches share the rest. With 1020 available, the column gets 420 and each side
    // 300; with 306 it gets about 300 and each side about 3.
    centre->addWidget(inner, 100, Qt::AlignVCenter);
    centre->addStretch(1);
    scroll->setWidget(outer);
    return scroll;
}

QLabel* gateText(const QString& text, TextStyle style, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Plain text keeps characters such as < and & as they are; the error page passes in a message
    // it did not write.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    setTextStyle(label, style);
    return label;
}

}  // namespace

SyncKeyGatePage::SyncKeyGatePage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("SyncKeyGatePage");
    // Lets the page itself hold the focus, so that keyPressEvent sees the keys even when no button
    // is focused.
    setFocusPolicy(Qt::StrongFocus);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    QVBoxLayout* column = nullptr;
    QScrollArea* body = gateColumn(column);
    auto* icon = new IconLabel(QStringLiteral("vpn_key"), 72);
    icon->setObjectName("syncKeyGateIcon");
    column->addWidget(icon, 0, Qt::AlignHCenter);
    // The object names set here are what build() looks up, and it uses the results without a null
    // check, so a name has to change in both places.
    column->addWidget(gateText(QString(), TextStyle::headlineSmall, "syncKeyGateHeadline"));
    auto* explanation = gateText(QString(), TextStyle::bodyMedium, "syncKeyGateBody");
    setTextColor(explanation, TextColor::onSurfaceVariant);
    column->addWidget(explanation);
    column->addSpacing(spacing::sm);
    QPushButton* pairButton = createButton(QString(), ButtonVariant::filled, QStringLiteral("qr_code"));
    pairButton->setObjectName("syncKeyGatePair");
    connect(pairButton, &QPushButton::clicked, this, &SyncKeyGatePage::pair);
    column->addWidget(pairButton);
    QPushButton* recoverButton = createButton(QString(), ButtonVariant::outlined, QStringLiteral("key"));
    recoverButton->setObjectName("syncKeyGateRecovery");
    connect(recoverButton, &QPushButton::clicked, this, &SyncKeyGatePage::recover);
    column->addWidget(recoverButton);

    page_ = new AppPage(QString(), body);
    QToolButton* back = gateBackButton(page_, QString());
    connect(back, &QToolButton::clicked, this, &SyncKeyGatePage::signOut);
    // The first widget added to an empty QStackedLayout becomes the current one, so the gate shows
    // without a further call.
    stack_->addWidget(page_);
}

// Only texts change here and no widget is replaced, so a repeated build leaves an open pairing or
// recovery page as it is.
void SyncKeyGatePage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    page_->setTitle(l.cloudSyncKeyGateTitle());
    findChild<QLabel*>("syncKeyGateHeadline")->setText(l.cloudSyncKeyGateTitle());
    findChild<QLabel*>("syncKeyGateBody")->setText(l.cloudSyncKeyGateBody());
    findChild<QPushButton*>("syncKeyGatePair")->setText(l.cloudSyncKeyGatePair());
    findChild<QPushButton*>("syncKeyGateRecovery")->setText(l.cloudSyncKeyGateRecovery());
    page_->findChild<QToolButton*>("syncKeyGateBack")->setToolTip(l.commonClose());
}

void SyncKeyGatePage::keyPressEvent(QKeyEvent* event) {
    // The page cannot be left by going back; only its back arrow (signing out) leaves it.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Accepting the event keeps Qt from passing the key on to the parent widget, which might
        // act on it.
        event->accept();
        return;
    }
    ConsumerWidget::keyPressEvent(event);
}

void SyncKeyGatePage::push(QWidget* page) {
    if (open_) return;
    open_ = page;
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
}

// Clearing open_ first makes a second report from the same page return at once. The gate is made
// current before the other page leaves the stack, and deletion is deferred because the call can
// come from that page's own code. The new evaluation comes last, since it may lead to this page
// being replaced.
void SyncKeyGatePage::closeOpenPage(bool success) {
    if (!open_) return;
    QWidget* page = open_;
    open_ = nullptr;
    stack_->setCurrentWidget(page_);
    stack_->removeWidget(page);
    page->deleteLater();
    if (success) read(syncKeyGateActionsProvider)->reevaluate();
}

void SyncKeyGatePage::pair() {
    // The callback is stored in the opened page, so it checks through a weak pointer that the gate
    // still exists.
    QPointer<SyncKeyGatePage> self(this);
    push(new PairingPage(true, [self](bool paired) {
        if (self) self->closeOpenPage(paired);
    }));
}

void SyncKeyGatePage::recover() {
    QPointer<SyncKeyGatePage> self(this);
    push(new RecoveryCodeImportPage([self](bool imported) {
        if (self) self->closeOpenPage(imported);
    }));
}

void SyncKeyGatePage::signOut() {
    // The returned future is dropped: the page neither waits for the sign-out nor shows its
    // outcome.
    read(syncKeyGateActionsProvider)->signOut();
}

SyncKeyGateErrorPage::SyncKeyGateErrorPage(const std::string& message, QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("SyncKeyGateErrorPage");
    QVBoxLayout* column = nullptr;
    QScrollArea* body = gateColumn(column);
    auto* icon = new IconLabel(QStringLiteral("cloud_off"), 72);
    icon->setObjectName("syncKeyGateErrorIcon");
    column->addWidget(icon, 0, Qt::AlignHCenter);
    // The message is data, not a localized text, so it is set here and by setMessage, and build()
    // leaves it alone. The label is its only store; message() reads it back from there.
    message_ = gateText(QString::fromStdString(message), TextStyle::bodyLarge, "syncKeyGateErrorMessage");
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(message_);
    QPushButton* retryButton = createButton(QString(), ButtonVariant::filled, QStringLiteral("refresh"));
    retryButton->setObjectName("syncKeyGateRetry");
    connect(retryButton, &QPushButton::clicked, this, &SyncKeyGateErrorPage::retry);
    column->addWidget(retryButton, 0, Qt::AlignHCenter);

    page_ = new AppPage(QString(), body);
    QToolButton* back = gateBackButton(page_, QString());
    connect(back, &QToolButton::clicked, this, [this] {
        // Started, not awaited: the shell follows the session.
        read(syncKeyGateActionsProvider)->signOut();
    });
    // A plain layout is enough, because this page opens nothing over itself.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
}

void SyncKeyGateErrorPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    page_->setTitle(l.cloudSyncKeyGateTitle());
    findChild<QPushButton*>("syncKeyGateRetry")->setText(l.commonRetry());
    page_->findChild<QToolButton*>("syncKeyGateBack")->setToolTip(l.commonClose());
}

void SyncKeyGateErrorPage::setMessage(const std::string& message) {
    message_->setText(QString::fromStdString(message));
}

QString SyncKeyGateErrorPage::message() const {
    return message_->text();
}

void SyncKeyGateErrorPage::retry() {
    // The snackbar follows at once and shows just the retry label; it says nothing about how the
    // evaluation turned out.
    read(syncKeyGateActionsProvider)->reevaluate();
    AppSnackbar::show(this, l10nOrEnglish(this).commonRetry());
}

}  // namespace qv
