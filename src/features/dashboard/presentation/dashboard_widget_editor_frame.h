#pragma once

#include "core/domain/dashboard_orientation.h"
#include "core/widgets/kit_style.h"

#include <QString>

#include <functional>
#include <string>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace qv {

class AppPage;
struct DashboardWidgetInstance;
struct DashboardWorkspace;

// The frame every widget editor page shares: a scrolling page with a centred column at most 720 px wide,
// a back button and the save action ("Add" while creating) in the page bar.
struct DashboardWidgetEditorFrame {
    AppPage* page = nullptr;
    QWidget* body = nullptr;
    QVBoxLayout* column = nullptr;
    QToolButton* back = nullptr;
    QPushButton* saveAction = nullptr;
};

// Builds the frame into `host` (which it fills). Object names are `namePrefix` + "Body", "Back" and
// "SaveAction", so each editor keeps its own.
DashboardWidgetEditorFrame buildDashboardWidgetEditorFrame(QWidget* host, const QString& namePrefix, bool creating,
                                                           std::function<void()> onBack,
                                                           std::function<void()> onSave);

// The editor's plain-text label in a kit text style; bold over the style, or muted.
QLabel* dashboardEditorLabel(const QString& text, QWidget* parent, TextStyle style, bool bold = false,
                             bool muted = false);

// A one-pixel rule in the outline colour between rows of a section.
QFrame* dashboardEditorDivider(QWidget* parent);

// The instance an editor edits, or null when the tab or the widget is gone.
const DashboardWidgetInstance* findEditedWidgetInstance(const DashboardWorkspace& workspace, const std::string& tabId,
                                                        DashboardOrientation orientation, const std::string& id);

}  // namespace qv
