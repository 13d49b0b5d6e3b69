#include "features/dashboard/presentation/pnl/daily_pnl_dashboard_widget.h"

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

std::int64_t dailyCalendarKeyOfEpochDay(std::int64_t epochDay) {
    const auto c = civilFromEpochDay(epochDay);
    return static_cast<std::int64_t>(c.year) * 10000 + c.month * 100 + c.day;
}

DateTime firstOfMonth(std::int64_t year, int month) {
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    return DateTime::local(year, month, 1);
}

DateTime monthOf(const DateTime& date) { return firstOfMonth(date.year(), date.month()); }

std::int64_t monthIndex(const DateTime& d) { return d.year() * 12 + (d.month() - 1); }

bool isLarge(DashboardWidgetSize size) { return size == DashboardWidgetSize::large; }

QString dailyCalendarTitle(const QWidget* w, const std::string& currency) {
    return l10nOrEnglish(w).dashboardDailyPnlWidgetTitle() + QStringLiteral(" · ") + QString::fromStdString(currency);
}

QString compactDailyAmount(const QWidget* w, const Decimal& amount) {
    if (privacyModeEnabled()) return QStringLiteral("••••");
    const double v = amount.toDouble();
    const auto text = formatCompactNumber(formattingLocale(w), v);
    return v > 0 ? QStringLiteral("+") + text : text;
}

// The card under every state of the widget: low surface, radius 16, thin border, a diagonal accent wash.
class DailyPnlSurface : public QWidget {
public:
    DailyPnlSurface(QColor accent, QWidget* parent = nullptr) : QWidget(parent), accent_(accent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(r, 16, 16);
        p.fillPath(path, theme.colors.surface);
        QLinearGradient wash(r.topLeft(), r.bottomRight());
        QColor a = accent_.isValid() ? accent_ : theme.colors.primary;
        a.setAlphaF(theme.brightness == Brightness::dark ? 0.16 : 0.10);
        wash.setColorAt(0, a);
        a.setAlphaF(0.0);
        wash.setColorAt(0.7, a);
        p.fillPath(path, wash);
        QColor border = accent_.isValid() ? accent_ : theme.colors.outlineVariant;
        border.setAlphaF(0.28);
        p.setPen(QPen(border, 1));
        p.drawPath(path);
    }

private:
    QColor accent_;
};

QLabel* dailyTitleLabel(const QString& text, QColor accent, DashboardWidgetSize size) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName("daily_pnl_title");
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(isLarge(size) ? 13 : 11.5);
    label->setFont(f);
    if (accent.isValid()) label->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name()));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// Title above a centred child: loading, error and empty states.
QWidget* dailyStatusSurface(const QString& title, bool showTitle, QColor accent, DashboardWidgetSize size,
                            QWidget* child) {
    auto* surface = new DailyPnlSurface(accent);
    auto* v = new QVBoxLayout(surface);
    v->setContentsMargins(12, 10, 12, 10);
    if (showTitle) v->addWidget(dailyTitleLabel(title, accent, size));
    v->addWidget(child, 1);
    return surface;
}

QWidget* dailyMessage(const QString& text, const QString& objectName) {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->addStretch();
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    setTextStyle(label, TextStyle::bodySmall);
    setTextColor(label, TextColor::onSurfaceVariant);
    v->addWidget(label);
    v->addStretch();
    return box;
}

