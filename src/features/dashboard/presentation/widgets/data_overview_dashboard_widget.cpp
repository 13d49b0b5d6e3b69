/*
 * Renders the net-worth style figures of a dashboard tile, or whatever stands in for them. build()
 * reads the instance's props, then takes sample metrics in a preview or watches the metrics
 * provider for a live scope. Once metrics exist, they go to a DataOverviewView, which picks either
 * a message or one or two painted metric tiles. Without metrics, build() fills a bare surface with
 * an error box or a spinner. Each path ends in show(), and the display currency, accent and
 * accessible name are settled along the way.
 */
#include "features/dashboard/presentation/widgets/data_overview_dashboard_widget.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/holdings_data/data_overview_values.h"
#include "features/dashboard/holdings_data/holdings_data_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/data_overview_ui.h"
#include "features/dashboard/presentation/widgets/data_overview_surface.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Rounds to a whole pixel and stays at 1 or more, because Qt rejects a pixel size of zero or less.
// The family and other attributes come from the widget's own font.
QFont dataOverviewFont(const QWidget* w, double px, QFont::Weight weight) {
    QFont f = w->font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    f.setWeight(weight);
    return f;
}

// Builds an icon over a text, centred vertically by equal stretches above and below. The caller
// gets an unparented widget and has to put it in a layout, which then owns it.
QWidget* dataOverviewMessage(const char* icon, const QString& text, QColor accent, const char* name) {
    auto* box = new QWidget;
    box->setObjectName(name);
    auto* v = bareColumn(box, 4);
    v->addStretch(1);
    auto* glyph = new IconLabel(QString::fromLatin1(icon), 22);
    glyph->setColor(accent);
    v->addWidget(glyph, 0, Qt::AlignCenter);
    auto* label = new QLabel(text);
    label->setObjectName("data_overview_message");
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    setTextStyle(label, TextStyle::labelMedium);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(accent)));
    // An ignored horizontal size hint keeps a long translation from forcing the tile wider; the
    // text wraps at the width it is given instead.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Caps the text at two lines, measured after the text style is set so that the cap follows
    // that font. With a line spacing of 16 the limit is 34 px.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    v->addWidget(label);
    v->addStretch(1);
    return box;
}

QString dataOverviewTitleOf(const AppLocalizations& l, const std::string& currency) {
    return l.dashboardDataOverviewWidgetTitle() + QStringLiteral(" · ") + QString::fromStdString(currency);
}

}  // namespace

// ---- tile ----

DataOverviewMetricTile::DataOverviewMetricTile(std::vector<Line> values, QString label, QColor accent,
                                               double valueSize, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), label_(std::move(label)), accent_(accent), valueSize_(valueSize) {
    // Expanding both ways with no minimum lets the layout squeeze the tile as far as it needs;
    // paintEvent then fits the text to whatever size results.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(0, 0);
}

void DataOverviewMetricTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The column is laid out at the natural sizes, then scaled down (never up) to the tile's height.
    const QFont valueFont = dataOverviewFont(this, valueSize_, QFont::Bold);
    const QFont labelFont = dataOverviewFont(this, 12, QFont::Medium);
    const double valueH = QFontMetricsF(valueFont).height(), labelH = QFontMetricsF(labelFont).height();
    // Adds up the rows plus 2 px per value. One value 36 high over a label 15 high needs 53 px: in
    // a 40 px tile the scale is about 0.75, while in a 100 px tile it stays 1 and the column
    // starts at y = 23.5.
    const double natural = valueH * values_.size() + labelH + 2.0 * values_.size();
    const double scale = std::min(1.0, height() / std::max(1.0, natural));
    const double w = width();
    double y = (height() - natural * scale) / 2;
    // Draws one centred row and moves y down by the row's scaled height, so the order of the calls
    // is the order on screen. The font is taken by value because it is resized here, and the
    // caller reuses the same font for other rows.
    auto line = [&](const QString& text, QFont font, const QColor& color, double h, bool shrink) {
        const double px = font.pixelSize() * scale;
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(px))));
        QString shown = text;
        const double adv = QFontMetricsF(font).horizontalAdvance(text);
        // A figure that is too wide gets a smaller font, since cutting digits would turn it into
        // another number. At 22 px with an advance of 200 in a width of 150, the new size is
        // floor(16.5) = 16, and never under 5. The label keeps its size and is elided. The
        // division is sound because adv exceeds a width that is at least 0.
        if (adv > w && shrink)
            font.setPixelSize(std::max(5, static_cast<int>(std::floor(font.pixelSize() * w / adv))));
        else if (adv > w)
            shown = elideAtWordBoundary(text, QFontMetricsF(font), w);
        p.setFont(font);
        p.setPen(color);
        p.drawText(QRectF(0, y, w, h * scale), Qt::AlignCenter | Qt::TextSingleLine, shown);
        y += h * scale;
    };
    // A pair shows value, label, value.
    if (values_.size() == 2) {
        // The single label serves both figures, so it sits between them and carries the 2 px gap
        // itself.
        line(values_[0].text, valueFont, values_[0].color, valueH, true);
        line(label_, labelFont, accent_, labelH + 2, false);
        line(values_[1].text, valueFont, values_[1].color, valueH, true);
        return;
    }
    for (const auto& v : values_) line(v.text, valueFont, v.color, valueH + 2, true);
    line(label_, labelFont, accent_, labelH, false);
}

