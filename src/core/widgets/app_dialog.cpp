#include "core/widgets/app_dialog.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"

namespace qv {

AppDialog::AppDialog(OverlayHost* host, AppDialogOptions options) : host_(host), options_(options) {
    setObjectName("AppDialog");
    setProperty("kitRole", "dialogBarrier");
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    result_.reportStarted();
}

AppDialog::~AppDialog() {
    // Gone without an answer (its window closed): dismissed.
    if (!closed_) finish(QVariant());
}

AppDialog* AppDialog::show(QWidget* context, QWidget* content, AppDialogOptions options) {
    OverlayHost* host = OverlayHost::ensure(context);
    auto* dialog = new AppDialog(host, options);
    auto* center = new QGridLayout(dialog);
    center->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    dialog->card_ = new QWidget(dialog);
    dialog->card_->setObjectName("appDialogCard");
    dialog->card_->setProperty("kitRole", "dialog");
    dialog->card_->setAttribute(Qt::WA_StyledBackground);
    dialog->card_->setMaximumWidth(options.maxWidth);
    dialog->card_->setMinimumWidth(std::min(280, options.maxWidth));
    dialog->card_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* shadow = new QGraphicsDropShadowEffect(dialog->card_);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 60));
    dialog->card_->setGraphicsEffect(shadow);
    auto* inner = new QVBoxLayout(dialog->card_);
    inner->setContentsMargins(0, 0, 0, 0);
    if (content) inner->addWidget(content);
    center->addWidget(dialog->card_, 0, 0, Qt::AlignCenter);
    if (host) {
        host->insert(dialog, [](const QRect& area, const QWidget&) { return area; });
        dialog->setFocus(Qt::OtherFocusReason);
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
    closed_ = true;
    result_.reportResult(result);
    result_.reportFinished();
    emit closed(result);
}

void AppDialog::done(const QVariant& result) {
    if (closed_) return;
    finish(result);
    if (host_) host_->remove(this);
}

void AppDialog::mousePressEvent(QMouseEvent* event) {
    if (card_ && card_->geometry().contains(event->position().toPoint())) return;
    if (options_.barrierDismissible) done();
}

void AppDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (options_.barrierDismissible) done();
        return;
    }
    QWidget::keyPressEvent(event);
}

QLabel* AppDialog::titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName("dialogTitle");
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
