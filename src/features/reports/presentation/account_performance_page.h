#pragma once

#include <memory>
#include <vector>

#include "features/reports/presentation/account_performance_model.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

using AccountPerformanceRows = std::shared_ptr<const std::vector<AccountPerformanceRow>>;

// Every account's performance over the shared range, measured on a worker (fifty accounts over ten
// years take longer than a frame) to the end of today; dropped when no page shows it.
extern const FutureProvider<AccountPerformanceRows> accountPerformanceProvider;

// Each account of the whole portfolio with its value, unrealized gain and return over the range.
class AccountPerformancePage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit AccountPerformancePage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    QWidget* buildContent(const AccountPerformanceRows& rows, QWidget* previous);

    AppPage* appPage_ = nullptr;
    AsyncValueView<AccountPerformanceRows>* view_ = nullptr;
};

}  // namespace qv
