#pragma once

#include "platform/state/consumer_widget.h"

class QLabel;

namespace qv {

class AppPage;
class DataTable;
class TextTableModel;
template <class T>
class AsyncValueView;
struct LotRecord;

// Read-only: the tax lots and the most recent realized disposals the cost-basis engine holds.
class LotsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit LotsPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    QWidget* buildTables(const std::vector<LotRecord>& lots);

    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<LotRecord>>* view_ = nullptr;
    TextTableModel* lotsModel_ = nullptr;
    TextTableModel* disposalsModel_ = nullptr;
    QWidget* disposals_ = nullptr;
    QLabel* disposalsTitle_ = nullptr;
};

}  // namespace qv
