#pragma once

#include "core/domain/dashboard_orientation.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace qv {

class AppLocalizations;
class AppPage;
class ScrollColumn;
struct DashboardWorkspace;
class NavCustomTabEditor;

// "Portrait <n widgets | Not configured> · Landscape <…>" of one workspace tab; both parts "Not configured"
// when the workspace lacks the tab.
QString dashboardLayoutStatusText(const AppLocalizations& l10n, const DashboardWorkspace& workspace,
                                  const std::string& tabId);
// Columns of the tab editor's icon grid for the width it has: one per 52 pixels, 6 to 8.
int navIconGridColumns(int availableWidth);
// The orientation a page of this size edits: landscape only when strictly wider than tall.
DashboardOrientation navOrientationForSize(int width, int height);

// The custom navigation tabs of the orientation in use (caption, icon, on/off), the reuse of the other
// orientation's dashboard page, and whether the dashboard configuration is backed up.
class NavigationSettingsPage : public ConsumerWidget {
    Q_OBJECT
public:
    using Push = std::function<void(const std::string& location)>;
    explicit NavigationSettingsPage(Push push, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    DashboardOrientation orientation() const { return orientation_; }
    std::optional<int> editedSlot() const { return editedSlot_; }
    void openEditor(int slot);
    void closeEditor();
    // The reuse flow for a workspace tab, with the tab's label in the current orientation.
    void reuse(const std::string& tabId, const QString& label);

protected:
    void build() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void takeOrientationFromWindow();
    void rebuildTabs();
    void rebuildEditor();
    void rebuildBackup();

    Push push_;
    AppPage* appPage_ = nullptr;
    ScrollColumn* column_ = nullptr;
    QVBoxLayout* orientationBox_ = nullptr;
    QVBoxLayout* tabsBox_ = nullptr;
    QVBoxLayout* editorBox_ = nullptr;
    QVBoxLayout* backupBox_ = nullptr;
    NavCustomTabEditor* editor_ = nullptr;
    DashboardOrientation orientation_ = DashboardOrientation::portrait;
    std::optional<int> editedSlot_;
};

// The reuse question: true only when the confirm button was pressed.
QFuture<bool> showDashboardReuseDialog(QWidget* context, const DashboardWorkspace& workspace, const std::string& tabId,
                                       DashboardOrientation current, const QString& label);

}  // namespace qv
