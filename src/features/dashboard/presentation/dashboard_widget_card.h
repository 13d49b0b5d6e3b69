#pragma once

#include <QColor>
#include <QFrame>
#include "features/dashboard/presentation/cached_paint.h"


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
    QSize badgeSize() const;
    // The title as drawn: none on a small card.
    QString shownTitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
    QString icon_;
    QString title_;
    bool small_;
    QWidget* body_;
    void paintCard(QPainter& painter, const QColor& accent, const QColor& card, const QColor& text);
    CachedPaint cache_;
};

}  // namespace qv
