#pragma once

// One row of the cumulative P&L chart, and the text helpers the chart and its card share.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace qv {

class CumulativePnlChart;
class Decimal;
struct CumulativePnlGroup;

// The widget's font at a pixel size (at least 1) and weight.
QFont cumulativePnlFont(const QWidget* w, double pixels, QFont::Weight weight);
// A signed amount in compact form, in the widget's formatting locale.
QString cumulativePnlCompact(const QWidget* w, const Decimal& amount);

// One group: label column, then the bar with its value labels. Painted as a whole; the pointer goes to
// the list underneath, which finds the row by offset.
class CumulativePnlRowView : public QWidget {
public:
    CumulativePnlRowView(const CumulativePnlChart* chart, int index, QWidget* parent);
    // Takes the group now at this row's index (a refresh reuses the rows).
    void setGroup(const CumulativePnlGroup& g);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_() const;

    const CumulativePnlChart* chart_;
    int index_;
    QString label_, gain_, loss_, net_;
    QColor dot_;
};

}  // namespace qv
