#pragma once

#include "platform/state/consumer_widget.h"

#include <QPointer>

#include <QFuture>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace qv {

class AppPage;
class AsyncValueViewBase;
class EmptyState;
class LabelledDropdown;
class LazyDayList;
class ProjectionIssuesBanner;
class TransactionsViewModel;
struct AccountRecord;
struct ActivityRecord;
struct TransactionRowData;

// Every live activity of the ledger, newest first under one header per local day, with account, type and
// text filters, fifty rows at first and fifty more near the end, the projection's issues, and edit and
// delete on each row.
class TransactionsPage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        // The activity form for an activity, or for a new one with an empty id.
        std::function<void(const std::string& activityId)> openForm;
        std::function<void()> openImport;
        // Replaces the page with the accounts page.
        std::function<void()> goToAccounts;
        // The same-account exchange dialog; true when it saved. Without it the page offers no exchange.
        std::function<QFuture<bool>(QWidget* context, const std::vector<AccountRecord>& accounts)> openExchange;
    };

    // Scrolling closer than this to the end of the list loads the next page.
    static constexpr int kLoadMoreDistance = 200;

    explicit TransactionsPage(Navigation navigation = {}, QWidget* parent = nullptr);
    ~TransactionsPage() override;

    AppPage* appPage() const { return appPage_; }
    const TransactionsViewModel& viewModel() const { return *model_; }
    LazyDayList* list() const { return list_; }
    // The row data of an item of the list (its payload).
    const TransactionRowData* rowData(int item) const;
    const ActivityRecord* activityOf(const TransactionRowData& row) const;

    void openForm(const std::string& activityId = {});
    void deleteActivity(const ActivityRecord& activity);

protected:
    void build() override;

private:
    QWidget* buildContent(QWidget* previous);
    void refreshFilters();
    void refreshList(bool keepScroll);
    void checkLoadMore();
    void scheduleLoadMore();
    void openRowMenu(int item, const QPoint& globalPos);

    Navigation navigation_;
    std::unique_ptr<TransactionsViewModel> model_;
    std::vector<TransactionRowData> rows_;
    bool showFilters_ = false;
    // The activity of the list's current row, kept across reloads.
    std::string currentActivityId_;
    bool loadingMore_ = false;

    AppPage* appPage_ = nullptr;
    AsyncValueViewBase* view_ = nullptr;
    QToolButton* searchToggle_ = nullptr;
    QToolButton* exchange_ = nullptr;
    QToolButton* import_ = nullptr;
    // The data view of the async view, which deletes it when it shows a state instead.
    QPointer<QWidget> content_;
    QStackedWidget* contentStack_ = nullptr;
    EmptyState* noAccounts_ = nullptr;
    QWidget* filters_ = nullptr;
    LabelledDropdown* accountBox_ = nullptr;
    LabelledDropdown* typeBox_ = nullptr;
    QLineEdit* search_ = nullptr;
    ProjectionIssuesBanner* issuesBanner_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    LazyDayList* list_ = nullptr;
    EmptyState* listEmpty_ = nullptr;
};

}  // namespace qv
