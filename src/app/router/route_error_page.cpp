#include "app/router/route_error_page.h"

#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/router/router.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

RouteErrorPage::RouteErrorPage(Router& router, QWidget* parent) : QWidget(parent) {
    setObjectName("RouteErrorPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    message_ = new QLabel;
    message_->setObjectName("routeErrorMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);
    retry_ = new QPushButton;
    retry_->setObjectName("routeErrorRetry");
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    QPointer<Router> target(&router);
    connect(retry_, &QPushButton::clicked, this, [target] {
        if (target) target->go("/");
    });
}

void RouteErrorPage::showEvent(QShowEvent* event) {
    retranslate();
    QWidget::showEvent(event);
}

void RouteErrorPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void RouteErrorPage::retranslate() {
    if (!l10n::LocalizationsScope::find(this)) return;
    const auto& t = AppLocalizations::of(this);
    message_->setText(t.commonUnexpectedError());
    retry_->setText(t.commonRetry());
}

}  // namespace qv
