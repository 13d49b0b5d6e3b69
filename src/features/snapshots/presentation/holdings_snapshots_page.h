#pragma once

#include "core/database/tables/holdings_snapshot_records.h"
#include "platform/state/consumer_widget.h"

#include <vector>

class QPushButton;
class QToolButton;

namespace qv {

class AppPage;
class DataTable;
class TextTableModel;
template <class T>
class AsyncValueView;

// Every holdings snapshot, newest day first: opened in the detail dialog, deleted, added through the entry
// dialog and imported from a CSV file.
class HoldingsSnapshotsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit HoldingsSnapshotsPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }

    void openSnapshot(const HoldingsSnapshotRecord& snapshot);
    void deleteSnapshot(const HoldingsSnapshotRecord& snapshot);
    void addEntry();
    void importCsv();

protected:
    void build() override;
    // Delete on the list removes the selected snapshot (after asking).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildTable();
    const HoldingsSnapshotRecord* current() const;
    void updateActions();

    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<HoldingsSnapshotRecord>>* view_ = nullptr;
    TextTableModel* model_ = nullptr;
    DataTable* table_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QToolButton* import_ = nullptr;
    std::vector<HoldingsSnapshotRecord> snapshots_;
    bool importing_ = false;
};

}  // namespace qv
