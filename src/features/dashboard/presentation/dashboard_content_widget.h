#pragma once

#include "features/dashboard/domain/dashboard_widget.h"
#include "platform/state/consumer_widget.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace qv {

// A dashboard widget that fills itself with one content at a time (the loading state, the message, the
// view): each rebuild shows the content it makes, and the one shown before goes.
class DashboardContentWidget : public ConsumerWidget {
protected:
    DashboardContentWidget(DashboardWidgetBuildContext context, const char* objectName, QWidget* parent);

    // Shows `content` in place of the content shown so far, which is deleted later; the same content stays.
    void show(QWidget* content);
    QWidget* shownContent() const { return shown_; }
    // The content shown so far (none at first) is about to go: forget what points into it.
    virtual void releaseContent(QWidget* /*old*/) {}

    DashboardWidgetBuildContext context_;

private:
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> shown_;
};

}  // namespace qv
