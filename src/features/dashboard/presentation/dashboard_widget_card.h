#pragma once

#include <QColor>
#include <QFrame>

namespace qv {

enum class DashboardWidgetSize;

// A framed card for content shown in a widget's place: the accent-washed surface, a badge with the icon
// and, above the small size, the title; the body fills the rest. An invalid accent is the theme's primary
// colour, read when painting (so it follows the theme).
class DashboardWidgetCard : public QFrame {
    Q_OBJECT
public:
    DashboardWidgetCard(QColor accent, const QString& icon, const QString& title, DashboardWidgetSize size,
                        QWidget* body, QWidget* parent = nullptr);

    QWidget* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
    QWidget* body_;
};

}  // namespace qv
