#include "core/widgets/confirm_dialog.h"

#include <QFutureInterface>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

namespace {

constexpr int kMaxCardWidth = 420;

// The barrier over the window with the dialog card in its middle. It answers exactly once.
class ConfirmDialogBarrier : public QWidget {
public:
    ConfirmDialogBarrier(QPointer<OverlayHost> host, QFutureInterface<bool> result)
        : host_(std::move(host)), result_(std::move(result)) {
        setObjectName("ConfirmDialog");
        setProperty("kitRole", "dialogBarrier");
        setAttribute(Qt::WA_StyledBackground);
        setFocusPolicy(Qt::StrongFocus);
    }
    ~ConfirmDialogBarrier() override {
        // Gone without an answer (its window closed): the question was not confirmed.
        if (answered_) return;
        answered_ = true;
        result_.reportResult(false);
        result_.reportFinished();
    }

    void setCard(QWidget* card) { card_ = card; }

    void answer(bool confirmed) {
        if (answered_) return;
        answered_ = true;
        result_.reportResult(confirmed);
        result_.reportFinished();
        if (host_) host_->remove(this);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (card_ && card_->geometry().contains(event->position().toPoint())) return;
        answer(false);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            answer(false);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    QPointer<OverlayHost> host_;
    QFutureInterface<bool> result_;
    QPointer<QWidget> card_;
    bool answered_ = false;
};

}  // namespace

QFuture<bool> showConfirmDialog(QWidget* context, const QString& title, const QString& message,
                                ConfirmDialogOptions options) {
    QFutureInterface<bool> result;
    result.reportStarted();
    QFuture<bool> future = result.future();
    OverlayHost* host = OverlayHost::ensure(context);
    if (!host) {
        result.reportResult(false);
        result.reportFinished();
        return future;
    }
    const AppLocalizations& l10n = l10nOrEnglish(context);

    auto* barrier = new ConfirmDialogBarrier(host, result);
    auto* center = new QGridLayout(barrier);
    center->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto* card = new QWidget(barrier);
    card->setObjectName("confirmDialogCard");
    card->setProperty("kitRole", "dialog");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMaximumWidth(kMaxCardWidth);
    card->setMinimumWidth(280);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 60));
    card->setGraphicsEffect(shadow);
    barrier->setCard(card);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName("confirmDialogTitle");
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setProperty("kitRole", "dialogTitle");
    auto* messageLabel = new QLabel(message, card);
    messageLabel->setObjectName("confirmDialogMessage");
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setProperty("kitRole", "dialogMessage");
    column->addWidget(titleLabel);
    column->addWidget(messageLabel);
    column->addSpacing(spacing::sm);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(spacing::sm);
    buttons->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, card);
    cancel->setObjectName("confirmDialogCancel");
    QPushButton* confirm =
        createButton(options.confirmLabel.isEmpty() ? l10n.commonConfirm() : options.confirmLabel,
                     options.destructive ? ButtonVariant::destructive : ButtonVariant::filled, {}, card);
    confirm->setObjectName("confirmDialogConfirm");
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    center->addWidget(card, 0, 0, Qt::AlignCenter);

    QPointer<ConfirmDialogBarrier> guard(barrier);
    QObject::connect(cancel, &QPushButton::clicked, barrier, [guard] {
        if (guard) guard->answer(false);
    });
    QObject::connect(confirm, &QPushButton::clicked, barrier, [guard] {
        if (guard) guard->answer(true);
    });

    host->insert(barrier, [](const QRect& area, const QWidget&) { return area; });
    // A destructive question starts on the safe answer.
    (options.destructive ? cancel : confirm)->setFocus(Qt::OtherFocusReason);
    return future;
}

}  // namespace qv
