#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "core/money/decimal.h"

namespace qv {

// Draws items as nested tiles sized by their values (the slice-and-dice layout), in the chart
// palette. Items should be positive and ordered as they are to be laid out.
class TreemapChart : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QString label;
        QString valueText;
        Decimal value;
    };

    explicit TreemapChart(int height = 200, QWidget* parent = nullptr);
    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Item> items_;
    int height_;
};

}  // namespace qv
