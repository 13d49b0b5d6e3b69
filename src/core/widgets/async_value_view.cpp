#include "core/widgets/async_value_view.h"

#include <QGridLayout>
#include <QStackedLayout>

#include "core/error/failure.h"
#include "core/localization/l10n_ext.h"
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

void AsyncValueViewBase::replace(QWidget* next, Showing showing) {
    showing_ = showing;
    if (current_ == next) return;
    QWidget* old = current_;
    stack_->addWidget(next);
    stack_->setCurrentWidget(next);
    current_ = next;
    if (old) {
        stack_->removeWidget(old);
        if (old == data_) data_ = nullptr;
        old->deleteLater();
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
