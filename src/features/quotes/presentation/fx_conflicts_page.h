#pragma once

#include "core/database/tables/fx_conflict_records.h"
#include "platform/state/consumer_widget.h"

#include <string>
#include <vector>

class QPushButton;
class QLabel;
class QToolButton;

namespace qv {

class AppPage;
class DataTable;
class TextTableModel;
template <class T>
class AsyncValueView;

// The asset days whose quotes of two sources disagree; one source is kept for a day, the reconciliation
// runs again on request and the repair history is shown.
class FxConflictsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit FxConflictsPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    // Keeps `source` for the conflict; what the keep buttons call.
    void keep(const FxConflictRecord& conflict, const std::string& source);
    void showHistory();

protected:
    void build() override;

private:
    QWidget* buildTable();
    void updateKeepButtons();
    void reconcile();

    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<FxConflictRecord>>* view_ = nullptr;
    TextTableModel* model_ = nullptr;
    DataTable* table_ = nullptr;
    QLabel* selection_ = nullptr;
    QPushButton* keepA_ = nullptr;
    QPushButton* keepB_ = nullptr;
    QToolButton* history_ = nullptr;
    QToolButton* reconcile_ = nullptr;
    std::vector<FxConflictRecord> conflicts_;
    bool busy_ = false;
};

}  // namespace qv
