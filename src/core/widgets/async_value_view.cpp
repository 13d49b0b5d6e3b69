#include "core/widgets/async_value_view.h"

#include <QApplication>
#include <QGridLayout>
#include <QStackedLayout>

#include "core/error/failure.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

AsyncValueViewBase::AsyncValueViewBase(QWidget* parent) : QWidget(parent), stack_(new QStackedLayout(this)) {
    setObjectName("AsyncValueView");
    stack_->setContentsMargins(0, 0, 0, 0);
}

QWidget* AsyncValueViewBase::current() const {
    return current_;
}

void AsyncValueViewBase::setEmpty(QString title, QString message, QString iconLigature) {
    emptyTitle_ = std::move(title);
    emptyMessage_ = std::move(message);
    emptyIcon_ = std::move(iconLigature);
}

QString AsyncValueViewBase::errorMessage(const std::exception_ptr& error, const QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Failure& failure) {
            return localizedMessage(failure, l10n);
        } catch (...) {
        }
    }
    return l10n.commonUnexpectedError();
}

namespace {

// The first control inside `root` that takes the focus by Tab, in focus-chain order, else `root` itself
// when it does: a state is often a scroll area that would take the focus ahead of its Retry.
QWidget* firstTabStop(QWidget* root) {
    auto takes = [root](QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(root);
    };
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain())
        if (root->isAncestorOf(w) && takes(w)) return w;
    return takes(root) ? root : nullptr;
}

}  // namespace

void AsyncValueViewBase::replace(QWidget* next, Showing showing) {
    showing_ = showing;
    if (current_ == next) return;
    QWidget* old = current_;
    // Focus inside the state that goes (a pressed Retry, say) stays in this view: on the new state's
    // first control, else on the view itself until a state with one comes.
    QWidget* focused = QApplication::focusWidget();
    const bool keepFocus = focused && (focused == this || (old && (old == focused || old->isAncestorOf(focused))));
    stack_->addWidget(next);
    stack_->setCurrentWidget(next);
    current_ = next;
    if (old) {
        stack_->removeWidget(old);
        if (old == data_) data_ = nullptr;
        old->deleteLater();
    }
    // A new state may bring a scroll area that has to end clear of the page's floating controls.
    AppPage::keepClearIn(this);
    if (keepFocus) {
        if (QWidget* target = firstTabStop(next))
            target->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
}

void AsyncValueViewBase::showLoading() {
    if (showing_ == Showing::loading && current_) return;
    auto* box = new QWidget;
    box->setObjectName("asyncLoading");
    auto* center = new QGridLayout(box);
    center->addWidget(new ProgressSpinner(36, box), 0, 0, Qt::AlignCenter);
    replace(box, Showing::loading);
}

void AsyncValueViewBase::showError(const std::exception_ptr& error) {
    auto* state = new ErrorState(errorMessage(error, this), onRetry_);
    replace(state, Showing::error);
}

void AsyncValueViewBase::showEmpty() {
    auto* state = new EmptyState(emptyTitle_, emptyMessage_, emptyIcon_);
    replace(state, Showing::empty);
}

void AsyncValueViewBase::showData(QWidget* view) {
    if (!view) view = new QWidget;
    data_ = view;
    replace(view, Showing::data);
}

}  // namespace qv
