/*
 * Turns a dashboard instance's settings into what is on screen: sample data in a preview,
 * otherwise the watched calendar data in its loading, error, empty or filled state. `build()`
 * tests those states in a fixed order, so an earlier one hides the later ones. A calendar that is
 * already showing is handed new data instead of being replaced, which preserves the month the user
 * went to. A tap on a day takes a separate path: it waits for the kernel result and then opens the
 * day dialog with either that result or its failure.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_calendar_parts.h"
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

// The card under every state of the widget: low surface, radius 16, thin border, a diagonal accent wash.
class DailyPnlSurface : public QWidget {
public:
    DailyPnlSurface(QColor accent, QWidget* parent = nullptr) : QWidget(parent), accent_(accent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        paintDashboardWashedCard(this, accent_, {0.10, 0.16, 0.7, 0.0, 0.0, 0.28});
    }

private:
    QColor accent_;
};

// Title above a centred child: loading, error and empty states.
QWidget* dailyStatusSurface(const QString& title, bool showTitle, QColor accent, DashboardWidgetSize size,
                            QWidget* child) {
    // The surface is created without a parent; `build()` passes it on to `show()`.
    auto* surface = new DailyPnlSurface(accent);
    auto* v = new QVBoxLayout(surface);
    v->setContentsMargins(12, 10, 12, 10);
    if (showTitle) v->addWidget(dailyPnlTitleLabel(title, accent, size));
    // The child takes all height left under the title, so its content is centred in that space and
    // not in the whole card.
    v->addWidget(child, 1);
    return surface;
}

// The stretches above and below centre the text. The error state inserts its button by index, so
// it depends on this order: stretch, label, stretch.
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

}  // namespace

DailyPnlCalendarData previewDailyPnlCalendarData(const DailyPnlCalendarConfig& config,
                                                 const std::string& fallbackCurrency, bool hasAccounts,
                                                 const DateTime& today) {
    // Drops the time of day, so each sample date is a local midnight.
    const DateTime day = DateTime::local(today.year(), today.month(), today.day());
    DailyPnlCalendarData data;
    data.displayCurrency = config.displayCurrency.value_or(fallbackCurrency);
    data.availableAccountCount = 2;
    data.asOf = day;
    // The available count is already set at this point, so a preview without accounts gets the
    // message about none being selected, not the one about none existing.
    if (!hasAccounts) return data;
    data.selectedAccountCount = 2;
    for (int i = 0; i < 120; ++i) {
        // A fixed formula keeps the sample identical on every build. Amounts run from -110 to 129,
        // and every eleventh day gains 320: day 0 gives 0 - 110 + 320 = 210, day 1 gives 37 - 110
        // = -73.
        const int amount = ((37 * i) % 240) - 110 + (i % 11 == 0 ? 320 : 0);
        DailyPnlCalendarPoint point;
        // Points are added oldest first: index 0 lies 119 days back and index 119 is today.
        point.date = dailyPnlShiftDay(day, -(119 - i));
        point.amount = Decimal::parse(intText(amount) + ".00");
        // The percentage is derived from the amount, so both have the same sign: -73 becomes
        // -0.000730.
        const double percent = std::clamp(amount / 100000.0, -0.1, 0.1);
        point.percent = Decimal::parse(QString::number(percent, 'f', 6).toStdString());
        data.points.push_back(std::move(point));
    }
    return data;
}

DailyPnlDashboardWidget::DailyPnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : DashboardContentWidget(std::move(context), "daily_pnl_widget", parent) {}

void DailyPnlDashboardWidget::releaseContent(QWidget* old) {
    if (old == calendar_) calendar_ = nullptr;
}

void DailyPnlDashboardWidget::build() {
    // Config, scope and accent are read again from the instance on each build, so edited settings
    // take effect here.
    const auto config = DailyPnlCalendarConfig::fromProps(context_.instance.props);
    const auto scope = resolveDailyPnlCalendarDataSource(context_.instance.dataSource.value_or(DashboardJson()));
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto size = context_.size;
    const auto& l = l10nOrEnglish(this);

    // Shared by the preview and the live path. It captures locals by reference, so it must not be
    // kept beyond this call.
    auto showData = [&](const DailyPnlCalendarData& data, std::function<void(const DateTime&)> onTap) {
        const QString bodyTitle = dailyPnlCalendarTitle(this, data.displayCurrency);
        // Both conditions are needed: a selection can still have no data, and that case gets its
        // own message below.
        if (data.selectedAccountCount > 0 && data.hasData()) {
            // Reusing the view keeps its shown month; a new one would jump back to the month of
            // the as-of date.
            if (calendar_ && shownContent()) {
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
        // The tests go from the narrowest cause to the widest: accounts selected but no data,
        // accounts available but none selected, no accounts.
        const QString message = data.selectedAccountCount > 0    ? l.dashboardDailyPnlEmpty()
                                : data.availableAccountCount > 0 ? l.dashboardDailyPnlNoAccountsSelected()
                                                                 : l.dashboardDailyPnlNoAccounts();
        show(dailyStatusSurface(bodyTitle, config.showTitle, accent, size,
                                dailyMessage(message, "daily_pnl_empty")));
    };

    if (context_.isPreview) {
        // A scope counts as having accounts when it covers all of them or lists at least one.
        const bool hasAccounts = scope.all || !scope.accountIds.empty();
        // The empty callback makes the sample days untappable, and returning here keeps a preview
        // from watching the live data.
        showData(previewDailyPnlCalendarData(config, context_.previewCurrency, hasAccounts, read(clockProvider)->now()), {});
        return;
    }

    const DailyPnlCalendarRequest request{scope.filterIds(), config.displayCurrency};
    const auto value = watch(dailyPnlCalendarDataProvider(request));
    // The data names its own currency, but none has arrived in the loading and error states, so
    // the title uses the configured one or USD.
    const QString statusTitle = l.dashboardDailyPnlWidgetTitle() + QStringLiteral(" · ") +
                                QString::fromStdString(config.displayCurrency.value_or("USD"));
    std::function<void(const DateTime&)> onTap;
    // While the dashboard is being edited the callback stays empty, so day cells do not react to
    // taps.
    if (!context_.editing)
        onTap = [this, request](const DateTime& date) {
            // The override is looked up at the time of the tap, so it can be set after the widget
            // was built. The request is captured by value because it is local to this build.
            if (dayTapOverride) dayTapOverride(date);
            else openDayDetail(date, request);
        };
    // Only a load with nothing to show yet gets the busy bar. A reload that still has a value goes
    // on to the calendar at the end.
    if (value.isLoading() && !value.hasValue()) {
        auto* bar = new QProgressBar;
        bar->setObjectName("daily_pnl_loading");
        // A range of 0 to 0 makes Qt draw a busy indicator instead of a percentage.
        bar->setRange(0, 0);
        bar->setFixedSize(18, 18);
        bar->setTextVisible(false);
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->addWidget(bar, 0, Qt::AlignCenter);
        show(dailyStatusSurface(statusTitle, config.showTitle, accent, size, box));
        return;
    }
    // A settled error comes before the value check, so it replaces even data from an earlier run.
    // During a retry the loading flag keeps this branch from being taken.
    if (value.hasError() && !value.isLoading()) {
        auto* box = dailyMessage(l.dashboardDailyPnlError(), "daily_pnl_error");
        auto* retry = new QPushButton(l.commonRetry());
        retry->setObjectName("daily_pnl_retry");
        // Index 2 is the lower stretch, so the button goes between the message and that stretch
        // and the pair stays centred.
        static_cast<QVBoxLayout*>(box->layout())->insertWidget(2, retry, 0, Qt::AlignCenter);
        connect(retry, &QPushButton::clicked, this, [this] {
            // The kernel result is discarded along with the calendar data, so a retry does not
            // start from a kept failure.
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
    // The callback can run after this function has returned, so date and request are captured as
    // copies.
    whenFinished(results, this, [this, accent, date, request](const QFuture<std::shared_ptr<const KernelResult>>& done) {
        std::shared_ptr<const KernelResult> result;
        try {
            // `result()` rethrows an exception stored in the future, which is why it sits inside
            // the try block.
            result = done.result();
        } catch (...) {
            // The dialog shows the failure; the widget's own retry recomputes the kernel result.
            const auto error = unwrapFutureException(std::current_exception());
            // The dialog gets a loader that throws the captured error, so the failure surfaces
            // when it asks for the day. Holding the exception pointer keeps the error alive until
            // then.
            showDailyPnlDayDetailDialog(accent, this, date, [error](const DateTime&) -> std::optional<DailyPnlDayDetail> {
                std::rethrow_exception(error);
            });
            return;
        }
        showDailyPnlDayDetailDialog(accent, this, date, request, std::move(result));
    });
}

}  // namespace qv
