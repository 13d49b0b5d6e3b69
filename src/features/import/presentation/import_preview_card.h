/*
 * Declares the import preview widget, which its owner feeds through display() and listens to
 * through one optional callback.
 */
#pragma once

#include "features/import/data/activity_import_service.h"
#include "features/import/presentation/import_page_model.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;

namespace qv {

class DataTable;
class TextTableModel;

class ImportPreviewCard : public QWidget {
    Q_OBJECT
public:
    explicit ImportPreviewCard(QWidget* parent = nullptr);
    void display(const ImportParseOutcome& outcome, const std::optional<ImportPreviewStats>& stats, bool loading);
    TextTableModel* model() const { return model_; }

    // May stay empty; clicks on the issue strip then have no effect here.
    std::function<void()> onIssues;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* summary_;
    QProgressBar* busy_;
    QLabel* counts_;
    QFrame* issues_;
    QLabel* issuesCount_;
    DataTable* table_;
    // Must stay a PreviewModel, since display() casts it to that type.
    TextTableModel* model_;
    QLabel* noRows_;
};

}  // namespace qv
