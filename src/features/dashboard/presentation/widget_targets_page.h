#pragma once

#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace qv {

class AppPage;
class LabelledDropdown;
class ScrollColumn;
struct AssetRecord;
struct WidgetTargetRecord;
struct WidgetTargetWidgetRef;
struct WidgetTargetEditResult;

// The developer's view of every live widget target against the placed widgets that use it: search and
// filter, add, edit and clear by hand, and targets whose widget is gone.
class WidgetTargetsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit WidgetTargetsPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    // The editor for a new target (none) or an existing one.
    void openEditor(const std::optional<WidgetTargetRecord>& existing);
    // Asks, then soft-deletes the target.
    void confirmClear(const WidgetTargetRecord& target);

protected:
    void build() override;

private:
    void rebuildList();
    void clearTarget(const WidgetTargetRecord& target);

    AppPage* appPage_ = nullptr;
    QStackedWidget* states_ = nullptr;
    QLabel* error_ = nullptr;
    QLineEdit* search_ = nullptr;
    LabelledDropdown* keyFilter_ = nullptr;
    LabelledDropdown* kindFilter_ = nullptr;
    QLabel* counter_ = nullptr;
    ScrollColumn* list_ = nullptr;
    std::string keyChoice_ = "all";
    std::string kindChoice_ = "all";
};

struct WidgetTargetDialogInput {
    std::optional<std::string> existingId;  // set when editing
    std::string logicalId, subjectKey, targetKey, value, currency;
    std::optional<std::string> valueKind;
    std::vector<std::string> logicalIds;  // sorted
    const std::map<std::string, std::vector<WidgetTargetWidgetRef>>* groups = nullptr;
    const std::vector<AssetRecord>* assets = nullptr;
    std::string defaultCurrency = "USD";
};

// The add or edit dialog; its answer, or none when cancelled.
QFuture<std::optional<WidgetTargetEditResult>> showWidgetTargetDialog(QWidget* context,
                                                                      const WidgetTargetDialogInput& input);

}  // namespace qv