// One day of the calendar, painted; a button (keyboard and pointer) only when it can be tapped.
class DailyPnlDayCell : public QAbstractButton {
public:
    DailyPnlDayCell(std::int64_t epochDay, std::optional<DailyPnlCalendarPoint> point, std::string currency,
                    DashboardWidgetSize size, const DailyPnlCalendarConfig& config, bool compact, bool today,
                    std::function<void()> onTap, QWidget* parent)
        : QAbstractButton(parent), epochDay_(epochDay), point_(std::move(point)), size_(size), config_(config),
          compact_(compact), today_(today) {
        setObjectName(QStringLiteral("daily_pnl_day_%1").arg(dailyCalendarKeyOfEpochDay(epochDay)));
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
            if (parts.isEmpty()) parts << l.dashboardDailyPnlFxMissing(QString::fromStdString(currency));
            setToolTip(date + QStringLiteral(" · ") + parts.join(QStringLiteral(" · ")));
        }
        setAccessibleName(point_ ? date + QStringLiteral(", ") + parts.join(QStringLiteral(", ")) : date);
        if (point_ && onTap) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            connect(this, &QAbstractButton::clicked, this, [tap = std::move(onTap)] { tap(); });
        } else {
            setFocusPolicy(Qt::NoFocus);
        }
        if (point_) {
            if (config_.showAmount) amountText_ = point_->amount ? compactDailyAmount(parent, *point_->amount) : "—";
            if (config_.showPercent) {
                const bool both = config_.showAmount;
                percentText_ = !point_->percent ? QStringLiteral("—")
                               : both ? formatPercent(parent, std::abs(point_->percent->toDouble()),
                                                      PercentFormat{.decimalDigits = 2})
                                      : formatPercent(parent, point_->percent->toDouble(),
                                                      PercentFormat{.decimalDigits = 2, .signedValue = true});
            }
        }
        const auto c = civilFromEpochDay(epochDay);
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
        if (point_ && point_->amount && !point_->amount->isZero()) {
            fg = point_->amount->isNegative() ? market.down : market.up;
            bg = fg;
            bg.setAlphaF(0.16);
        }
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const double radius = isLarge(size_) ? 6 : 7;
        if (bg.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(r, radius, radius);
        }
        if (hasFocus()) {
            p.setPen(QPen(theme.colors.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        }
        const double h = r.height();
        const double maxDay = isLarge(size_) ? 11 : 10;
        const double maxAmount = isLarge(size_) ? 12 : 11;
        QFont dayFont = font();
        dayFont.setPointSizeF(std::clamp(0.22 * h, 7.0, maxDay));
        dayFont.setBold(today_);
        p.setFont(dayFont);
        p.setPen(today_ ? theme.colors.primary : theme.colors.onSurfaceVariant);
        const QRectF inner = r.adjusted(4, 2, -3, -2);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, dayText_);

        QStringList lines;
        if (!amountText_.isEmpty()) lines << amountText_;
        if (!percentText_.isEmpty()) lines << percentText_;
        if (lines.isEmpty()) return;
        const double amountSize = std::clamp(0.28 * h, 7.0, maxAmount);
        const double percentSize =
            lines.size() == 2 ? std::clamp(0.78 * amountSize, 6.5, amountSize) : amountSize;
        // Scaled down together until the widest line fits.
        double scale = 1.0;
        for (int i = 0; i < lines.size(); ++i) {
            QFont f = font();
            f.setPointSizeF(i == 0 && !amountText_.isEmpty() ? amountSize : percentSize);
            const double w = QFontMetricsF(f).horizontalAdvance(lines[i]);
            if (w > inner.width()) scale = std::min(scale, inner.width() / w);
        }
        double y = inner.bottom();
        p.setPen(fg);
        for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
            QFont f = font();
            const bool isAmount = i == 0 && !amountText_.isEmpty();
            f.setPointSizeF(std::max(4.0, (isAmount ? amountSize : percentSize) * scale));
            p.setFont(f);
            const QFontMetricsF fm(f);
            p.drawText(QRectF(inner.left(), y - fm.height(), inner.width(), fm.height()),
                       Qt::AlignLeft | Qt::AlignBottom, lines[i]);
            y -= fm.height();
        }
    }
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
    QString dayText_, amountText_, percentText_;
};

