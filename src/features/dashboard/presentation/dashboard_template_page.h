#pragma once

#include "core/domain/dashboard_orientation.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;

namespace qv {

struct DashboardTemplateDefinition;

// The plain, wrapping label of the picker and template pages: bold, or muted.
QLabel* dashboardPickerLabel(const QString& text, QWidget* parent, bool bold = false, bool muted = false);
// Makes `page` the styled page `objectName` of the picker and template pages; returns the frameless,
// resizing scroll area for its content.
QScrollArea* dashboardPickerScroll(QWidget* page, const char* objectName);

// One template for one tab: its two layouts as scaled-down grids and the apply button, which asks which
// layouts to overwrite and applies the template to them.
class DashboardTemplatePage : public QWidget {
    Q_OBJECT
public:
    // The tab's name in an orientation, as the navigation shows it.
    using TabLabel = std::function<QString(DashboardOrientation)>;
    DashboardTemplatePage(const DashboardTemplateDefinition& definition, std::string tabId,
                          DashboardOrientation orientation, TabLabel tabLabel, QWidget* parent = nullptr);

    // Called with true after the template was applied, with false when left with the back action.
    std::function<void(bool applied)> onDone;
    // Applies to the orientations without asking (what the dialog's confirm does).
    void applyTo(const std::vector<DashboardOrientation>& orientations);
    void apply();

private:
    std::string id_;
    std::string tabId_;
    DashboardOrientation orientation_;
    TabLabel tabLabel_;
};

}  // namespace qv
