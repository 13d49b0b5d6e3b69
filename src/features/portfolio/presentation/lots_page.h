/*
 * The interface of the page widget: a build() override fills a view, two table models and a
 * disposals section whose pointers live in the members below.
 */
#pragma once

#include "platform/state/consumer_widget.h"

#include <memory>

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
    ~LotsPage() override;
    AppPage* appPage() const { return appPage_; }

protected:
    void build() override;

private:
    QWidget* buildTables(const std::vector<LotRecord>& lots);

    // Only declared here; the shared_ptr job_ may hold an incomplete type, so the definition can
    // stay out of the header.
    struct RowsJob;

    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<LotRecord>>* view_ = nullptr;
    TextTableModel* lotsModel_ = nullptr;
    TextTableModel* disposalsModel_ = nullptr;
    QWidget* disposals_ = nullptr;
    QLabel* disposalsTitle_ = nullptr;
    std::shared_ptr<RowsJob> job_;
    bool shownRows_ = false;
    bool showDisposals_ = false;
};

}  // namespace qv
