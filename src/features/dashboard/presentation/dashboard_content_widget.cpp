/*
 * Swaps the single content widget of a dashboard widget inside a bare column layout.
 */
#include "features/dashboard/presentation/dashboard_content_widget.h"

#include "core/widgets/bare_layout.h"

#include <QVBoxLayout>

#include <utility>

namespace qv {

DashboardContentWidget::DashboardContentWidget(DashboardWidgetBuildContext context, const char* objectName,
                                               QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName(objectName);
    layout_ = bareColumn(this);
}

void DashboardContentWidget::show(QWidget* content) {
    if (shown_ == content) return;
    // Runs while the old content still exists, so an override can let go of pointers into it; the
    // deletion comes afterwards.
    releaseContent(shown_);
    if (shown_) shown_->deleteLater();
    shown_ = content;
    layout_->addWidget(content);
}

}  // namespace qv