QToolButton* dailyNavButton(const char* objectName, const QString& tooltip, const QString& glyph, bool enabled) {
    auto* b = new QToolButton;
    b->setObjectName(objectName);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setText(glyph);
    b->setFixedSize(22, 22);
    b->setAutoRaise(true);
    b->setEnabled(enabled);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

DailyPnlCalendarData previewDailyPnlCalendarData(const DailyPnlCalendarConfig& config,
                                                 const std::string& fallbackCurrency, bool hasAccounts,
                                                 const DateTime& today) {
    const DateTime day = DateTime::local(today.year(), today.month(), today.day());
    DailyPnlCalendarData data;
    data.displayCurrency = config.displayCurrency.value_or(fallbackCurrency);
    data.availableAccountCount = 2;
    data.asOf = day;
    if (!hasAccounts) return data;
    data.selectedAccountCount = 2;
    for (int i = 0; i < 120; ++i) {
        const int amount = ((37 * i) % 240) - 110 + (i % 11 == 0 ? 320 : 0);
        DailyPnlCalendarPoint point;
        point.date = dailyPnlShiftDay(day, -(119 - i));
        point.amount = Decimal::parse(intText(amount) + ".00");
        const double percent = std::clamp(amount / 100000.0, -0.1, 0.1);
        point.percent = Decimal::parse(QString::number(percent, 'f', 6).toStdString());
        data.points.push_back(std::move(point));
    }
    return data;
}

std::vector<std::optional<std::int64_t>> dailyPnlMonthCells(int year, int month, int firstWeekday) {
    const auto first = epochDayFromCivil(year, month, 1);
    const auto next = month == 12 ? epochDayFromCivil(year + 1, 1, 1) : epochDayFromCivil(year, month + 1, 1);
    const int days = static_cast<int>(next - first);
    // 1970-01-01 was a Thursday (4 counting from Sunday = 0).
    const int weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
    const int lead = (weekday - firstWeekday + 7) % 7;
    const int count = (lead + days + 6) / 7 * 7;
    std::vector<std::optional<std::int64_t>> cells(count);
    for (int i = lead; i < lead + days; ++i) cells[i] = first + (i - lead);
    return cells;
}

DailyPnlCalendarView::DailyPnlCalendarView(DailyPnlCalendarConfig config, DailyPnlCalendarData data,
                                           DashboardWidgetSize size, QColor accent,
                                           std::function<void(const DateTime&)> onDayTap, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), data_(std::move(data)), size_(size), accent_(accent),
      onDayTap_(std::move(onDayTap)), month_(monthOf(data_.asOf)) {
    setObjectName("daily_pnl_calendar");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void DailyPnlCalendarView::setData(DailyPnlCalendarConfig config, DailyPnlCalendarData data,
                                   std::function<void(const DateTime&)> onDayTap) {
    config_ = std::move(config);
    data_ = std::move(data);
    onDayTap_ = std::move(onDayTap);
    if (const auto first = data_.firstMonth()) {
        const auto firstMonth = monthOf(*first);
        const auto last = monthOf(data_.asOf);
        if (monthIndex(month_) < monthIndex(firstMonth)) month_ = firstMonth;
        if (monthIndex(month_) > monthIndex(last)) month_ = last;
    }
    rebuild();
}

bool DailyPnlCalendarView::canGoPrevious() const {
    const auto first = data_.firstMonth();
    return first && monthIndex(month_) > monthIndex(monthOf(*first));
}

bool DailyPnlCalendarView::canGoNext() const {
    return data_.firstMonth() && monthIndex(month_) < monthIndex(monthOf(data_.asOf));
}

void DailyPnlCalendarView::shiftMonth(int delta) {
    month_ = firstOfMonth(month_.year(), month_.month() + delta);
    rebuild();
}

void DailyPnlCalendarView::setToday(std::int64_t epochDay) {
    today_ = epochDay;
    rebuild();
}

void DailyPnlCalendarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}

QString DailyPnlCalendarView::title() const { return dailyCalendarTitle(this, data_.displayCurrency); }

void DailyPnlCalendarView::rebuild() {
    if (content_) content_->deleteLater();
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    auto* v = new QVBoxLayout(content_);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    const auto& l = l10nOrEnglish(this);
    const bool large = isLarge(size_);
    const QString t = title();
    const QString monthText = formatDaySkeleton(this, month_.epochDay(), "yMMM");
    setAccessibleName(large ? t + QStringLiteral(", ") + monthText : t);

    if (large) {
        auto* header = new QHBoxLayout;
        header->setSpacing(4);
        if (config_.showTitle) header->addWidget(dailyTitleLabel(t, accent_, size_), 1);
        else header->addStretch(1);
        auto* prev = dailyNavButton("daily_pnl_prev_month", l.dailyPnlPrevMonth(), QStringLiteral("‹"), canGoPrevious());
        auto* label = new QLabel(monthText);
        label->setObjectName("daily_pnl_month_label");
        setTextStyle(label, TextStyle::bodySmall);
        setTextColor(label, TextColor::onSurfaceVariant);
        auto* next = dailyNavButton("daily_pnl_next_month", l.dailyPnlNextMonth(), QStringLiteral("›"), canGoNext());
        connect(prev, &QToolButton::clicked, this, [this] { shiftMonth(-1); });
        connect(next, &QToolButton::clicked, this, [this] { shiftMonth(1); });
        header->addWidget(prev);
        header->addWidget(label);
        header->addWidget(next);
        v->addLayout(header);
    } else if (config_.showTitle) {
        v->addWidget(dailyTitleLabel(t, accent_, size_));
    }
    if (data_.fxMissing) {
        auto* note = new QLabel(QStringLiteral("ⓘ ") +
                                l.dashboardDailyPnlFxMissing(QString::fromStdString(data_.displayCurrency)));
        note->setObjectName("daily_pnl_fx_note");
        note->setTextFormat(Qt::PlainText);
        setTextStyle(note, TextStyle::bodySmall);
        setTextColor(note, TextColor::tertiary);
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        v->addWidget(note);
    }

    const auto points = data_.pointsByDate();
    const auto todayDay = today_.value_or(systemClock().now().epochDay());
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    auto cellFor = [&](std::int64_t epochDay, bool compact) {
        const auto it = points.find(dailyCalendarKeyOfEpochDay(epochDay));
        std::optional<DailyPnlCalendarPoint> point;
        if (it != points.end()) point = it->second;
        std::function<void()> tap;
        if (point && onDayTap_)
            tap = [this, epochDay] {
                if (onDayTap_) onDayTap_(DateTime::fromEpochDay(epochDay));
            };
        return new DailyPnlDayCell(epochDay, point, data_.displayCurrency, size_, config_, compact,
                                   epochDay == todayDay, std::move(tap), this);
    };
    int row = 0;
    if (large) {
        const int w = QLocale().firstDayOfWeek() % 7;
        for (int k = 0; k < 7; ++k) {
            auto* wd = new QLabel(formatDaySkeleton(this, epochDayFromCivil(2024, 1, ((w + k) % 7) + 7), "E"));
            wd->setAlignment(Qt::AlignCenter);
            wd->setFixedHeight(14);
            setTextStyle(wd, TextStyle::bodySmall);
            setTextColor(wd, TextColor::onSurfaceVariant);
            grid->addWidget(wd, 0, k);
        }
        row = 1;
        const auto cells = dailyPnlMonthCells(static_cast<int>(month_.year()), month_.month(), w);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            QWidget* cell = cells[i] ? static_cast<QWidget*>(cellFor(*cells[i], false)) : new QWidget;
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            grid->addWidget(cell, row + static_cast<int>(i / 7), static_cast<int>(i % 7));
        }
        for (std::size_t r = 0; r < cells.size() / 7; ++r) grid->setRowStretch(row + static_cast<int>(r), 1);
    } else {
        const auto last = data_.asOf.epochDay();
        for (int i = 0; i < 14; ++i) {
            grid->addWidget(cellFor(last - 13 + i, true), i / 7, i % 7);
        }
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 1);
    }
    for (int k = 0; k < 7; ++k) grid->setColumnStretch(k, 1);
    v->addLayout(grid, 1);
}

