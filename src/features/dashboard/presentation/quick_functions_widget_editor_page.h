#pragma once

#include "core/domain/dashboard_orientation.h"
#include "platform/state/consumer_widget.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace qv {

class AppPage;
class DashboardAccentPicker;
struct DashboardWidgetDraft;
enum class DashboardQuickFunction;

// The editor of a quick actions widget: which functions (at most four) in which order, and the accent.
// For a new widget ("new") saving hands a draft back; for an existing one it writes the widget and closes.
// Nothing is written before saving.
class QuickFunctionsWidgetEditorPage : public ConsumerWidget {
    Q_OBJECT
public:
    QuickFunctionsWidgetEditorPage(std::string instanceId, std::string tabId, DashboardOrientation orientation,
                                   QWidget* parent = nullptr);
    ~QuickFunctionsWidgetEditorPage() override;

    bool isCreating() const { return instanceId_ == "new"; }
    const std::vector<DashboardQuickFunction>& selected() const { return selected_; }
    const std::optional<std::string>& accent() const { return accent_; }

    // The editing operations, as the rows and switches run them.
    void toggle(DashboardQuickFunction function, bool on);
    // Moves the function at `from` so that it ends at index `to`.
    void reorder(int from, int to);
    void setAccent(std::optional<std::string> accent);
    void save();

    // A new widget was saved.
    std::function<void(const DashboardWidgetDraft&)> onDraft;
    // Leave the page (after saving an existing widget, or back).
    std::function<void()> onClose;

protected:
    void build() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadInitial();
    void rebuildBody();
    QWidget* buildSelectedList(QWidget* parent);
    QWidget* buildAvailableList(QWidget* parent);
    void close();

    std::string instanceId_;
    std::string tabId_;
    DashboardOrientation orientation_;
    bool loaded_ = false;
    bool missing_ = false;
    bool lockEnabled_ = true;
    std::optional<std::string> accent_;
    std::vector<DashboardQuickFunction> selected_;
    AppPage* page_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* saveAction_ = nullptr;
};

}  // namespace qv
