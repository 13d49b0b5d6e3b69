#include "features/dashboard/presentation/dashboard_widget_card.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr double kRadius = 16;

// The accent's rounded badge holding the icon.
class AccentBadge : public QWidget {
public:
    AccentBadge(QColor accent, QString icon, bool small, QWidget* parent)
        : QWidget(parent), accent_(accent), icon_(std::move(icon)), iconSize_(small ? 17 : 20) {
        setFixedSize(small ? QSize(30, 30) : QSize(36, 36));
        setObjectName("DashboardWidgetCardBadge");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor accent = accent_.isValid() ? accent_ : Theme::of(this).colors.primary;
        p.setBrush(withOpacity(accent, 0.15));
        p.drawRoundedRect(rect(), 12, 12);
        const auto pixmap = material_icons::icon(icon_, accent).pixmap(iconSize_, iconSize_);
        p.drawPixmap((width() - iconSize_) / 2, (height() - iconSize_) / 2, pixmap);
    }

private:
    QColor accent_;
    QString icon_;
    int iconSize_;
};

}  // namespace

DashboardWidgetCard::DashboardWidgetCard(QColor accent, const QString& icon, const QString& title,
                                         DashboardWidgetSize size, QWidget* body, QWidget* parent)
    : QFrame(parent), accent_(accent), body_(body) {
    setObjectName("DashboardWidgetCard");
    const bool small = size == DashboardWidgetSize::small;
    const int padding = small ? 12 : 16;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new AccentBadge(accent, icon, small, this));
    if (!small) {
        auto* label = new QLabel(this);
        label->setObjectName("DashboardWidgetCardTitle");
        label->setTextFormat(Qt::PlainText);
        setTextStyle(label, TextStyle::titleSmall);
        auto f = label->font();
        f.setWeight(QFont::Bold);
        label->setFont(f);
        label->setMinimumWidth(1);
        label->setText(title);
        label->setToolTip(title);
        header->addWidget(label, 1);
    } else {
        header->addStretch(1);
    }
    column->addLayout(header);
    if (body) column->addWidget(body, 1);
}

void DashboardWidgetCard::paintEvent(QPaintEvent*) {
    const auto& colors = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, kRadius, kRadius);
    const QColor card = colors.surface;
    const QColor accent = accent_.isValid() ? accent_ : colors.primary;
    p.fillPath(shape, card);
    QLinearGradient wash(r.topLeft(), r.bottomRight());
    wash.setColorAt(0, withOpacity(accent, 0.10));
    wash.setColorAt(1, withOpacity(card, 0.0));
    p.fillPath(shape, wash);
    p.setPen(QPen(withOpacity(accent, 0.22), 1));
    p.drawPath(shape);
}

}  // namespace qv
