#pragma once

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/holdings_data/data_overview_models.h"
#include "features/dashboard/presentation/dashboard_content_widget.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace qv {

// One figure (or a figure in both modes, one under the other) with its label under it. The value
// shrinks to fit the width; the label is cut with an ellipsis.
class DataOverviewMetricTile : public QWidget {
    Q_OBJECT
public:
    struct Line {
        QString text;
        QColor color;
    };
    DataOverviewMetricTile(std::vector<Line> values, QString label, QColor accent, double valueSize,
                           QWidget* parent = nullptr);

    const std::vector<Line>& values() const { return values_; }
    const QString& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Line> values_;
    QString label_;
    QColor accent_;
    double valueSize_;
};

// The whole tile for one computed record: one figure, two stacked figures, a figure in both modes, or
// the message that replaces them (no accounts, missing exchange rate).
class DataOverviewView : public QWidget {
    Q_OBJECT
public:
    DataOverviewView(const DataOverviewConfig& config, const DataOverviewMetrics& metrics, QColor accent,
                     QWidget* parent = nullptr);
};

// What the registry builds for a "data_overview" instance: sample figures in previews, the live figures
// of its scope otherwise (the previous figures stay while new ones compute).
class DataOverviewDashboardWidget : public DashboardContentWidget {
    Q_OBJECT
public:
    explicit DataOverviewDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);

protected:
    void build() override;

private:

};

}  // namespace qv
