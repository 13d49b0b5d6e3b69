/*
 * Shows profit and loss lines on a dashboard card: a title row with range chips, an optional
 * legend and note, and a body that is a chart, a message, an error or a spinner. build() reads the
 * configuration from the instance, takes sample data or watches the provider, and hands the
 * outcome to showData or showState. Both fill one column in the order header, legend, note, body.
 * A chip click goes through setRange, which changes the window in memory and schedules another
 * build. The header and the chart are kept across builds while they still fit, so that focus and
 * crosshair can survive.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_dashboard_widget.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/hover_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_chart.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_preview_data.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace qv {

namespace {

using R = PnlStatisticsRange;

bool pnlIsLarge(DashboardWidgetSize size) { return size == DashboardWidgetSize::large; }

// The array order is the order of the chips. Monthly gets the year ranges and any other period the
// month ranges; the two sets do not overlap, so a range kept from the other period would select no
// chip.
std::array<R, 3> pnlStatsRangesOf(PnlStatisticsPeriod period) {
    if (period == PnlStatisticsPeriod::monthly) return {R::year1, R::year3, R::year5};
    return {R::month1, R::month6, R::month12};
}

// The card: surface, radius 16, a thin accent border and a diagonal accent wash.
class PnlStatisticsSurface : public QWidget {
public:
    PnlStatisticsSurface(QColor accent, QWidget* parent) : QWidget(parent), accent_(accent) {
        setObjectName("pnl_statistics_surface");
    }
    // The colour is read again on each paint, so a repaint is enough and the children stay as they
    // are.
    void setAccent(QColor accent) {
        accent_ = accent;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        paintDashboardWashedCard(this, accent_, {0.10, 0.16, 0.7, 0.0, 0.0, 0.28});
    }

private:
    QColor accent_;
};

// A compact choice chip, painted: filled with the primary colour and bold when selected, outlined with
// weight 500 otherwise; no check mark.
class PnlRangeChip : public QAbstractButton {
public:
    // The selection is fixed at construction: selected_ drives the painting, while the checked
    // state belongs to the base class and accessibility. Moving the highlight therefore takes new
    // chips, which setHeader builds.
    PnlRangeChip(const QString& text, bool selected, double points, QWidget* parent = nullptr)
        : QAbstractButton(parent), selected_(selected) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Its own font, whatever a style sheet above says: the size follows the text.
        font_ = QApplication::font();
        font_.setPointSizeF(points);
        font_.setWeight(selected ? QFont::Bold : QFont::Medium);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // sizeHint() measures text() with font_, so both must be set before this call.
        setMinimumSize(sizeHint());
    }
    // Measures with the font that paintEvent draws with, adding 8 pixels at each side and 3 above
    // and below, but at least 20 in height. A text 18 wide and 12 high gives 34 by 20; at 16 high
    // it gives 34 by 22.
    QSize sizeHint() const override {
        const QFontMetrics m(font_);
        return {m.horizontalAdvance(text()) + 16, std::max(20, m.height() + 6)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards puts the 1 pixel pen on pixel centres, which keeps the outline
        // sharp and inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = r.height() / 2;
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme.colors.primary);
        } else {
            p.setPen(QPen(theme.colors.outlineVariant, 1));
            QColor hover = theme.colors.onSurface;
            // Without the pointer the brush has alpha 0, so the card's wash shows through an
            // unselected chip.
            hover.setAlphaF(underMouse() ? 0.06 : 0.0);
            p.setBrush(hover);
        }
        p.drawRoundedRect(r, radius, radius);
        if (hasFocus()) {
            // The 2 pixel ring sits one pixel further in, and its radius shrinks by the same
            // amount to stay concentric with the edge.
            p.setPen(QPen(theme.colors.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        }
        p.setPen(selected_ ? theme.colors.onPrimary : theme.colors.onSurfaceVariant);
        p.setFont(font_);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Keys the helper does not take go on to the base class, which handles Space.
        if (!clickOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
    }

private:
    bool selected_;
    QFont font_;
};

// Returns the row without a parent; the layout it is added to gives it one. A click checks the
// clicked chip and reports the range, but the other chips keep their look until the caller builds
// a new row.
QWidget* pnlStatsRangeSelector(QWidget* owner, PnlStatisticsPeriod period, R selected,
                               const std::function<void(R)>& onSelected) {
    const auto& l = l10nOrEnglish(owner);
    const auto* screen = QGuiApplication::primaryScreen();
    // Narrow screens get 9 point chips so that three fit beside a title; with no screen known the
    // size is 10.
    const double points = !screen || screen->availableGeometry().width() >= 360 ? 10 : 9;
    auto* row = new QWidget;
    row->setObjectName("pnl_statistics_range_selector");
    auto* h = bareRow(row, 4);
    for (const auto range : pnlStatsRangesOf(period)) {
        auto* chip = new PnlRangeChip(pnlRangeLabel(l, range), range == selected, points);
        // The name is derived from the stored form of the range, such as pnl_statistics_range_6m.
        // setHeader relies on it being the same in the next row to hand the focus over.
        chip->setObjectName(QStringLiteral("pnl_statistics_range_") + QString::fromUtf8(storageName(range).data()));
        chip->setProperty(kDashboardGestureExclusion, true);
        // onSelected is copied into the handler, because the reference can point to a temporary
        // that is gone by the time of a click, as with the lambda in setHeader. The chip pointer
        // is valid there since the chip is the sender.
        QObject::connect(chip, &QAbstractButton::clicked, owner, [onSelected, range, chip] {
            chip->setChecked(true);  // the owner repaints the row; a second tap keeps the choice
            onSelected(range);
        });
        h->addWidget(chip);
    }
    return row;
}

// The colour goes into the palette and the style sheet, as a sheet set further up would override
// the palette alone. HexArgb keeps the alpha, which the dimmed captions need.
QLabel* pnlStatsSmallLabel(const QString& text, double points, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(points);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return label;
}

// Items grouped by line: one sample and label, or (amount and return) two stacked samples with the
// label and the two captions.
QWidget* pnlStatsLegendView(QWidget* owner, const std::vector<PnlLegendItem>& items, DashboardWidgetSize size) {
    const auto& theme = Theme::of(owner);
    const auto& l = l10nOrEnglish(owner);
    const bool large = pnlIsLarge(size);
    const double points = large ? 10 : 8.5;
    const int sampleWidth = large ? 14 : 10;
    auto* legend = new QWidget;
    legend->setObjectName("pnl_statistics_legend");
    auto* h = bareRow(legend, 12);
    h->addStretch(1);
    for (std::size_t i = 0; i < items.size();) {
        const auto& first = items[i];
        // A pair is recognised by two neighbours with the same line, so the items of one line must
        // be adjacent. Amount and return of one line followed by a benchmark item give two groups:
        // the index goes from 0 to 2 to 3.
        const bool pair = i + 1 < items.size() && items[i + 1].line == first.line;
        auto* group = new QWidget(legend);
        group->setObjectName(QStringLiteral("pnl_statistics_legend_") +
                             QString::fromUtf8(storageName(first.line).data()));
        auto* g = bareRow(group, 4);
        auto* samples = new QVBoxLayout;
        samples->setSpacing(3);
        samples->addWidget(new DashboardChartLineSample(first.color, first.soft, sampleWidth, group));
        if (pair) samples->addWidget(new DashboardChartLineSample(items[i + 1].color, items[i + 1].soft, sampleWidth, group));
        g->addLayout(samples);
        auto* label = pnlStatsSmallLabel(first.label, points, theme.colors.onSurfaceVariant, group);
        // Lets a long label shrink below its text width instead of widening the card.
        label->setMinimumWidth(1);
        g->addWidget(label, 1);
        // The group is announced as a whole, so a pair names both of its samples, as in
        // "Cumulative P&L, TWR".
        QString accessible = first.label;
        if (pair) {
            auto* captions = new QVBoxLayout;
            captions->setSpacing(0);
            QColor dim = theme.colors.onSurfaceVariant;
            dim.setAlphaF(0.7);
            captions->addWidget(pnlStatsSmallLabel(l.dashboardPnlStatisticsAmount(), points - 1.5, dim, group));
            captions->addWidget(pnlStatsSmallLabel(QStringLiteral("TWR"), points - 1.5, dim, group));
            g->addLayout(captions);
            accessible += QStringLiteral(", ") + items[i + 1].label;
        }
        group->setAccessibleName(accessible);
        h->addWidget(group);
        i += pair ? 2 : 1;
    }
    h->addStretch(1);
    return legend;
}

// Decides whether build() may go on using the object already shown. A field added to the data must
// be compared here too, or a change in that field alone would leave the old object on screen.
bool samePnlStatisticsData(const PnlStatisticsData& a, const PnlStatisticsData& b) {
    return a.currency == b.currency && a.selectedAccountCount == b.selectedAccountCount &&
           a.eligibleAccountCount == b.eligibleAccountCount && a.cumulative == b.cumulative &&
           a.period == b.period && a.benchmark == b.benchmark && a.benchmarkName == b.benchmarkName &&
           a.benchmarkMissing == b.benchmarkMissing && a.fxMissing == b.fxMissing &&
           a.unpricedDays == b.unpricedDays;
}

// The equal stretches above and below keep the children in the middle of whatever height the body
// gets. The box has no parent until setBody adds it to the column.
QWidget* pnlStatsCentredColumn(std::initializer_list<QWidget*> children) {
    auto* box = new QWidget;
    auto* v = bareColumn(box, 6);
    v->addStretch(1);
    for (auto* child : children) v->addWidget(child, 0, Qt::AlignHCenter);
    v->addStretch(1);
    return box;
}

}  // namespace

PnlStatisticsRange pnlStatisticsRangeAfterUpdate(PnlStatisticsRange shown, const PnlStatisticsConfig& previous,
                                                 const PnlStatisticsConfig& next) {
    // With daily and month6 stored before and after, a shown month12 stays. If the stored range
    // becomes month1, that wins; if the pair becomes monthly with month6, which do not go
    // together, the result is the monthly default, year1.
    if (previous.period == next.period && previous.range == next.range &&
        pnlStatisticsRangeSupports(shown, next.period))
        return shown;
    return pnlStatisticsRangeSupports(next.range, next.period) ? next.range : pnlStatisticsDefaultRange(next.period);
}

// range_ is initialised through config(), which reads context_, so context_ must stay declared
// before range_ in the class.
PnlStatisticsDashboardWidget::PnlStatisticsDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)), range_(config().range) {
    setObjectName("pnl_statistics_widget");
    auto* outer = bareColumn(this);
    // The accent is not known until the first build; showData and showState pass it on through
    // setAccent.
    surface_ = new PnlStatisticsSurface(QColor(), this);
    outer->addWidget(surface_);
    column_ = new QVBoxLayout(surface_);
    column_->setContentsMargins(12, 10, 12, 10);
    column_->setSpacing(6);
}

PnlStatisticsDashboardWidget::~PnlStatisticsDashboardWidget() = default;

// Parsed from the instance on each call, so there is no second copy that could fall out of step
// with context_.
PnlStatisticsConfig PnlStatisticsDashboardWidget::config() const {
    return PnlStatisticsConfig::fromProps(context_.instance.props);
}

void PnlStatisticsDashboardWidget::setBuildContext(DashboardWidgetBuildContext context) {
    // Must be read before context_ is replaced, since config() looks at the current instance.
    const auto previous = config();
    context_ = std::move(context);
    range_ = pnlStatisticsRangeAfterUpdate(range_, previous, config());
    scheduleRebuild();
}

// The instance's properties are not touched, so the choice lasts until setBuildContext brings a
// changed period or range, or the widget is destroyed.
void PnlStatisticsDashboardWidget::setRange(PnlStatisticsRange range) {
    range_ = range;
    scheduleRebuild();
}

void PnlStatisticsDashboardWidget::setHeader(const PnlStatisticsConfig& config, const QString& title, QColor accent) {
    // Joins the values that decide whether a new row is needed. While the key is unchanged the old
    // row stays with its chips, which saves the focus handover on ordinary data updates.
    const QString key = QStringList{title, QString::number(config.showTitle), QString::number(int(config.period)),
                                    QString::number(int(range_)), accent.name(QColor::HexArgb)}
                            .join(QLatin1Char('|'));
    if (header_ && key == headerKey_) return;
    headerKey_ = key;
    // The focused chip keeps the focus across the new row.
    QString focused;
    if (header_)
        if (auto* f = QApplication::focusWidget(); f && header_->isAncestorOf(f)) focused = f->objectName();
    auto* header = new QWidget;
    header->setObjectName("pnl_statistics_header");
    auto* h = bareRow(header, 8);
    if (config.showTitle) {
        auto* label = new ClampedLabel(1);
        label->setTextFormat(Qt::PlainText);
        label->setFullText(title);
        label->setObjectName("pnl_statistics_title");
        QFont f = label->font();
        f.setBold(true);
        f.setPointSizeF(pnlIsLarge(context_.size) ? 14 : 12);
        label->setFont(f);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(accent.name(QColor::HexArgb)));
        // The ignored width hint lets a long title be cut instead of pushing the chips out of the
        // card; the stretch gives it the space they leave.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(1);
        h->addWidget(label, 1);
    }
    h->addWidget(pnlStatsRangeSelector(this, config.period, range_, [this](R range) { setRange(range); }));
    // Without a title nothing else takes the spare width, so a stretch holds the chips at the
    // left.
    if (!config.showTitle) h->addStretch(1);
    if (header_) {
        column_->replaceWidget(header_, header);
        // Deletion waits for the event loop, so a chip of the old row is not destroyed while it
        // may still be handling an event.
        header_->deleteLater();
    } else {
        column_->insertWidget(0, header);
    }
    header_ = header;
    // After a period change the old chip's name can be absent from the new row, such as the 6m
    // chip in a monthly one; then no chip is given the focus.
    if (!focused.isEmpty())
        if (auto* chip = header->findChild<QWidget*>(focused)) chip->setFocus(Qt::OtherFocusReason);
}

void PnlStatisticsDashboardWidget::setBody(QWidget* body) {
    // Passing the current body again must do nothing, because the steps below would schedule that
    // same widget for deletion.
    if (body == body_) return;
    if (body_) {
        column_->removeWidget(body_);
        body_->deleteLater();
    }
    // chart_ is a second pointer to the body while a chart is shown. It has to be cleared before
    // body_ is overwritten, or the comparison would no longer see the old body.
    if (body_ == chart_) chart_ = nullptr;
    body_ = body;
    // Adding at the end keeps the body below the header, legend and note; the stretch gives it the
    // remaining height.
    column_->addWidget(body, 1);
}

// Used for loading and errors, where there is no data to describe: legend and note go, the header
// stays usable, and the given body replaces a chart if one was shown.
void PnlStatisticsDashboardWidget::showState(const PnlStatisticsConfig& config, const QString& title, QColor accent,
                                             QWidget* body) {
    // The cast holds because the constructor creates surface_ as this type and nothing reassigns
    // it.
    static_cast<PnlStatisticsSurface*>(surface_)->setAccent(accent);
    setHeader(config, title, accent);
    for (auto** extra : {&legend_, &note_})
        if (*extra) {
            column_->removeWidget(*extra);
            (*extra)->deleteLater();
            *extra = nullptr;
        }
    shownData_.reset();
    setBody(body);
    setAccessibleName(title);
}

// Shows either the chart or a message that explains why there is nothing to draw. The title takes
// its currency from the data itself, which can differ from the one shown while loading.
void PnlStatisticsDashboardWidget::showData(const PnlStatisticsConfig& config,
                                            std::shared_ptr<const PnlStatisticsData> data, QColor accent) {
    const auto& l = l10nOrEnglish(this);
    const auto& theme = Theme::of(this);
    const auto size = context_.size;
    const bool large = pnlIsLarge(size);
    const QString currency = QString::fromStdString(data->currency);
    const QString title = l.dashboardPnlStatisticsWidgetTitle() + QStringLiteral(" · ") + currency;
    static_cast<PnlStatisticsSurface*>(surface_)->setAccent(accent);
    setHeader(config, title, accent);

    bool anyVisible = false;
    for (const auto line : kPnlStatisticsLines) anyVisible = anyVisible || pnlLineVisible(config, *data, line);
    const bool benchmarkOn = config.optionsFor(PnlStatisticsLine::benchmark).enabled;
    QString message;
    // The account check comes first, so a selection of zero accounts gives a message even if the
    // data has points. A visible line then rules out the remaining messages. The exchange rate is
    // blamed just when amounts are configured without returns, as returns are not hidden by a
    // missing rate.
    if (data->selectedAccountCount == 0)
        message = data->eligibleAccountCount > 0 ? l.dashboardPnlStatisticsNoAccountsSelected()
                                                 : l.dashboardPnlStatisticsNoAccounts();
    else if (anyVisible)
        message.clear();
    else if (config.hasAmountLine() && !config.hasPercentLine() && data->fxMissing)
        message = l.dashboardPnlStatisticsFxMissing(currency);
    else if (benchmarkOn && data->benchmarkMissing)
        message = l.dashboardPnlStatisticsBenchmarkMissing();
    else
        message = l.dashboardPnlStatisticsEmpty();
    // Notes are collected independently of the message, so they also accompany a chart that is
    // drawn with incomplete data. Several are joined into one label.
    QStringList notes;
    if (config.hasAmountLine() && data->fxMissing) notes << l.dashboardPnlStatisticsFxMissing(currency);
    if (benchmarkOn && data->benchmarkMissing) notes << l.dashboardPnlStatisticsBenchmarkMissing();
    if (data->unpricedDays) notes << l.dashboardPnlStatisticsPartialNote();

    // Legend and note sit between the header and the body.
    for (auto** extra : {&legend_, &note_})
        if (*extra) {
            column_->removeWidget(*extra);
            (*extra)->deleteLater();
            *extra = nullptr;
        }
    // Index 0 is the header. With a legend the note lands at 2, without one at 1, and in both
    // cases before the body.
    int at = 1;
    const auto items = buildPnlLegendItems(l, theme.colors, accent, config, *data, size);
    if (large && !items.empty()) {
        legend_ = pnlStatsLegendView(this, items, size);
        column_->insertWidget(at++, legend_);
    }
    if (!notes.isEmpty()) {
        auto* note = pnlStatsSmallLabel(notes.join(QStringLiteral(" · ")), large ? 10 : 8.5,
                                theme.colors.tertiaryText.isValid() ? theme.colors.tertiaryText
                                                                    : theme.colors.onSurfaceVariant);
        note->setObjectName("pnl_statistics_note");
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        // Caps the note at two lines plus 2 pixels, so a line spacing of 12 allows 26. The font is
        // already set at this point, which the measurement depends on.
        note->setMaximumHeight(note->fontMetrics().lineSpacing() * 2 + 2);
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        note_ = note;
        column_->insertWidget(at, note_);
    }

    if (!message.isEmpty()) {
        QColor dim = accent;
        dim.setAlphaF(0.55);
        const bool statsIcon = benchmarkOn && data->benchmarkMissing;
        auto* icon = new IconLabel(statsIcon ? QStringLiteral("query_stats") : QStringLiteral("show_chart"), 28);
        icon->setObjectName("pnl_statistics_empty_icon");
        // Exposes the icon's name as a property, where the widget tests read it.
        icon->setProperty("iconName", icon->ligature());
        icon->setColor(dim);
        auto* text = new QLabel(message);
        text->setObjectName("pnl_statistics_empty");
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        setTextStyle(text, TextStyle::bodySmall);
        setTextColor(text, TextColor::onSurfaceVariant);
        // No chart is on screen after this, so there is no shown object left to reuse in the next
        // build.
        shownData_.reset();
        setBody(pnlStatsCentredColumn({icon, text}));
        setAccessibleName(title + QStringLiteral(", ") + message);
        return;
    }

    // data is copied here, not moved, as shownData_ takes it further down. Previews count as
    // editing, which keeps the crosshair off.
    PnlStatisticsChartInputs inputs{.data = data,
                                    .config = config,
                                    .range = range_,
                                    .size = size,
                                    .accent = accent,
                                    .currency = data->currency,
                                    .editing = context_.editing || context_.isPreview};
    // A chart that is already the body gets new inputs in place, so its state is not lost with the
    // widget. After a message, a spinner or an error a new one is created.
    if (chart_ && body_ == chart_) {
        chart_->setInputs(std::move(inputs));
    } else {
        auto* chart = new PnlStatisticsChart(std::move(inputs));
        setBody(chart);
        chart_ = chart;
    }
    shownData_ = std::move(data);
    setAccessibleName(chart_->accessibleName());
}

void PnlStatisticsDashboardWidget::build() {
    const auto config = this->config();
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto& l = l10nOrEnglish(this);

    // Returns before the first watch, so a preview depends on no provider. The sample is made for
    // range_, which lets the chips work in previews too.
    if (context_.isPreview) {
        auto data = std::make_shared<const PnlStatisticsData>(
            previewPnlStatisticsData(config, context_.previewCurrency, range_));
        showData(config, std::move(data), accent);
        // The sample lines are shown in their final state at once; chart_ is null if showData
        // chose a message.
        if (chart_) chart_->lineChart()->finishAnimation();
        return;
    }

    // An instance without a data source is resolved from an empty object.
    const auto scope = resolvePnlStatisticsDataSource(context_.instance.dataSource.value_or(DashboardJson()));
    // The range is part of the request, so a chip click leads to a different request and not to a
    // cut of the data at hand.
    const PnlStatisticsRequest request{scope.filterIds(), config.displayCurrency, config.period, range_,
                                       config.benchmarkAssetId};
    const auto value = watch(pnlStatisticsDataProvider(request));
    std::string base = "USD";
    try {
        if (const auto* code = watch(baseCurrencyProvider).valueOrNull()) base = *code;
    } catch (const std::exception&) {
        // No preferences in this container: the fallback code.
    }
    // Without data the title uses the configured currency, or else the base currency.
    const QString statusTitle = l.dashboardPnlStatisticsWidgetTitle() + QStringLiteral(" · ") +
                                QString::fromStdString(config.displayCurrency.value_or(base));

    // Checked before the value, so an error replaces a chart that was on screen.
    if (value.isError()) {
        auto* icon = new IconLabel(QStringLiteral("error_outline"), 24);
        icon->setColor(Theme::of(this).colors.error);
        auto* text = new QLabel(l.dashboardPnlStatisticsError());
        text->setObjectName("pnl_statistics_error");
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignCenter);
        setTextStyle(text, TextStyle::bodySmall);
        setTextColor(text, TextColor::error);
        auto* retry = new QToolButton;
        retry->setObjectName("pnl_statistics_retry");
        retry->setIcon(material_icons::icon(QStringLiteral("refresh"), retry));
        retry->setToolTip(l.commonRetry());
        retry->setAccessibleName(l.commonRetry());
        retry->setAutoRaise(true);
        retry->setCursor(Qt::PointingHandCursor);
        retry->setProperty(kDashboardGestureExclusion, true);
        // Invalidates the kernel result along with the statistics, so a retry does not just
        // compute again from the same kernel result.
        connect(retry, &QToolButton::clicked, this, [this] {
            container().invalidate(kernelResultProvider);
            container().invalidate(pnlStatisticsDataProvider);
        });
        showState(config, statusTitle, accent, pnlStatsCentredColumn({icon, text, retry}));
        return;
    }
    // A value remains available while the same request recomputes, so the spinner appears just
    // when there is nothing to show yet.
    const auto* data = value.valueOrNull();
    if (!data) {
        auto* spinner = new ProgressSpinner(20);
        spinner->setObjectName("pnl_statistics_loading");
        showState(config, statusTitle, accent, pnlStatsCentredColumn({spinner}));
        return;
    }
    // The chart keeps its crosshair while an equal value is shown again (another build of the view).
    auto shown = shownData_ && samePnlStatisticsData(*shownData_, *data)
                     ? shownData_
                     : std::make_shared<const PnlStatisticsData>(*data);
    // shown points to a copy held by the widget and the chart, so neither depends on how long the
    // watched value lives.
    showData(config, std::move(shown), accent);
}

}  // namespace qv
