#pragma once

#include <QWidget>

namespace qv {

// The product mark, drawn in the theme's colours (light on dark schemes, dark on light ones).
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(int size, QWidget* parent = nullptr);
    void setMarkSize(int size);
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
};

}  // namespace qv
