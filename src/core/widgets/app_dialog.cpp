/*
 * Shows a modal card over the window, keeps the keyboard inside it, and delivers one result.
 * ModalBarrier remembers the focused control when built, cycles Tab through the card and gives the
 * focus back on hiding. AppDialog adds the card, the overlay host and the answer: done(), Escape,
 * a click on the scrim and destruction all end in finish(), which fills the future and emits
 * closed.
 */
#include "core/widgets/app_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QPushButton>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"

namespace qv {

ModalBarrier::ModalBarrier(QWidget* parent) : QWidget(parent) {
    // Must be read during construction, before focusCard() moves the focus into the new card.
    opener_ = QApplication::focusWidget();
    for (QWidget* w = opener_; w; w = w->parentWidget())
        if (auto* outer = qobject_cast<ModalBarrier*>(w)) {
            // For a dialog opened from another dialog, the outer one may close first and take the
            // opener with it. Its own opener, or failing that its fallback, then still offers a
            // place to return to.
            openerFallback_ = outer->opener_ ? outer->opener_ : outer->openerFallback_;
            break;
        }
}

void ModalBarrier::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only when the dialog itself goes (not its window), and unless the focus has moved on meanwhile.
    if (!isHidden()) return;
    QWidget* focus = QApplication::focusWidget();
    // Focus that already sits outside this dialog was moved there by someone else and is left
    // alone.
    if (focus && focus != this && !isAncestorOf(focus)) return;
    for (QWidget* target : {opener_.data(), openerFallback_.data()}) {
        // A candidate that is deleted, hidden, disabled or unfocusable is skipped; if both fail,
        // the focus is not set at all.
        if (target && target != this && !isAncestorOf(target) && target->isVisible() && target->isEnabled() &&
            target->focusPolicy() != Qt::NoFocus) {
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void ModalBarrier::setAcceptButton(QAbstractButton* button) {
    accept_ = button;
}

QAbstractButton* ModalBarrier::acceptButton() const {
    // An explicitly set button is returned even when disabled, which is why keyPressEvent() tests
    // isEnabled() again. The search below keeps overwriting its find, so the last match wins.
    if (accept_) return accept_;
    if (!card_) return nullptr;
    QAbstractButton* found = nullptr;
    for (auto* b : card_->findChildren<QPushButton*>()) {
        const QString variant = b->property("variant").toString();
        if ((variant == QLatin1String("filled") || variant == QLatin1String("destructive")) && b->isEnabled() &&
            b->isVisibleTo(card_))
            found = b;
    }
    return found;
}

QList<QWidget*> ModalBarrier::focusTargets() const {
    QList<QWidget*> out;
    if (!card_) return out;
    // The window's focus chain, restricted to the card.
    for (QWidget* w = card_->nextInFocusChain(); w && w != card_; w = w->nextInFocusChain()) {
        if (!card_->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(card_) &&
            !out.contains(w))
            out.append(w);
    }
    return out;
}

// With nothing focusable in the card, the barrier takes the focus itself, so Escape and Enter
// still reach keyPressEvent().
void ModalBarrier::focusCard() {
    if (!card_) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && card_->isAncestorOf(focus)) return;
    const QList<QWidget*> targets = focusTargets();
    if (!targets.isEmpty())
        targets.front()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

bool ModalBarrier::focusNextPrevChild(bool next) {
    const QList<QWidget*> targets = focusTargets();
    // Returning true although nothing moved keeps Qt from looking for a target outside the dialog.
    if (targets.isEmpty()) return true;
    const qsizetype n = targets.size();
    qsizetype i = targets.indexOf(QApplication::focusWidget());
    // Adding n before the modulo wraps backwards: with three targets, Shift+Tab on index 0 gives
    // (0 - 1 + 3) % 3 = 2. If the focus is on none of them, Tab starts at the first and Shift+Tab
    // at the last.
    i = i < 0 ? (next ? 0 : n - 1) : (i + (next ? 1 : -1) + n) % n;
    targets[i]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Receives the keys that the focused child left unhandled, so a control that uses Enter itself,
// such as a multi-line editor, does not trigger the accept button.
void ModalBarrier::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QWidget* focus = QApplication::focusWidget();
        auto* focusedButton = qobject_cast<QAbstractButton*>(focus);
        if (focusedButton && card_ && card_->isAncestorOf(focusedButton)) {
            focusedButton->click();
            return;
        }
        if (QAbstractButton* accept = acceptButton(); accept && accept->isEnabled()) {
            accept->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

AppDialog::AppDialog(OverlayHost* host, AppDialogOptions options) : host_(host), options_(options) {
    setObjectName("AppDialog");
    setProperty("kitRole", "dialogBarrier");
    setAttribute(Qt::WA_StyledBackground);
    // A click on the scrim can move the focus to the barrier itself, where its key handling still
    // applies.
    setFocusPolicy(Qt::StrongFocus);
    result_.reportStarted();
}

// Calls finish() rather than done(), which would also ask the host to remove a widget already
// being destroyed.
AppDialog::~AppDialog() {
    // Gone without an answer (its window closed): dismissed.
    if (!closed_) finish(QVariant());
}

AppDialog* AppDialog::show(QWidget* context, QWidget* content, AppDialogOptions options) {
    OverlayHost* host = OverlayHost::ensure(context);
    auto* dialog = new AppDialog(host, options);
    auto* center = new QGridLayout(dialog);
    center->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto* card = new QWidget(dialog);
    // Has to come before focusCard(), which does nothing while no card is set.
    dialog->setCard(card);
    card->setObjectName("appDialogCard");
    card->setProperty("kitRole", "dialog");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMaximumWidth(options.maxWidth);
    // Keeps the minimum from exceeding the maximum: a maxWidth of 200 gives 200, not 280.
    card->setMinimumWidth(std::min(280, options.maxWidth));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 60));
    card->setGraphicsEffect(shadow);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(0, 0, 0, 0);
    if (content) inner->addWidget(content);
    center->addWidget(card, 0, 0, Qt::AlignCenter);
    // Without a host the dialog is closed before show() returns. The caller still gets an object,
    // but a slot connected to closed afterwards is not called; result() and isClosed() tell the
    // outcome.
    if (host) {
        host->insert(dialog, [](const QRect& area, const QWidget&) { return area; });
        dialog->focusCard();
    } else {
        dialog->done();
    }
    return dialog;
}

AppDialog* AppDialog::of(const QWidget* inside) {
    for (const QWidget* w = inside; w; w = w->parentWidget())
        if (auto* d = qobject_cast<const AppDialog*>(w)) return const_cast<AppDialog*>(d);
    return nullptr;
}

void AppDialog::finish(const QVariant& result) {
    // Set before anything is reported, so a handler that calls done() again returns at once. The
    // future is finished before the signal, so slots of closed can already read the result.
    closed_ = true;
    result_.reportResult(result);
    result_.reportFinished();
    emit closed(result);
}

void AppDialog::done(const QVariant& result) {
    if (closed_) return;
    finish(result);
    // Runs last, after the answer is out; host_ is a QPointer and reads as null if the overlay has
    // been destroyed.
    if (host_) host_->remove(this);
}

void AppDialog::mousePressEvent(QMouseEvent* event) {
    // A press that the card's children ignore arrives here as well and must not count as a click
    // on the scrim.
    if (card() && card()->geometry().contains(event->position().toPoint())) return;
    if (options_.barrierDismissible) done();
}

void AppDialog::reject() {
    if (options_.barrierDismissible) done();
}

QLabel* AppDialog::titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName("dialogTitle");
    // Plain text shows markup characters in a caller's string literally instead of rendering them.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("kitRole", "dialogTitle");
    return label;
}

QLabel* AppDialog::messageLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName("dialogMessage");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("kitRole", "dialogMessage");
    return label;
}

}  // namespace qv
