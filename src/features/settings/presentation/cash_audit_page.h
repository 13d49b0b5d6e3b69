#pragma once

#include "core/async/worker_job.h"
#include "features/settings/presentation/cash_ledger_model.h"
#include "platform/state/consumer_widget.h"

#include <QPointer>

class QListView;
class QStackedWidget;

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
    // The detail's cash ledger (null without a detail); its rows arrive from a worker.
    QListView* ledgerList() const;
    CashLedgerModel* ledgerModel() const;
    // Which of the ledger's states shows: "loading", "list", "empty" or "error"; empty without a detail.
    QString ledgerState() const;

protected:
    void build() override;

private:
    QWidget* buildContent(const std::vector<NegativeCashInterval>& intervals, QWidget* previous);
    QWidget* intervalList(const std::vector<NegativeCashInterval>& intervals);
    QWidget* ledgerView(const NegativeCashInterval& interval, const QString& accountName,
                        const std::shared_ptr<const KernelResult>& result);
    QWidget* ledgerSection();
    // Starts the ledger's worker for the detail's interval when its inputs changed, and shows its state.
    void startLedger(const NegativeCashInterval& interval, const Decimal& closing);
    void applyLedger();
    void openActivity(const std::string& id);

    std::optional<std::string> account_;
    std::function<void(const std::string&)> push_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<NegativeCashInterval>>* view_ = nullptr;
    std::shared_ptr<const NegativeCashInterval> detail_;  // the interval the detail shows
    WorkerJob<CashLedgerJobKey, CashLedgerLines> ledgerJob_;
    int ledgerAttempt_ = 0;
    QString ledgerCurrency_;
    QString activitiesError_;  // the live activities failed to load
    QPointer<QStackedWidget> ledgerStack_;
    QPointer<QListView> ledgerList_;
    QPointer<CashLedgerModel> ledgerModel_;
};

}  // namespace qv
