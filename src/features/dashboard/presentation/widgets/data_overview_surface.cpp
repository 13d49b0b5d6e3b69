/*
 * Draws a card washed in an accent colour and gives callers an empty layout to fill. The
 * constructor stacks an optional title label above that layout, and paintEvent lays the background
 * under both in the same accent.
 */
#include "features/dashboard/presentation/widgets/data_overview_surface.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/dashboard_accent.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qv {

DataOverviewSurface::DataOverviewSurface(QString title, QColor accent, int margin, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), accent_(accent) {
    setObjectName("data_overview_surface");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(margin, margin, margin, margin);
    v->setSpacing(2);
    // A title made only of spaces gets no label either, though title_ keeps the text as given.
    if (!title_.trimmed().isEmpty()) {
        auto* line = new QLabel(title_);
        line->setObjectName("data_overview_title");
        line->setTextFormat(Qt::PlainText);
        setTextStyle(line, TextStyle::labelMedium);
        line->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(cssColor(accent_)));
        // Ignored width keeps a long title from setting the card's minimum width.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        v->addWidget(line);
    }
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    v->addLayout(content_, 1);
}

void DataOverviewSurface::paintEvent(QPaintEvent*) {
    const auto& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = dashboardCardPath(this, 16);
    p.fillPath(path, theme.colors.surface);
    // The tint is translucent, so the surface colour goes down first; dark themes take 14% accent,
    // others 8%.
    p.fillPath(path, withOpacity(accent_, theme.brightness == Brightness::dark ? 0.14 : 0.08));
    p.setPen(QPen(withOpacity(accent_, 0.28), 1));
    p.drawPath(path);
}

}  // namespace qv
