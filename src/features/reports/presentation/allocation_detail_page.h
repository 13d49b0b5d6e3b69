#pragma once

#include <string>

#include "platform/state/consumer_widget.h"

namespace qv {

class AppPage;
class KernelResult;
template <class T>
class AsyncValueView;

// The holdings of the whole portfolio that make up one allocation slice: those whose value in `group`
// equals `key`.
class AllocationDetailPage : public ConsumerWidget {
    Q_OBJECT
public:
    AllocationDetailPage(std::string group, std::string key, QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    using Result = std::shared_ptr<const KernelResult>;
    QWidget* buildContent(const Result& result, QWidget* previous);

    std::string group_;
    std::string key_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<Result>* view_ = nullptr;
};

}  // namespace qv
