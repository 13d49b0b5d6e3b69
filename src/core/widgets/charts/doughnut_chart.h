#pragma once

#include <QWidget>

#include <vector>

namespace qv {

// A ring of sections sized by their values, in the chart palette, with gaps between them and no
// labels. Changes animate linearly over 150 ms.
class DoughnutChart : public QWidget {
    Q_OBJECT
public:
    // `radius` is the ring's thickness beyond the centre hole of `holeRadius`.
    DoughnutChart(double radius = 52, double holeRadius = 36, double gap = 2, QWidget* parent = nullptr);
    void setValues(std::vector<double> values);
    const std::vector<double>& values() const { return values_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> values_;
    std::vector<double> from_;
    double radius_;
    double hole_;
    double gap_;
    double progress_ = 1;
};

}  // namespace qv
