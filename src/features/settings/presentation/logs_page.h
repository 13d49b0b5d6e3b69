#pragma once

#include "platform/state/consumer_widget.h"

class QLineEdit;
class QListView;
class QStackedWidget;

namespace qv {

class AppPage;
class Chip;
class LogHistoryModel;
class LogFilterModel;

// The log viewer: the in-app history of the current run, newest first, searched by text and
// filtered by level. Reading it changes nothing; deleting the log files leaves it as it is.
class LogsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit LogsPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    // The number of entries the filters let through.
    int shownCount() const;
    // Reads the history again.
    void refresh();
    // Hands the current log file to the share channel (the desktop opens its folder).
    void shareLogFile();

protected:
    void build() override;

private:
    void updateState();

    AppPage* appPage_ = nullptr;
    QLineEdit* search_ = nullptr;
    QListView* list_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    std::vector<Chip*> levelChips_;
    LogHistoryModel* model_ = nullptr;
    LogFilterModel* filter_ = nullptr;
};

}  // namespace qv
