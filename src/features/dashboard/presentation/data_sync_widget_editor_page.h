#pragma once

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QWidget>

#include "core/domain/dashboard_orientation.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace qv {

struct DashboardWidgetDraft;

// The editor of a data sync widget: its size and accent, with a live preview. It has no props: saving an
// existing widget writes only those two.
class DataSyncWidgetEditorPage : public ConsumerWidget {
    Q_OBJECT
public:
    DataSyncWidgetEditorPage(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                             QWidget* parent = nullptr);
    ~DataSyncWidgetEditorPage() override;

    bool isCreating() const { return instanceId_ == "new"; }
    bool isMissing() const { return missing_; }
    DashboardWidgetSize size() const { return size_; }
    const std::optional<std::string>& accent() const { return accent_; }
    DashboardWidgetInstance previewInstance() const;

    void setSize(DashboardWidgetSize size);
    void setAccent(std::optional<std::string> accent);
    void save();

    std::function<void(const DashboardWidgetDraft&)> onDraft;
    std::function<void()> onClose;

protected:
    void build() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildBody();
    std::optional<DashboardWidgetInstance> storedInstance() const;
    void close();

    std::string instanceId_;
    std::string tabId_;
    DashboardOrientation orientation_;
    bool loaded_ = false;
    bool missing_ = false;
    DashboardWidgetSize size_ = DashboardWidgetSize::small;
    std::optional<std::string> accent_;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* saveAction_ = nullptr;
};

}  // namespace qv
