#pragma once

#include "features/dashboard/domain/widget_target_group.h"
#include "platform/state/consumer_widget.h"

#include <QWidget>

#include <functional>

class QLabel;
#include <optional>
#include <string>

namespace qv {

// Every target group with live targets as a card with a live preview. Without a filter a read-only
// overview; with one a picker that lists the groups fitting the edited widget, marks the one in use and
// reports the group the user selects or creates.
class WidgetTargetGroupsPage : public QWidget {
    Q_OBJECT
public:
    explicit WidgetTargetGroupsPage(std::optional<WidgetTargetGroupFilter> filter = std::nullopt,
                                    std::function<void(const std::string& location)> push = {},
                                    QWidget* parent = nullptr);

    // Picker mode: the chosen group id. The page closes itself afterwards when shown over a window.
    std::function<void(const std::string& groupId)> onSelected;
    std::function<void()> onClose;

    // The create flow: a new group id of the filter's type in a dialog; a confirmed id is selected.
    void createGroup();
    void select(const std::string& groupId);
    // Shown over the window content as a pushed page; closed by the back action or a selection.
    void showOver(QWidget* context);

    bool isPicker() const { return filter_.has_value(); }

private:
    void finish();

    std::optional<WidgetTargetGroupFilter> filter_;
    std::function<void(const std::string&)> push_;
    bool overlaid_ = false;
};

// The entry of a holdings widget editor that opens the picker for the widget's group.
class WidgetTargetGroupTile : public ConsumerWidget {
    Q_OBJECT
public:
    WidgetTargetGroupTile(std::string widgetType, std::optional<HoldingsWeightGrouping> grouping,
                          std::optional<std::string> currentId, std::function<void(const std::string&)> onChanged,
                          QWidget* parent = nullptr);
    void open();
    int targetCount() const { return count_; }

protected:
    void build() override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string type_;
    std::optional<HoldingsWeightGrouping> grouping_;
    std::optional<std::string> currentId_;
    std::function<void(const std::string&)> onChanged_;
    QLabel* subtitle_ = nullptr;
    int count_ = 0;
};

}  // namespace qv