DailyPnlDashboardWidget::DailyPnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName("daily_pnl_widget");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void DailyPnlDashboardWidget::show(QWidget* content) {
    if (shown_ == content) return;
    if (shown_) shown_->deleteLater();
    if (shown_ == calendar_ || !calendar_) calendar_ = nullptr;
    shown_ = content;
    layout_->addWidget(content);
}

void DailyPnlDashboardWidget::build() {
    const auto config = DailyPnlCalendarConfig::fromProps(context_.instance.props);
    const auto scope = resolveDailyPnlCalendarDataSource(
        context_.instance.dataSource ? *context_.instance.dataSource : DashboardJson());
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto size = context_.size;
    const auto& l = l10nOrEnglish(this);

    auto showData = [&](const DailyPnlCalendarData& data, std::function<void(const DateTime&)> onTap) {
        const QString bodyTitle = dailyCalendarTitle(this, data.displayCurrency);
        if (data.selectedAccountCount > 0 && data.hasData()) {
            if (calendar_ && shown_) {
                calendar_->setData(config, data, std::move(onTap));
                return;
            }
            auto* surface = new DailyPnlSurface(accent);
            auto* v = new QVBoxLayout(surface);
            v->setContentsMargins(12, 10, 12, 10);
            auto* view = new DailyPnlCalendarView(config, data, size, accent, std::move(onTap));
            v->addWidget(view);
            show(surface);
            calendar_ = view;
            return;
        }
        const QString message = data.selectedAccountCount > 0    ? l.dashboardDailyPnlEmpty()
                                : data.availableAccountCount > 0 ? l.dashboardDailyPnlNoAccountsSelected()
                                                                 : l.dashboardDailyPnlNoAccounts();
        show(dailyStatusSurface(bodyTitle, config.showTitle, accent, size,
                                dailyMessage(message, "daily_pnl_empty")));
    };

    if (context_.isPreview) {
        const bool hasAccounts = scope.all || !scope.accountIds.empty();
        showData(previewDailyPnlCalendarData(config, context_.previewCurrency, hasAccounts, read(clockProvider)->now()), {});
        return;
    }

    const DailyPnlCalendarRequest request{scope.filterIds(), config.displayCurrency};
    const auto value = watch(dailyPnlCalendarDataProvider(request));
    const QString statusTitle = l.dashboardDailyPnlWidgetTitle() + QStringLiteral(" · ") +
                                QString::fromStdString(config.displayCurrency.value_or("USD"));
    std::function<void(const DateTime&)> onTap;
    if (!context_.editing)
        onTap = [this, request](const DateTime& date) {
            if (dayTapOverride) dayTapOverride(date);
            else openDayDetail(date, request);
        };
    if (value.isLoading() && !value.hasValue()) {
        auto* bar = new QProgressBar;
        bar->setObjectName("daily_pnl_loading");
        bar->setRange(0, 0);
        bar->setFixedSize(18, 18);
        bar->setTextVisible(false);
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->addWidget(bar, 0, Qt::AlignCenter);
        show(dailyStatusSurface(statusTitle, config.showTitle, accent, size, box));
        return;
    }
    if (value.hasError() && !value.isLoading()) {
        auto* box = dailyMessage(l.dashboardDailyPnlError(), "daily_pnl_error");
        auto* retry = new QPushButton(l.commonRetry());
        retry->setObjectName("daily_pnl_retry");
        static_cast<QVBoxLayout*>(box->layout())->insertWidget(2, retry, 0, Qt::AlignCenter);
        connect(retry, &QPushButton::clicked, this, [this] {
            container().invalidate(kernelResultProvider);
            container().invalidate(dailyPnlCalendarDataProvider);
        });
        show(dailyStatusSurface(statusTitle, config.showTitle, accent, size, box));
        return;
    }
    if (const auto* data = value.valueOrNull()) showData(*data, std::move(onTap));
}

void DailyPnlDashboardWidget::openDayDetail(const DateTime& date, const DailyPnlCalendarRequest& request) {
    // The current kernel result, read once: the dialog keeps it while later runs replace it.
    const auto results = read(kernelResultProvider.future());
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    whenFinished(results, this, [this, accent, date, request](const QFuture<std::shared_ptr<const KernelResult>>& done) {
        std::shared_ptr<const KernelResult> result;
        try {
            result = done.result();
        } catch (...) {
            // The dialog shows the failure; the widget's own retry recomputes the kernel result.
            const auto error = unwrapFutureException(std::current_exception());
            showDailyPnlDayDetailDialog(accent, this, date, [error](const DateTime&) -> std::optional<DailyPnlDayDetail> {
                std::rethrow_exception(error);
            });
            return;
        }
        showDailyPnlDayDetailDialog(accent, this, date, request, std::move(result));
    });
}

}  // namespace qv
