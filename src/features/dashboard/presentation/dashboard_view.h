#pragma once

#include "core/domain/dashboard_orientation.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace qv {

class AppLocalizations;
class AppPage;
class IconLabel;
class DashboardGridSync;
class SlotGridView;
struct DashboardLayout;
struct DashboardWidgetInstance;

// One dashboard tab in the window's orientation: its layout on a slot grid, each widget built through the
// widget registry, with edit mode (drag, resize, sizes, delete, edit) and the placeholders of empty, not
// configured and damaged layouts.
class DashboardView : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string& location)> push;
        std::function<void(const std::string& location)> go;
    };
    // The page title for the orientation; asked on every build.
    using Title = std::function<QString(ProviderContainer&, const AppLocalizations&, DashboardOrientation)>;

    DashboardView(std::string tabId, Title title, Navigation navigation = {}, QWidget* parent = nullptr);
    ~DashboardView() override;

    const std::string& tabId() const { return tabId_; }
    std::optional<DashboardOrientation> orientation() const { return orientation_; }
    bool isEditing() const { return editing_; }
    void setEditing(bool editing);
    void exitEditing() { setEditing(false); }
    AppPage* appPage() const { return page_; }
    SlotGridView* gridView() const { return grid_; }
    DashboardGridSync& sync() { return *sync_; }

    // The edit-mode operations, as the overlay runs them.
    void changeWidgetSize(const std::string& widgetId, int size);
    void removeWidget(const std::string& widgetId);
    void openEditor(const std::string& widgetId);
    // Adds a new widget of the kind with its defaults in the first free cells.
    void addWidgetOfType(const std::string& type);

protected:
    void build() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DashboardOrientation resolveOrientation() const;
    void rebuildController();
    void runScheduledSync();
    void rebuildItemWidgets();
    QWidget* buildWidget(const DashboardWidgetInstance& instance);
    QWidget* buildOverlay(const std::string& widgetId, QWidget* parent);
    void confirmDelete(const std::string& widgetId);
    void showAddMenu();
    void updateActions(const DashboardLayout& layout, bool invalid);

    std::string tabId_;
    Title title_;
    Navigation navigation_;
    std::optional<DashboardOrientation> orientation_;
    bool editing_ = false;
    std::unique_ptr<DashboardGridSync> sync_;

    AppPage* page_ = nullptr;
    QWidget* banner_ = nullptr;
    IconLabel* bannerIcon_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QWidget* bannerReview_ = nullptr;
    QWidget* bannerClose_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    SlotGridView* grid_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QToolButton* backupAction_ = nullptr;
    QToolButton* addAction_ = nullptr;
    QToolButton* editAction_ = nullptr;
    std::string shownState_;
};

}  // namespace qv
