#pragma once

#include <QPointer>

#include <memory>

#include "platform/state/consumer_widget.h"

namespace qv {

class AppPage;
class KernelResult;
class NetWorthChart;
template <class T>
class AsyncValueView;

// Net worth now (assets less liabilities at the accounts' latest valuations), its history over the shared
// range as a chart, and the accounts on each side.
class NetWorthPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit NetWorthPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    NetWorthChart* chart() const;

protected:
    void build() override;

private:
    using ResultPtr = std::shared_ptr<const KernelResult>;
    QWidget* buildContent(const ResultPtr& result, QWidget* previous);
    void showHistory();

    AppPage* appPage_ = nullptr;
    AsyncValueView<ResultPtr>* view_ = nullptr;
    // Parts of the data view, which an error or a reload replaces (and deletes).
    QPointer<QWidget> metrics_;
    QPointer<QWidget> chartCard_;
    QPointer<NetWorthChart> chart_;
    QPointer<QWidget> sections_;
};

}  // namespace qv
