#pragma once

#include "platform/state/consumer_widget.h"

#include <functional>
#include <map>
#include <string>

namespace qv {

class CompactSwitch;
class ListRow;

// The log controls of the developer options: on or off, minimum level, file output with its size
// limit and rolled-file count, the log panel and the deletion of the log files. Every change goes
// through the logging settings controller, which applies it at once and stores it.
class LoggingSettingsSection : public ConsumerWidget {
    Q_OBJECT
public:
    explicit LoggingSettingsSection(std::function<void(const std::string&)> push = {}, QWidget* parent = nullptr);

    ListRow* row(const QString& name) const;
    void deleteLogFiles();

protected:
    void build() override;

private:
    ListRow* addRow(const char* name, const QString& icon, bool chevron);
    void pickLevel();
    void pickNumber(const char* name);

    std::function<void(const std::string&)> push_;
    std::map<std::string, std::pair<ListRow*, QWidget*>> rows_;  // row, divider above it
    CompactSwitch* enabled_ = nullptr;
    CompactSwitch* toFile_ = nullptr;
    bool deleting_ = false;
};

// The outcome of deleting the log files: what the snack bar says.
enum class LogDeletion { deleted, nothingToDelete };
// Deletes the live pipeline's current and rolled files; without a pipeline nothing is deleted.
LogDeletion deleteLogFilesNow();

}  // namespace qv
