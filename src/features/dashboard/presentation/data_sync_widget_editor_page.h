#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "features/dashboard/presentation/dashboard_widget_editor_page.h"

#include <optional>
#include <string>

namespace qv {

// The editor of a data sync widget: its size and accent, with a live preview. It has no props: saving an
// existing widget writes only those two.
class DataSyncWidgetEditorPage : public DashboardWidgetEditorPage {
    Q_OBJECT
public:
    DataSyncWidgetEditorPage(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                             QWidget* parent = nullptr);

    DashboardWidgetInstance previewInstance() const;
    void save() override;

protected:
    void loadInitial(const std::optional<DashboardWidgetInstance>& stored) override;
    void rebuildBody() override;
};

}  // namespace qv