// ---- view ----

DataOverviewView::DataOverviewView(const DataOverviewConfig& config, const DataOverviewMetrics& m, QColor accent,
                                   QWidget* parent)
    : QWidget(parent) {
    // The constructor does all the work once and keeps no copy of config or metrics, so changed
    // figures need a new view. Its checks run from most to least blocking: no accounts, no
    // exchange rate, then the figures.
    setObjectName("data_overview_view");
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    auto* outer = bareColumn(this);
    auto* surface = new DataOverviewSurface(config.showTitle ? QString::fromStdString(m.displayCurrency) : QString(),
                                            accent);
    outer->addWidget(surface);
    // Takes at most two selections and ignores the rest; the min keeps the end iterator inside a
    // shorter list. The layout branches below depend on this cap.
    std::vector<DataOverviewMetricSelection> selections(
        config.selections.begin(), config.selections.begin() + std::min<std::size_t>(2, config.selections.size()));
    // An empty choice falls back to net worth and cash as amounts, so from here on there are one
    // or two selections.
    if (selections.empty())
        selections = {{DataOverviewMetric::netWorth, DataOverviewDisplayMode::amount},
                      {DataOverviewMetric::cash, DataOverviewDisplayMode::amount}};
    // Used for the accessible name only, and so it names the currency even when showTitle leaves
    // the visible title blank.
    const QString title = dataOverviewTitleOf(l, m.displayCurrency);

    // Puts the message in place of the figures and repeats it in the accessible name. Callers
    // return right afterwards, otherwise tiles would be added below the message.
    auto showMessage = [&](const char* icon, const QString& text) {
        surface->content()->addWidget(dataOverviewMessage(icon, text, accent, "data_overview_empty"), 1);
        surface->setAccessibleName(title + QStringLiteral(", ") + text);
    };
    // Tells a scope that matches none of the existing accounts from a portfolio that has no
    // accounts at all.
    if (m.selectedAccountCount == 0) {
        if (m.availableAccountCount > 0)
            showMessage("filter_alt_off", l.dashboardDataOverviewNoAccountsSelected());
        else
            showMessage("account_balance_wallet", l.dashboardDataOverviewNoAccounts());
        return;
    }
    const bool anyAmount = std::any_of(selections.begin(), selections.end(),
                                       [](const auto& s) { return s.display == DataOverviewDisplayMode::amount; });
    const bool anyPercent = std::any_of(selections.begin(), selections.end(),
                                        [](const auto& s) { return s.display == DataOverviewDisplayMode::percent; });
    // The missing-rate message appears only if every selection is an amount. With a percentage
    // beside it the tile is still useful, since percentages need no conversion; the amount is then
    // drawn as a dash.
    if (anyAmount && !anyPercent && !dataOverviewHasDisplayRate(m)) {
        showMessage("currency_exchange", l.dashboardDataOverviewFxMissing());
        return;
    }

    // Reads, formats and colours one selection. The value may be absent, which the formatters turn
    // into a dash. Only signed metrics take a gain or loss colour; the others use the accent.
    auto lineOf = [&](const DataOverviewMetricSelection& s) {
        const bool percent = s.display == DataOverviewDisplayMode::percent;
        const auto value = dataOverviewValueFor(m, s.metric, percent);
        const bool isSigned = dataOverviewIsSigned(s.metric);
        const QString text = percent ? formatDataOverviewPercent(locale, value, isSigned)
                                     : formatDataOverviewAmount(locale, value, isSigned);
        return DataOverviewMetricTile::Line{text, !isSigned ? accent : percent ? percentGainColor(this, value, 2) : gainColor(this, value)};
    };
    QStringList parts;
    // Lists label and figure in tile order, giving for example "Net worth 1,280,000, Cash
    // 250,000". The tiles paint their text themselves, so this name is what a screen reader has to
    // go on.
    for (const auto& s : selections) parts << dataOverviewMetricLabel(l, s.metric) + u' ' + lineOf(s).text;
    surface->setAccessibleName(title + QStringLiteral(", ") + parts.join(QStringLiteral(", ")));

    // The same metric chosen twice shares one tile and one label. Only the metric is compared, not
    // the display mode.
    if (selections.size() == 2 && selections[0].metric == selections[1].metric) {
        auto* tile = new DataOverviewMetricTile({lineOf(selections[0]), lineOf(selections[1])},
                                                dataOverviewMetricLabel(l, selections[0].metric), accent, 22);
        tile->setObjectName("data_overview_metric_pair");
        surface->content()->addWidget(tile, 1);
        return;
    }
    // A lone figure has the whole surface, hence the larger 30 px size instead of 22.
    if (selections.size() == 1) {
        auto* tile = new DataOverviewMetricTile({lineOf(selections[0])}, dataOverviewMetricLabel(l, selections[0].metric),
                                                accent, 30);
        tile->setObjectName("data_overview_metric_0");
        surface->content()->addWidget(tile, 1);
        return;
    }
    // Exactly two selections with different metrics remain here, so the fixed bound stays in
    // range. Equal stretch factors split the height evenly between the tiles, and the 1 px divider
    // goes in just before the second.
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            auto* divider = new QFrame;
            divider->setObjectName("data_overview_divider");
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(cssColor(withOpacity(accent, 0.35))));
            surface->content()->addWidget(divider);
        }
        auto* tile = new DataOverviewMetricTile({lineOf(selections[i])}, dataOverviewMetricLabel(l, selections[i].metric),
                                                accent, 22);
        tile->setObjectName(QStringLiteral("data_overview_metric_%1").arg(i));
        surface->content()->addWidget(tile, 1);
    }
}

