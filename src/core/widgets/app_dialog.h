#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QAbstractButton;
class QLabel;

namespace qv {

class OverlayHost;

struct AppDialogOptions {
    bool barrierDismissible = true;  // a click on the scrim or Escape closes with no result
    int maxWidth = 420;
};

// The scrim of an in-window modal dialog and its keyboard: Tab and Shift+Tab cycle through the card's
// controls and never leave it; Enter presses the focused button, else the accept button (when the
// focus is not in a multi-line text); Escape calls reject(). When shown, the first control of the card
// takes the focus (the caller may move it on); when it goes, the focus returns to the control that had it
// when the dialog opened.
class ModalBarrier : public QWidget {
    Q_OBJECT
public:
    QWidget* card() const { return card_; }
    // The button Enter presses. Unset: the card's last enabled filled (or destructive) button.
    void setAcceptButton(QAbstractButton* button);
    QAbstractButton* acceptButton() const;
    // The card's controls that Tab reaches, in Tab order.
    QList<QWidget*> focusTargets() const;

protected:
    explicit ModalBarrier(QWidget* parent = nullptr);
    void setCard(QWidget* card) { card_ = card; }
    // Escape.
    virtual void reject() = 0;
    // Moves the focus into the card unless it is there already.
    void focusCard();

    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* card_ = nullptr;
    QPointer<QAbstractButton> accept_;
    // The control focused when the dialog opened, and, when that sits in a dialog of its own, the
    // control that one returns to (should the first be gone by then).
    QPointer<QWidget> opener_;
    QPointer<QWidget> openerFallback_;
};

// A modal dialog inside the window: a scrim over the overlay area with a rounded card holding the
// caller's content. It closes once, with a result (an invalid QVariant when dismissed or destroyed).
// Layers above the overlay area (maintenance overlay, lock gate) cover it.
class AppDialog : public ModalBarrier {
    Q_OBJECT
public:
    // Shows `content` (owned from now on) in the root overlay of the context, or in a new overlay
    // over the context's window.
    static AppDialog* show(QWidget* context, QWidget* content, AppDialogOptions options = {});
    // The dialog a widget sits in, or nullptr.
    static AppDialog* of(const QWidget* inside);

    ~AppDialog() override;

    QFuture<QVariant> result() const { return result_.future(); }
    bool isClosed() const { return closed_; }
    // Closes the dialog with `result`; later calls do nothing.
    void done(const QVariant& result = {});

    // The title and message labels of the kit's dialogs (plain text).
    static QLabel* titleLabel(const QString& text, QWidget* parent = nullptr);
    static QLabel* messageLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void closed(const QVariant& result);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void reject() override;

private:
    AppDialog(OverlayHost* host, AppDialogOptions options);
    void finish(const QVariant& result);

    QPointer<OverlayHost> host_;
    AppDialogOptions options_;
    mutable QFutureInterface<QVariant> result_;
    bool closed_ = false;
};

}  // namespace qv
