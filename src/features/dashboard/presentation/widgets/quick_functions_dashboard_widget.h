#pragma once

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/quick_functions.h"
#include "features/dashboard/presentation/cached_paint.h"
#include "platform/state/consumer_widget.h"

class QGridLayout;

namespace qv {

class AppLocalizations;

QString quickFunctionLabel(const AppLocalizations& l, DashboardQuickFunction function);
// The icon font ligature of the function.
const char* quickFunctionIcon(DashboardQuickFunction function);

// Up to four shortcuts in two rows of two, in the widget's accent. The preview counts the app lock as on
// and reacts to nothing; the live widget follows the app lock and performs the shortcuts.
class QuickFunctionsDashboardWidget : public ConsumerWidget {
    Q_OBJECT
public:
    explicit QuickFunctionsDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);

    void tap(DashboardQuickFunction function);

protected:
    void build() override;
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardWidgetBuildContext context_;
    QGridLayout* grid_ = nullptr;
    std::optional<bool> shownLockEnabled_;
    CachedPaint background_;
};

}  // namespace qv