// ---- widget ----

DataOverviewDashboardWidget::DataOverviewDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : DashboardContentWidget(std::move(context), "data_overview_widget", parent) {}

// Runs again when a watched provider changes, as when a pending result arrives, and hands a new
// child to show() on each path.
void DataOverviewDashboardWidget::build() {
    const auto config = DataOverviewConfig::fromProps(context_.instance.props);
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto base = watch(baseCurrencyProvider);
    // USD stands in while the base currency has no value, so the tile can be built without waiting
    // for it.
    const std::string baseCurrency = base.hasValue() ? *base.valueOrNull() : std::string("USD");
    // Returns before the metrics provider is watched, so a preview starts no live computation.
    if (context_.isPreview) {
        show(new DataOverviewView(config, previewDataOverviewMetrics(baseCurrency, config.displayCurrency.value_or(baseCurrency)),
                                  accent));
        return;
    }
    const auto scope = resolveDataOverviewDataSource(context_.instance.dataSource.value_or(DashboardJson()));
    DataOverviewRequest request;
    // Account ids are filled in only for a restricted scope. For the full scope the field keeps
    // its default instead of listing every account.
    if (!scope.all) request.accountIds = scope.accountIds;
    // Stays unset when the config names no currency; the base currency is not filled in here. The
    // request is the provider's key, so a test that overrides the provider must build an equal
    // one.
    request.displayCurrency = config.displayCurrency;
    request.includeHistoricalPnl = config.includeHistoricalPnl;
    const auto value = watch(dataOverviewMetricsProvider(request));
    // Checked ahead of the error, so a result that still holds figures shows them instead of an
    // error box or a spinner.
    if (const auto* metrics = value.valueOrNull()) {
        show(new DataOverviewView(config, *metrics, accent));
        return;
    }
    const auto& l = l10nOrEnglish(this);
    // No metrics are at hand to name the display currency, so the title comes from the config,
    // then from the base currency.
    const QString title = config.showTitle ? QString::fromStdString(config.displayCurrency.value_or(baseCurrency)) : QString();
    auto* surface = new DataOverviewSurface(title, accent);
    if (value.hasError()) {
        auto* box = new QWidget;
        box->setObjectName("data_overview_error");
        auto* v = bareColumn(box, 2);
        v->addStretch(1);
        auto* label = new QLabel(l.dashboardDataOverviewError());
        label->setObjectName("data_overview_error_message");
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        setTextStyle(label, TextStyle::labelMedium);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(Theme::of(this).colors.error)));
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        v->addWidget(label);
        // Edit mode leaves the button out, so the error box then holds the text alone.
        if (!context_.editing) {
            auto* retry = createIconButton("refresh", l.commonRetry());
            retry->setObjectName("data_overview_retry");
            retry->setAccessibleName(l.commonRetry());
            retry->setFixedSize(28, 28);
            // Drops the kernel result as well as the metrics, so the new attempt does not rest on
            // a kept kernel result. Passing this as the context object ends the connection when
            // the widget is destroyed.
            connect(retry, &QToolButton::clicked, this, [this] {
                container().invalidate(kernelResultProvider);
                container().invalidate(dataOverviewMetricsProvider);
            });
            v->addWidget(retry, 0, Qt::AlignCenter);
        }
        v->addStretch(1);
        surface->content()->addWidget(box, 1);
        surface->setAccessibleName(l.dashboardDataOverviewWidgetTitle() + QStringLiteral(", ") +
                                   l.dashboardDataOverviewError());
    } else {
        auto* spinner = new ProgressSpinner(18);
        spinner->setObjectName("data_overview_loading");
        spinner->setColor(accent);
        spinner->setStrokeWidth(2);
        surface->content()->addStretch(1);
        surface->content()->addWidget(spinner, 0, Qt::AlignCenter);
        surface->content()->addStretch(1);
    }
    // Shared end of the error and loading branches; the branches with figures have already
    // returned.
    show(surface);
}

}  // namespace qv
