#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>

namespace qv {

class AppPage;
class KernelResult;
struct NegativeCashInterval;
class ScrollColumn;
template <class T>
class AsyncValueView;

// "/settings/cash-audit", with "?account=" and the encoded id when an account is given.
std::string cashAuditLocation(const std::optional<std::string>& account);

// Where accounts ran out of cash: every negative-cash interval, or, for one account, its latest
// interval with the likely causes and the running cash ledger, a deposit to fix it and an ignore.
class CashAuditPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit CashAuditPage(std::optional<std::string> account = std::nullopt,
                           std::function<void(const std::string&)> push = {}, QWidget* parent = nullptr);

    const std::optional<std::string>& account() const { return account_; }
    void refresh();
    // The two fixes of the detail's interval.
    void ignoreInterval();
    void depositForInterval();

protected:
    void build() override;

private:
    QWidget* buildContent(const std::vector<NegativeCashInterval>& intervals, QWidget* previous);
    QWidget* intervalList(const std::vector<NegativeCashInterval>& intervals);
    QWidget* ledgerView(const NegativeCashInterval& interval, const QString& accountName,
                        const std::shared_ptr<const KernelResult>& result);

    std::optional<std::string> account_;
    std::function<void(const std::string&)> push_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<NegativeCashInterval>>* view_ = nullptr;
    std::shared_ptr<const NegativeCashInterval> detail_;  // the interval the detail shows
};

}  // namespace qv
