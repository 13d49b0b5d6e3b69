#pragma once

#include <QWidget>

#include <memory>

namespace qv {

class LineChart;
struct NetWorthHistory;
struct NetWorthChartPoints;

// Net worth day by day as one curved line with a gradient area, thinned to at most 181 points; a "—"
// box with fewer than two days. Hovering or pressing shows the nearest day and its net worth.
class NetWorthChart : public QWidget {
    Q_OBJECT
public:
    explicit NetWorthChart(int height = 220, QWidget* parent = nullptr);
    ~NetWorthChart() override;
    void setHistory(const NetWorthHistory& history);
    LineChart* chart() const { return chart_; }

private:
    LineChart* chart_;
    std::shared_ptr<const NetWorthChartPoints> points_;
};

}  // namespace qv
