#pragma once

#include "core/domain/dashboard_orientation.h"
#include "features/dashboard/presentation/dashboard_template_page.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct DashboardTemplateDefinition;
struct DashboardWidgetDraft;

// The full page that adds to a dashboard tab: the built-in templates (each opens its template page) and
// every widget kind for the orientation, previewed at the size it takes on the grid. It changes nothing
// itself: a chosen kind gives a draft to the view; an applied template closes it.
class WidgetPickerPage : public QWidget {
    Q_OBJECT
public:
    WidgetPickerPage(std::string tabId, DashboardOrientation orientation, double availableWidth,
                     std::function<QString(DashboardOrientation)> tabLabel, QWidget* parent = nullptr);

    std::function<void(const DashboardWidgetDraft&)> onDraft;
    std::function<void()> onClose;

    void openTemplate(const DashboardTemplateDefinition& definition);
    void chooseKind(const std::string& type);
    // Shown over the whole content of the context's window, as a pushed page; close() takes it away.
    void showOver(QWidget* context);
    void close();

private:
    std::string tabId_;
    DashboardOrientation orientation_;
    std::function<QString(DashboardOrientation)> tabLabel_;
};

}  // namespace qv
