/*
 * Draws one calendar day and supplies the day key and title line that the calendar and its
 * dashboard widget share. A cell settles its texts, tooltip, accessible name and focus policy
 * once, in its constructor, and painting then only fits those stored strings into whatever size
 * the layout gives it. New data, another language or a switch of privacy mode therefore needs new
 * cells rather than a repaint. The factory at the end hands the cell out as a QAbstractButton, so
 * the class itself stays private here.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_calendar_parts.h"

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/time/day_key.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/pnl/daily_pnl_day_detail_dialog.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The mask takes the place of the sign as well as the digits. Otherwise a plus is put before gains
// only: zero stays bare, and a loss relies on the minus of the formatted number.
QString compactDailyAmount(const QWidget* w, const Decimal& amount) {
    if (privacyModeEnabled()) return QStringLiteral("••••");
    const double v = amount.toDouble();
    const auto text = formatCompactNumber(formattingLocale(w), v);
    return v > 0 ? QStringLiteral("+") + text : text;
}

// One day of the calendar, painted; a button (keyboard and pointer) only when it can be tapped.
class DailyPnlDayCell : public QAbstractButton {
public:
    // The body reads `point_` because `point` has already been moved from. The parent also serves
    // as the widget whose locale and language the texts are formatted with.
    DailyPnlDayCell(std::int64_t epochDay, std::optional<DailyPnlCalendarPoint> point, std::string currency,
                    DashboardWidgetSize size, const DailyPnlCalendarConfig& config, bool compact, bool today,
                    std::function<void()> onTap, QWidget* parent)
        : QAbstractButton(parent), epochDay_(epochDay), point_(std::move(point)), size_(size), config_(config),
          compact_(compact), today_(today) {
        setObjectName(QStringLiteral("daily_pnl_day_%1").arg(dailyPnlCalendarKey(epochDay)));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        const auto& l = l10nOrEnglish(parent);
        const QString date = formatDaySkeleton(parent, epochDay, "yMMMd");
        QStringList parts;
        if (point_) {
            if (config_.showAmount && point_->amount)
                parts << formatMoney(parent, point_->amount, QString::fromStdString(currency),
                                     MoneyFormat{.signedValue = true});
            if (config_.showPercent && point_->percent)
                parts << formatPercent(parent, point_->percent->toDouble(),
                                       PercentFormat{.decimalDigits = 2, .signedValue = true});
            // An unpriced day drops the figures gathered above and carries the partial note alone.
            // A day that gave no figure falls back to the missing-rate note, so the join below
            // never gets an empty list.
            if (point_->unpriced)
                parts = {l.dashboardDailyPnlPartialNote()};
            else if (parts.isEmpty())
                parts << l.dashboardDailyPnlFxMissing(QString::fromStdString(currency));
            setToolTip(date + QStringLiteral(" · ") + parts.join(QStringLiteral(" · ")));
        }
        setAccessibleName(point_ ? date + QStringLiteral(", ") + parts.join(QStringLiteral(", ")) : date);
        // A tap needs both a point and a callback. The focus policy set here is also the record of
        // that decision, which `tappable()` reads back.
        if (point_ && onTap) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            connect(this, &QAbstractButton::clicked, this, [tap = std::move(onTap)] { tap(); });
        } else {
            setFocusPolicy(Qt::NoFocus);
        }
        if (point_) {
            // A dash marks a value that is missing on a day that has a point; a day without a
            // point keeps both texts empty.
            if (config_.showAmount) amountText_ = point_->amount ? compactDailyAmount(parent, *point_->amount) : "—";
            if (config_.showPercent) {
                // With the amount on the line above, its sign speaks for both, so -1.25% is
                // written as 1.25%. Shown alone, the percentage keeps its own sign.
                const bool both = config_.showAmount;
                percentText_ = !point_->percent ? QStringLiteral("—")
                               : both ? formatPercent(parent, std::abs(point_->percent->toDouble()),
                                                      PercentFormat{.decimalDigits = 2})
                                      : formatPercent(parent, point_->percent->toDouble(),
                                                      PercentFormat{.decimalDigits = 2, .signedValue = true});
            }
        }
        const auto c = civilFromEpochDay(epochDay);
        // The compact strip can cross a month boundary, so its cells name the month too; in a
        // month grid the day number is enough.
        dayText_ = compact_ ? formatDaySkeleton(parent, epochDay, "Md") : QString::number(c.day);
    }

    bool tappable() const { return focusPolicy() != Qt::NoFocus; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        const auto market = MarketColors::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fg = theme.colors.onSurface;
        QColor bg;
        // The tint follows the amount even when only the percentage is displayed. A zero or
        // missing amount leaves `bg` invalid, which skips the fill below.
        if (point_ && point_->amount && !point_->amount->isZero()) {
            fg = point_->amount->isNegative() ? market.down : market.up;
            bg = fg;
            bg.setAlphaF(0.16);
        }
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const double radius = dailyPnlIsLarge(size_) ? 6 : 7;
        if (bg.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(r, radius, radius);
        }
        if (hasFocus()) {
            // The ring is inset by one more pixel because a pen two wide reaches one pixel outside
            // its path and would otherwise leave the tinted area.
            p.setPen(QPen(theme.colors.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        }
        const double h = r.height();
        const double maxDay = dailyPnlIsLarge(size_) ? 11 : 10;
        const double maxAmount = dailyPnlIsLarge(size_) ? 12 : 11;
        QFont dayFont = font();
        // The date grows with the cell between fixed limits: a height of 40 gives 8.8 points,
        // while 60 would give 13.2 and is held at 11 in a large widget or 10 elsewhere.
        dayFont.setPointSizeF(std::clamp(0.22 * h, 7.0, maxDay));
        dayFont.setBold(today_);
        const QRectF inner = r.adjusted(4, 2, -3, -2);
        // A narrow cell takes the date smaller rather than cutting it ("2/1" of "2/16").
        if (const double w = QFontMetricsF(dayFont).horizontalAdvance(dayText_); w > inner.width() && w > 0)
            dayFont.setPointSizeF(std::max(4.0, dayFont.pointSizeF() * inner.width() / w));
        p.setFont(dayFont);
        p.setPen(today_ ? theme.colors.primary : theme.colors.onSurfaceVariant);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, dayText_);

        QStringList lines;
        if (!amountText_.isEmpty()) lines << amountText_;
        if (!percentText_.isEmpty()) lines << percentText_;
        if (lines.isEmpty()) return;
        const double amountSize = std::clamp(0.28 * h, 7.0, maxAmount);
        // At a height of 40 in a large widget the amount gets 11.2 points and the percentage below
        // it about 8.7. The amount is at least 7, so the bounds 6.5 and `amountSize` never cross,
        // which std::clamp requires.
        const double percentSize =
            lines.size() == 2 ? std::clamp(0.78 * amountSize, 6.5, amountSize) : amountSize;
        // Scaled down together until the widest line fits.
        double scale = 1.0;
        // One common factor keeps the two lines in proportion: 40 pixels of room for a text 50
        // wide gives 0.8 for both. Index 0 is the percentage when there is no amount, hence the
        // extra test.
        for (int i = 0; i < lines.size(); ++i) {
            QFont f = font();
            f.setPointSizeF(i == 0 && !amountText_.isEmpty() ? amountSize : percentSize);
            const double w = QFontMetricsF(f).horizontalAdvance(lines[i]);
            if (w > inner.width()) scale = std::min(scale, inner.width() / w);
        }
        // Lines are stacked upwards from the bottom edge, last one first, so the percentage sits
        // below the amount and a single line still rests at the bottom.
        double y = inner.bottom();
        p.setPen(fg);
        for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
            QFont f = font();
            const bool isAmount = i == 0 && !amountText_.isEmpty();
            // The floor keeps the size positive when a tiny cell leaves no inner width, since Qt
            // rejects point sizes of zero or less.
            f.setPointSizeF(std::max(4.0, (isAmount ? amountSize : percentSize) * scale));
            p.setFont(f);
            const QFontMetricsF fm(f);
            p.drawText(QRectF(inner.left(), y - fm.height(), inner.width(), fm.height()),
                       Qt::AlignLeft | Qt::AlignBottom, lines[i]);
            y -= fm.height();
        }
    }
    // Return and Enter go through `click()`, which emits `clicked` and so runs the same callback
    // as the pointer. Other keys stay with the base class.
    void keyPressEvent(QKeyEvent* e) override {
        if (tappable() && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

private:
    std::int64_t epochDay_;
    std::optional<DailyPnlCalendarPoint> point_;
    DashboardWidgetSize size_;
    DailyPnlCalendarConfig config_;
    bool compact_;
    bool today_;
    // An empty amount or percentage means that line is not drawn at all.
    QString dayText_, amountText_, percentText_;
};

}  // namespace

// 16 February 2024 becomes 20240216. Keys sort by date but have gaps at month ends, so day
// arithmetic must be done on epoch days before converting.
std::int64_t dailyPnlCalendarKey(std::int64_t epochDay) {
    const auto c = civilFromEpochDay(epochDay);
    return static_cast<std::int64_t>(c.year) * 10000 + c.month * 100 + c.day;
}

QString dailyPnlCalendarTitle(const QWidget* w, const std::string& currency) {
    return l10nOrEnglish(w).dashboardDailyPnlWidgetTitle() + QStringLiteral(" · ") + QString::fromStdString(currency);
}

// The label comes back without a parent, and the layout it is added to takes it over. Its ignored
// width lets a long title be cut instead of forcing the widget wider.
QLabel* dailyPnlTitleLabel(const QString& text, QColor accent, DashboardWidgetSize size) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName("daily_pnl_title");
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(dailyPnlIsLarge(size) ? 13 : 11.5);
    label->setFont(f);
    // `name()` yields #rrggbb, so an alpha in the accent has no effect here; an invalid accent
    // keeps the default text colour.
    if (accent.isValid()) label->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The cell belongs to `parent` until a layout moves it elsewhere. An empty `onTap` gives a cell
// that takes no focus.
QAbstractButton* createDailyPnlDayCell(std::int64_t epochDay, std::optional<DailyPnlCalendarPoint> point,
                                       std::string currency, DashboardWidgetSize size,
                                       const DailyPnlCalendarConfig& config, bool compact, bool today,
                                       std::function<void()> onTap, QWidget* parent) {
    return new DailyPnlDayCell(epochDay, std::move(point), std::move(currency), size, config, compact, today,
                               std::move(onTap), parent);
}

}  // namespace qv
