/*
 * Builds a page holding one error state without margins, whose retry sends the router to "/". The
 * message starts empty and is filled in when the page is shown.
 */
#include "app/router/route_error_page.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/state_message.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/router/router.h"

#include <QPointer>
#include <QVBoxLayout>

namespace qv {

RouteErrorPage::RouteErrorPage(Router& router, QWidget* parent) : QWidget(parent) {
    setObjectName("RouteErrorPage");
    setKitRole(this, "page");
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The guarded pointer makes a retry after the router is gone do nothing.
    QPointer<Router> target(&router);
    state_ = new ErrorState(QString(), [target] {
        if (target) target->go("/");
    });
    state_->setObjectName("routeErrorState");
    layout->addWidget(state_);
}

void RouteErrorPage::showEvent(QShowEvent* event) {
    // Without a localizations scope the message stays as it was.
    if (l10n::LocalizationsScope::find(this)) state_->setMessage(AppLocalizations::of(this).commonUnexpectedError());
    QWidget::showEvent(event);
}

}  // namespace qv
