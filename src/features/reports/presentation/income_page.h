#pragma once

#include <memory>

#include "platform/state/consumer_widget.h"

namespace qv {

class AppPage;
class KernelResult;
template <class T>
class AsyncValueView;

// The income the ledger recorded, in the base currency: totals by period, every month, and the amounts by
// the currency they came in.
class IncomePage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit IncomePage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    using ResultPtr = std::shared_ptr<const KernelResult>;
    QWidget* buildContent(const ResultPtr& result, QWidget* previous);

    AppPage* appPage_ = nullptr;
    AsyncValueView<ResultPtr>* view_ = nullptr;
};

}  // namespace qv
