#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace qv {

enum class DashboardQuickFunction;

// The editor of a quick actions widget: which functions (at most four) in which order, and the accent.
// For a new widget ("new") saving hands a draft back; for an existing one it writes the widget and closes.
// Nothing is written before saving.
class QuickFunctionsWidgetEditorPage : public DashboardWidgetEditorPageOf<QuickFunctionsWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"QuickFunctionsWidgetEditorPage", "QuickFunctionsEditor",
                                                       "quick_add"};

    const std::vector<DashboardQuickFunction>& selected() const { return selected_; }

    // The editing operations, as the rows and switches run them.
    void toggle(DashboardQuickFunction function, bool on);
    // Moves the function at `from` so that it ends at index `to`.
    void reorder(int from, int to);
    void save() override;

private:
    // The hooks the base runs.
    void watchSources() override;
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;

    QWidget* buildSelectedList(QWidget* parent);
    QWidget* buildAvailableList(QWidget* parent);
    // A row's name (and the app lock's note when it needs one) and its switch.
    QVBoxLayout* functionTexts(DashboardQuickFunction function, QWidget* row) const;
    QWidget* functionSwitch(DashboardQuickFunction function, bool on, QWidget* row);

    bool lockEnabled_ = true;
    std::vector<DashboardQuickFunction> selected_;
};

}  // namespace qv
