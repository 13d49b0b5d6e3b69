#pragma once

#include "features/quotes/data/quote_import_service.h"
#include "platform/state/consumer_widget.h"

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace qv {

class AppPage;
class EmptyState;
class ProgressSpinner;

// Picks a quote CSV file, shows every line's verdict and imports the accepted ones.
class QuoteImportPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit QuoteImportPage(QWidget* parent = nullptr);

    const std::vector<QuoteImportRow>& rows() const { return rows_; }
    // The number of rows a commit would write (create, update and conflict).
    int importable() const;

    void pickFile();
    void commit();

protected:
    void build() override;

private:
    void showRows();
    void setPicking(bool picking);
    void setCommitting(bool committing);

    std::optional<std::string> fileName_;
    std::vector<QuoteImportRow> rows_;
    bool picking_ = false;
    bool committing_ = false;

    AppPage* appPage_ = nullptr;
    QToolButton* pickAction_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    EmptyState* empty_ = nullptr;
    QPushButton* emptyPick_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QPushButton* commit_ = nullptr;
    ProgressSpinner* spinner_ = nullptr;
};

}  // namespace qv
