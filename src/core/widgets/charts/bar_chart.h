#pragma once

#include <QColor>
#include <QWidget>

#include <optional>
#include <vector>

namespace qv {

// A bar filled to a fraction (clamped to 0…1) over a faint track, with rounded corners.
class ProportionBar : public QWidget {
    Q_OBJECT
public:
    explicit ProportionBar(int height = 6, double radius = 4, QWidget* parent = nullptr);
    void setFraction(std::optional<double> fraction);
    void setColor(const QColor& color);
    std::optional<double> fraction() const { return fraction_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> fraction_;
    std::optional<QColor> color_;
    double radius_;
};

// Vertical bars from a shared zero line, in the chart palette's first colour (or one colour each).
class BarChart : public QWidget {
    Q_OBJECT
public:
    explicit BarChart(int height = 160, QWidget* parent = nullptr);
    void setValues(std::vector<double> values, std::vector<QColor> colors = {});

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> values_;
    std::vector<QColor> colors_;
};

}  // namespace qv
