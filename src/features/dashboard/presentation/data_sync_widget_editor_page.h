#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <optional>
#include <string>

namespace qv {

// The editor of a data sync widget: its size and accent, with a live preview. It has no props: saving an
// existing widget writes only those two.
class DataSyncWidgetEditorPage : public DashboardWidgetEditorPageOf<DataSyncWidgetEditorPage> {
    Q_OBJECT
public:
    using DashboardWidgetEditorPageOf::DashboardWidgetEditorPageOf;
    static constexpr DashboardWidgetEditorNames kNames{"DataSyncWidgetEditorPage", "DataSyncEditor", "data_sync"};

    DashboardWidgetInstance previewInstance() const;
    void save() override;

private:
    // The hooks the base runs.
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;
};

}  // namespace qv
