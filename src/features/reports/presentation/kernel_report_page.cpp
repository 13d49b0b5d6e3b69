/*
 * Connects a report page to the kernel result: the constructor builds the view and its retry, and
 * showKernelResult(), called from build(), feeds it. The view calls back into the subclass's
 * buildContent() for the data state.
 */
#include "features/reports/presentation/kernel_report_page.h"

#include <QVBoxLayout>

#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_result_provider.h"

namespace qv {

KernelReportPage::KernelReportPage(const char* objectName, const char* viewName, const QString& title,
                                   const QList<QWidget*>& actions, QWidget* parent)
    : ConsumerWidget(parent) {
    setObjectName(objectName);
    view_ = new AsyncValueView<Result>([this](const Result& result, QWidget* previous) {
        return buildContent(result, previous);
    });
    view_->setObjectName(viewName);
    // Invalidating the provider makes the result be computed again.
    view_->setOnRetry([this] { container().invalidate(kernelResultProvider); });
    appPage_ = AppPage::fill(this, title, view_, actions, nullptr);
}

void KernelReportPage::showKernelResult() {
    try {
        const auto kernel = watch(kernelResultProvider);
        // Two levels of absence: a null pointer means no value at all, while a value may itself be
        // an empty shared pointer.
        const Result* result = kernel.valueOrNull();
        // No result yet (nothing computed since launch) reads as loading, not as an empty report.
        if (result && !*result)
            view_->setValue(AsyncValue<Result>::loading());
        else
            view_->setValue(kernel);
    } catch (...) {
        // An exception from watching becomes the view's error state, so build() does not throw.
        view_->setValue(AsyncValue<Result>::error(std::current_exception()));
    }
}

}  // namespace qv
