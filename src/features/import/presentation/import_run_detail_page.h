#pragma once

#include "core/database/tables/import_run_records.h"
#include "platform/state/consumer_widget.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppPage;
class TextTableModel;
template <class T>
class AsyncValueView;

// The rows of one run, with the edit-and-retry of a rejected row and the force import of a duplicate.
class ImportRunDetailPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit ImportRunDetailPage(std::string runId, QWidget* parent = nullptr);

    void editAndRetry(const ImportRunRowRecord& row);
    void forceImport(const ImportRunRowRecord& row);
    void showRowDetails(const ImportRunRowRecord& row);

protected:
    void build() override;

private:
    QWidget* buildRows(const std::vector<ImportRunRowRecord>& rows);
    void fillRows(TextTableModel& model);
    void afterRowAction(const QString& message, bool isError);

    std::string runId_;
    std::optional<ImportRunRecord> run_;
    bool runLoaded_ = false;
    AppPage* appPage_ = nullptr;
    AsyncValueView<std::vector<ImportRunRowRecord>>* view_ = nullptr;
};

}  // namespace qv
