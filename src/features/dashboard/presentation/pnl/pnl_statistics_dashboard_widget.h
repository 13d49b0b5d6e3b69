#pragma once

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QString>

#include <memory>

class QVBoxLayout;

namespace qv {

class PnlStatisticsChart;
struct PnlStatisticsData;

// The range a widget shows after it got a new instance: kept while the stored period and range are
// unchanged and it still suits the period; else the stored range when it suits the period, else the
// period's default.
PnlStatisticsRange pnlStatisticsRangeAfterUpdate(PnlStatisticsRange shown, const PnlStatisticsConfig& previous,
                                                 const PnlStatisticsConfig& next);

// What the registry builds for a "pnl_statistics" instance: sample data in previews, the live lines
// otherwise. The range chips switch the window in place without storing it; the previous data stays
// on screen while the same request recomputes.
class PnlStatisticsDashboardWidget : public ConsumerWidget {
    Q_OBJECT
public:
    explicit PnlStatisticsDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);
    ~PnlStatisticsDashboardWidget() override;

    void setBuildContext(DashboardWidgetBuildContext context);
    PnlStatisticsRange range() const { return range_; }
    void setRange(PnlStatisticsRange range);
    // The chart while data is shown, else nullptr.
    PnlStatisticsChart* chart() const { return chart_; }

protected:
    void build() override;

private:
    PnlStatisticsConfig config() const;
    void showData(const PnlStatisticsConfig& config, std::shared_ptr<const PnlStatisticsData> data, QColor accent);
    void showState(const PnlStatisticsConfig& config, const QString& title, QColor accent, QWidget* body);
    void setHeader(const PnlStatisticsConfig& config, const QString& title, QColor accent);
    void setBody(QWidget* body);

    DashboardWidgetBuildContext context_;
    PnlStatisticsRange range_;
    std::shared_ptr<const PnlStatisticsData> shownData_;
    QWidget* surface_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QString headerKey_;
    QWidget* legend_ = nullptr;
    QWidget* note_ = nullptr;
    QWidget* body_ = nullptr;
    PnlStatisticsChart* chart_ = nullptr;
};

}  // namespace qv
