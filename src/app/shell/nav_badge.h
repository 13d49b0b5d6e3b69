#pragma once

#include <QWidget>

namespace qv {

// A small count in the error colour; "99+" from 100, hidden at 0.
class NavCountBadge : public QWidget {
    Q_OBJECT
public:
    explicit NavCountBadge(int count = 0, QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }
    QString text() const;
    QSize sizeHint() const override;

    // Draws a badge with its top-right corner at `topRight` (used by the navigation items).
    static void paint(class QPainter& painter, const QPoint& topRight, int count, const QWidget* context);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
};

}  // namespace qv
