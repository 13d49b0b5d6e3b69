#pragma once

#include "core/database/tables/account_records.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace qv {

class AccountActivitiesTab;
class AccountHoldingsTab;
class AccountSnapshotsTab;
class AppCard;
class AppPage;
template <class T>
class AsyncValueView;

// The page of one account: chips about it, a warning when its cash went negative, its performance and
// contribution limits, and tabs with its holdings, activities and (with advanced fields) snapshots. The
// title bar archives or restores it and adjusts its cash.
class AccountDetailPage : public ConsumerWidget {
    Q_OBJECT
public:
    // Where the page leads; each route function turns an id into a location to push.
    struct Navigation {
        std::function<void(const std::string& location)> push;
        std::function<std::string(const std::string& activityId)> activityRoute;
        std::function<std::string(const std::string& assetId)> assetRoute;
        std::function<std::string(const std::string& accountId)> cashAuditRoute;
    };

    explicit AccountDetailPage(std::string accountId, Navigation navigation = {}, QWidget* parent = nullptr);

    const std::string& accountId() const { return accountId_; }
    AppPage* appPage() const { return appPage_; }
    // The tab shown: 0 holdings, 1 activities, 2 snapshots.
    int currentTab() const;
    void setCurrentTab(int index);
    int tabCount() const;
    AccountHoldingsTab* holdingsTab() const { return holdings_; }
    AccountActivitiesTab* activitiesTab() const { return activities_; }

    // The title-bar actions, with the row shown now.
    void toggleArchive();
    void adjustCash();

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildAccount(const std::optional<AccountRecord>& account, QWidget* previous);
    void updateHeader(const AccountRecord& account, bool advanced);
    void updateCashWarning();
    void updatePerformance();
    void updateLimits();
    void openActivity(const std::string& activityId);

    std::string accountId_;
    Navigation navigation_;
    std::optional<AccountRecord> account_;
    bool advanced_ = false;
    // An activity was opened: its page may have changed the ledger by the time this page shows again.
    bool refreshOnReturn_ = false;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::optional<AccountRecord>>* view_ = nullptr;
    QToolButton* archive_ = nullptr;
    QToolButton* cash_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* chips_ = nullptr;
    AppCard* warning_ = nullptr;
    AppCard* performance_ = nullptr;
    AppCard* limits_ = nullptr;
    QButtonGroup* tabButtons_ = nullptr;
    QToolButton* snapshotsButton_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    AccountHoldingsTab* holdings_ = nullptr;
    AccountActivitiesTab* activities_ = nullptr;
    AccountSnapshotsTab* snapshots_ = nullptr;
};

}  // namespace qv
