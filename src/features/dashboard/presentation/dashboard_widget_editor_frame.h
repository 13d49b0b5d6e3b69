#pragma once

#include "core/domain/dashboard_orientation.h"
#include "core/widgets/kit_style.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace qv {

class AppPage;
class Chip;
class ListRow;
struct DashboardWidgetDefinition;
enum class DashboardWidgetSize;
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

// A checkable chip of a choice, reachable by keyboard.
Chip* dashboardEditorChip(const QString& text, const QString& objectName, bool selected, QWidget* parent);
// Chips in a wrapping row (the chips move into it).
QWidget* dashboardEditorChipRow(const std::vector<Chip*>& chips, QWidget* parent);
// A bold heading with its chips in a wrapping row below it.
QWidget* dashboardEditorChipSection(const QString& heading, const std::vector<Chip*>& chips, QWidget* parent);

// The size section: a chip per size the kind supports (named `namePrefix` + the stored size), the current
// one selected; a tap hands the size on.
QWidget* dashboardEditorSizeSection(const DashboardWidgetDefinition& definition, DashboardWidgetSize current,
                                    const QString& namePrefix, std::function<void(DashboardWidgetSize)> onPick,
                                    QWidget* parent);

// A settings tile that opens a dialog: title, the current choice below, a chevron at the end.
ListRow* dashboardEditorTile(const QString& objectName, const QString& title, const QString& subtitle,
                             std::function<void()> onTap, QWidget* parent);

// The card with the live preview of what would be saved, centred (a tappable preview when `interactive`).
QFrame* dashboardEditorPreviewFrame(const DashboardWidgetDefinition& definition, const DashboardWidgetInstance& preview,
                                    const std::string& tabId, DashboardOrientation orientation, double maxWidth,
                                    double cellExtent, const QString& objectName, QWidget* parent,
                                    bool interactive = false);
// The card with the live preview of what would be saved and the kind's description below it.
QFrame* dashboardEditorPreviewCard(const DashboardWidgetDefinition& definition, const DashboardWidgetInstance& preview,
                                   const std::string& tabId, DashboardOrientation orientation, double maxWidth,
                                   double cellExtent, const QString& objectName, QWidget* parent);

// The instance an editor edits, or null when the tab or the widget is gone.
const DashboardWidgetInstance* findEditedWidgetInstance(const DashboardWorkspace& workspace, const std::string& tabId,
                                                        DashboardOrientation orientation, const std::string& id);

}  // namespace qv
