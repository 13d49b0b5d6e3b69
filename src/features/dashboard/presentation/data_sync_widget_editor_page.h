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
    ~DataSyncWidgetEditorPage() override;

    DashboardWidgetSize size() const { return size_; }
    const std::optional<std::string>& accent() const { return accent_; }
    DashboardWidgetInstance previewInstance() const;

    void setSize(DashboardWidgetSize size);
    void setAccent(std::optional<std::string> accent);
    void save() override;

protected:
    void build() override;

private:
    void rebuildBody();

    DashboardWidgetSize size_ = DashboardWidgetSize::small;
    std::optional<std::string> accent_;
};

}  // namespace qv
