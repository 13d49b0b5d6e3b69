#pragma once

#include "core/database/tables/activity_records.h"
#include "platform/state/consumer_widget.h"

#include <QAbstractTableModel>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace qv {

class DataTable;
class ScrollColumn;
struct AccountSnapshotView;
struct PortfolioSummary;
template <class T>
class AsyncValueView;

// The account's holdings from the portfolio summary, largest first, and its cash below them. Clicking a
// holding opens the asset (through `openAsset`).
class AccountHoldingsTab : public ConsumerWidget {
    Q_OBJECT
public:
    AccountHoldingsTab(std::string accountId, std::function<void(const std::string& assetId)> openAsset,
                       QWidget* parent = nullptr);
    AsyncValueView<PortfolioSummary>* view() const { return view_; }

protected:
    void build() override;

private:
    QWidget* buildList(const PortfolioSummary& summary, QWidget* previous);

    std::string accountId_;
    std::function<void(const std::string&)> openAsset_;
    AsyncValueView<PortfolioSummary>* view_;
};

// The rows of the activities tab: type (with its icon), day and notes, amount.
class AccountActivitiesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum ColumnIndex { typeColumn, dateColumn, notesColumn, amountColumn, columnCount_ };

    explicit AccountActivitiesModel(QWidget* context, QObject* parent = nullptr);
    void setActivities(std::vector<ActivityRecord> activities);
    const ActivityRecord& activity(int row) const { return activities_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QWidget* context_;
    std::vector<ActivityRecord> activities_;
};

// The account's activities, newest first; opening one hands its id to `openActivity`.
class AccountActivitiesTab : public ConsumerWidget {
    Q_OBJECT
public:
    AccountActivitiesTab(std::string accountId, std::function<void(const std::string& activityId)> openActivity,
                         QWidget* parent = nullptr);
    AsyncValueView<std::vector<ActivityRecord>>* view() const { return view_; }
    DataTable* table() const;
    AccountActivitiesModel* model() const { return model_; }

protected:
    void build() override;

private:
    std::string accountId_;
    std::function<void(const std::string&)> openActivity_;
    AsyncValueView<std::vector<ActivityRecord>>* view_;
    AccountActivitiesModel* model_;
    QPointer<QWidget> table_;
};

// The account's holdings snapshots, newest first, each opening onto its positions and balances.
class AccountSnapshotsTab : public ConsumerWidget {
    Q_OBJECT
public:
    explicit AccountSnapshotsTab(std::string accountId, QWidget* parent = nullptr);
    AsyncValueView<std::vector<AccountSnapshotView>>* view() const { return view_; }

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<AccountSnapshotView>& snapshots, QWidget* previous);

    std::string accountId_;
    AsyncValueView<std::vector<AccountSnapshotView>>* view_;
};

}  // namespace qv
