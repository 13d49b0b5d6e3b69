#pragma once

#include <QList>
#include <QString>

#include <memory>

#include "platform/state/consumer_widget.h"

namespace qv {

class AppPage;
class KernelResult;
template <class T>
class AsyncValueView;

// A report page drawn from the kernel result: an app page whose body shows loading until a result is there,
// the error with a retry that recomputes it, or what buildContent makes of it.
class KernelReportPage : public ConsumerWidget {
    Q_OBJECT
public:
    AppPage* appPage() const { return appPage_; }

protected:
    using Result = std::shared_ptr<const KernelResult>;

    KernelReportPage(const char* objectName, const char* viewName, const QString& title,
                     const QList<QWidget*>& actions, QWidget* parent);

    // Watches the kernel result and hands it to the view (use inside build()).
    void showKernelResult();
    virtual QWidget* buildContent(const Result& result, QWidget* previous) = 0;

    AppPage* appPage_ = nullptr;
    AsyncValueView<Result>* view_ = nullptr;
};

}  // namespace qv
