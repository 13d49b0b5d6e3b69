/*
 * Builds the cumulative P&L widget from its stored settings up to the dialog behind a row. The
 * frame's build() reads the settings, then shows sample figures for a preview, or watches the
 * metrics provider and picks a loading card, an error card or the view. The view turns metrics
 * into a header plus either the chart or a message, and its rebuild() runs again for new inputs
 * and for a language change. A tap on a group goes from the chart through the view to the detail
 * dialog, unless an override takes it. A refresh reuses the view and its chart as long as they are
 * still on show.
 */
#include "features/dashboard/presentation/pnl/cumulative_pnl_dashboard_widget.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_chart_row.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/message_args.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr const char* kCumulativeType = "cumulative_pnl";

QString cumulativeKindTitle(const QWidget* w) { return l10nOrEnglish(w).dashboardCumulativePnlWidgetTitle(); }

// One line of text drawn at a pixel size: elided at the end, or scaled down until it fits.
class CumulativePnlLineLabel : public QWidget {
public:
    enum class Fit { elide, shrink };
    CumulativePnlLineLabel(QString text, double pixels, QColor color, Fit fit, Qt::Alignment align, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), pixels_(pixels), color_(color), fit_(fit), align_(align) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // An eliding label ignores its natural width and takes what the layout leaves over; a
        // shrinking one asks for its full text width first.
        setSizePolicy(fit == Fit::elide ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        const QFontMetricsF fm(cumulativePnlFont(this, pixels_, QFont::Bold));
        // Rounded up with one pixel to spare, so that a label given exactly its hint does not have
        // to shorten its text.
        return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 1, static_cast<int>(std::ceil(fm.height())));
    }
    // A zero minimum width lets the layout squeeze the label below its text width; painting then
    // elides or shrinks.
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont f = cumulativePnlFont(this, pixels_, QFont::Bold);
        QString shown = text_;
        const double width = this->width();
        if (fit_ == Fit::shrink) {
            const double natural = QFontMetricsF(f).horizontalAdvance(text_);
            // Scales by the ratio of available to natural width, cutting the fraction off so the
            // size never rounds up: 12 pixels, 80 wide, in a space of 60 gives 9. In a space of
            // 60, a text 200 wide would give 3 and stops at 6 instead, and the elision on the next
            // line, measured with the reduced font, shortens what still does not fit.
            if (natural > width && natural > 0) f.setPixelSize(std::max(6, static_cast<int>(pixels_ * width / natural)));
            shown = elideAtWordBoundary(text_, QFontMetricsF(f), width);
        } else {
            shown = elideAtWordBoundary(text_, QFontMetricsF(f), width);
        }
        p.setFont(f);
        p.setPen(color_);
        p.drawText(QRectF(rect()), align_ | Qt::AlignVCenter, shown);
    }

private:
    QString text_;
    double pixels_;
    QColor color_;
    Fit fit_;
    Qt::Alignment align_;
};

// The card under every state: rounded 16, the surface washed diagonally with the accent, accent border.
void paintCumulativeCard(QWidget* w, const QColor& accent) {
    paintDashboardWashedCard(w, accent, {0.09, 0.16, 1.0, 0.02, 0.04, 0.3});
}

// The card of the loading and error states: the state's title line above the state.
class CumulativePnlStatusCard : public QWidget {
public:
    CumulativePnlStatusCard(QColor accent, QWidget* parent = nullptr) : QWidget(parent), accent_(accent) {}

protected:
    void paintEvent(QPaintEvent*) override { paintCumulativeCard(this, accent_); }

private:
    QColor accent_;
};

// Centred: a stacked-bar icon in the accent at 70 %, then the message in at most two lines.
QWidget* cumulativeEmptyState(const QString& message, const QColor& accent, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("cumulative_pnl_empty");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(4);
    // This stretch and the equal one at the end hold the icon and message in the vertical middle.
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    QColor tint = accent;
    tint.setAlphaF(0.7);
    icon->setPixmap(material_icons::icon("stacked_bar_chart", tint).pixmap(20, 20));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new ClampedLabel(2, box);
    text->setObjectName("cumulative_pnl_message");
    text->setFullText(message);
    text->setAlignment(Qt::AlignCenter);
    setTextStyle(text, TextStyle::bodySmall);
    setTextColor(text, TextColor::onSurfaceVariant);
    layout->addWidget(text);
    layout->addStretch(1);
    return box;
}

}  // namespace

// ---- preview data -------------------------------------------------------------------------------------

CumulativePnlSnapshot cumulativePnlPreviewSnapshot(const std::string& currency) {
    struct Sample {
        const char *account, *accountName, *amount, *asset;
        CumulativePnlEventKind kind;
        const char *assetName, *symbol;
        std::optional<double> volatility;
    };
    using K = CumulativePnlEventKind;
    // Ten events over three accounts, mixing gains with losses and realized with unrealized
    // amounts, so that bars appear on both sides of the centre line. The amounts add up to 8900.
    // Apple and Tesla have two events each, which shows how amounts of one asset combine, and one
    // sample has no volatility.
    static const Sample samples[] = {
        {"preview_brokerage", "Brokerage", "2400", "preview_aapl", K::realized, "Apple", "AAPL", 0.12},
        {"preview_brokerage", "Brokerage", "-800", "preview_aapl", K::unrealized, "Apple", "AAPL", 0.12},
        {"preview_brokerage", "Brokerage", "1800", "preview_msft", K::unrealized, "Microsoft", "MSFT", 0.22},
        {"preview_growth", "Growth", "300", "preview_tsla", K::unrealized, "Tesla", "TSLA", 0.45},
        {"preview_growth", "Growth", "-1200", "preview_tsla", K::realized, "Tesla", "TSLA", 0.45},
        {"preview_growth", "Growth", "6800", "preview_nvda", K::unrealized, "NVIDIA", "NVDA", 0.58},
        {"preview_growth", "Growth", "2400", "preview_btc", K::unrealized, "Bitcoin", "BTC", std::nullopt},
        {"preview_growth", "Growth", "-500", "preview_amzn", K::unrealized, "Amazon", "AMZN", 0.18},
        {"preview_retirement", "Retirement", "-3200", "preview_0700", K::realized, "Tencent Holdings", "0700.HK",
         0.33},
        {"preview_retirement", "Retirement", "900", "preview_bond", K::unrealized, "Bond ETF", "BOND", 0.05},
    };
    CumulativePnlSnapshot snapshot;
    snapshot.currency = currency;
    snapshot.asOf = LocalDate::fromYmd(2026, 12, 1);
    for (const auto& s : samples) {
        CumulativePnlEvent e;
        e.accountId = s.account;
        e.accountName = s.accountName;
        // Dereferenced without a check, so each sample amount must be a literal that Decimal can
        // parse.
        e.amount = *Decimal::parse(s.amount);
        e.assetId = s.asset;
        e.kind = s.kind;
        e.assetName = s.assetName;
        e.symbol = s.symbol;
        e.volatility = s.volatility;
        snapshot.events.push_back(std::move(e));
    }
    return snapshot;
}

CumulativePnlMetrics cumulativePnlPreviewMetrics(const std::string& previewCurrency, const std::string& displayCurrency,
                                                 CumulativePnlGrouping grouping,
                                                 const HoldingRiskThresholds& thresholds) {
    // The display currency only labels the result: grouping gets the snapshot in the preview
    // currency and no exchange rate. The account count matches the three accounts in the samples,
    // and with a non-zero count and fxMissing false the view goes on to draw the groups.
    CumulativePnlMetrics m;
    m.currency = displayCurrency;
    m.groups = buildCumulativePnlGroups(grouping, cumulativePnlPreviewSnapshot(previewCurrency), thresholds);
    m.accountCount = 3;
    m.fxMissing = false;
    return m;
}

// ---- view ---------------------------------------------------------------------------------------------

CumulativePnlView::CumulativePnlView(CumulativePnlConfig config, CumulativePnlMetrics metrics, DashboardWidgetSize size,
                                     QColor accent, QString emptyMessage, bool interactive, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), metrics_(std::move(metrics)), size_(size), accent_(accent),
      emptyMessage_(std::move(emptyMessage)), interactive_(interactive) {
    setObjectName("cumulative_pnl_view");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(8, 8, 8, 8);
    layout_->setSpacing(2);
    // Runs last because it inserts into layout_ and reads the members set above.
    rebuild();
}

// Size, accent and empty message keep their constructor values, so a change to one of these needs
// a new view.
void CumulativePnlView::setInputs(CumulativePnlConfig config, CumulativePnlMetrics metrics, bool interactive) {
    config_ = std::move(config);
    metrics_ = std::move(metrics);
    interactive_ = interactive;
    rebuild();
}

void CumulativePnlView::paintEvent(QPaintEvent*) { paintCumulativeCard(this, accent_); }

void CumulativePnlView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Labels, amounts and accessible texts are formatted during rebuild() and stored, so a new
    // language shows up only when they are made again.
    if (event->type() == QEvent::LanguageChange) rebuild();
}

// Works out the message first, because both halves depend on it: with no message the header gets
// the total and the content is the chart, otherwise the total is left out and the message takes
// the chart's place. The header is made anew on each call, the chart is not.
void CumulativePnlView::rebuild() {
    const auto& l = l10nOrEnglish(this);
    const bool large = size_ == DashboardWidgetSize::large;
    const QString currency = QString::fromStdString(metrics_.currency);
    const QString title = cumulativeKindTitle(this) + QStringLiteral(" · ") + currency;

    QString message;
    // The first match wins, so a missing exchange rate is reported even when no account is
    // selected. The empty message is left for the case where accounts exist and the conversion
    // worked but no group came out.
    if (metrics_.fxMissing) message = l.dashboardHoldingsFxMissing(currency);
    else if (metrics_.accountCount == 0) message = l.dashboardWidgetNoAccountsSelected();
    else if (metrics_.groups.empty()) message = emptyMessage_;
    const bool hasTotal = message.isEmpty();

    // Header.
    if (header_) header_->deleteLater();
    header_ = new QWidget(this);
    header_->setObjectName("cumulative_pnl_header");
    auto* h = new QHBoxLayout(header_);
    h->setContentsMargins(4, 0, 4, 0);
    h->setSpacing(4);
    CumulativePnlLineLabel* total = nullptr;
    if (hasTotal) {
        total = new CumulativePnlLineLabel(
            l.dashboardCumulativePnlTotal() + QStringLiteral(" ") + cumulativePnlCompact(this, metrics_.totalNet()),
            large ? 12 : 10.5, accent_, CumulativePnlLineLabel::Fit::shrink,
            config_.showTitle ? Qt::AlignRight : Qt::AlignLeft, header_);
        total->setObjectName("cumulative_pnl_total");
        // Caps the room the total can take from the title; a longer text is scaled down by its
        // shrink mode.
        total->setMaximumWidth(large ? 180 : 140);
    }
    // There are four cases. Title and total: the title stretches and the total sits at the right.
    // Title alone: it fills the row. Total alone: it sits at the left with the stretch after it.
    // Neither: only a stretch is added, and the header is hidden below.
    if (config_.showTitle || !hasTotal) {
        if (config_.showTitle) {
            auto* t = new CumulativePnlLineLabel(title, large ? 14 : 12, accent_, CumulativePnlLineLabel::Fit::elide,
                                                 Qt::AlignLeft, header_);
            t->setObjectName("cumulative_pnl_title");
            h->addWidget(t, 1);
        } else {
            h->addStretch(1);
        }
        if (config_.showTitle && total) h->addWidget(total);
    } else {
        h->addWidget(total);
        h->addStretch(1);
    }
    header_->setVisible(config_.showTitle || hasTotal);
    // Index 0 puts the new header above content that is already in the layout.
    layout_->insertWidget(0, header_);

    // Content: the chart survives a refresh so its scroll position does.
    QWidget::setAccessibleDescription(l.dashboardCumulativePnlChartHint());
    QStringList label{cumulativeKindTitle(this) + QStringLiteral(" ") + currency};
    const bool onTap = interactive_;
    // Captures only `this`, because the chart keeps a copy after rebuild() has returned. Metrics
    // and accent are therefore read at the time of the tap, and the dialog compares the group with
    // the groups then current.
    auto tapHandler = [this](const CumulativePnlGroup& g) {
        if (groupTapOverride) groupTapOverride(g);
        else if (chart_) showCumulativePnlDetailDialog(accent_, this, metrics_.currency, g, metrics_.groups);
    };
    if (message.isEmpty()) {
        label << l.dashboardCumulativePnlTotal() + QStringLiteral(" ") + cumulativePnlCompact(this, metrics_.totalNet());
        // A chart left from an earlier pass takes the new groups in place. Without one, the
        // content is either nothing or an empty state, which is dropped before the chart is
        // created and recorded in both chart_ and content_. When the view is not interactive the
        // chart gets an empty GroupTap in either case.
        if (chart_) {
            chart_->setInputs(metrics_.groups, size_, accent_, metrics_.currency, interactive_,
                              onTap ? CumulativePnlChart::GroupTap(tapHandler) : CumulativePnlChart::GroupTap());
        } else {
            if (content_) content_->deleteLater();
            chart_ = new CumulativePnlChart(metrics_.groups, size_, accent_, metrics_.currency, interactive_,
                                            onTap ? CumulativePnlChart::GroupTap(tapHandler)
                                                  : CumulativePnlChart::GroupTap(),
                                            this);
            content_ = chart_;
            layout_->addWidget(chart_, 1);
        }
        // Read after the chart has its new groups, otherwise the accessible name would describe
        // the previous ones.
        label << chart_->rowSummaries();
    } else {
        label << message;
        // When a chart is on show, content_ points to the same widget, so this deletes the chart
        // too. Clearing chart_ keeps the next rebuild from passing inputs to a deleted widget and
        // makes it create a new one.
        if (content_) content_->deleteLater();
        chart_ = nullptr;
        content_ = cumulativeEmptyState(message, accent_, this);
        layout_->addWidget(content_, 1);
    }
    setAccessibleName(label.join(QStringLiteral(", ")));
}

// ---- widget frame -------------------------------------------------------------------------------------

CumulativePnlDashboardWidget::CumulativePnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : DashboardContentWidget(std::move(context), "cumulative_pnl_widget", parent) {}

void CumulativePnlDashboardWidget::releaseContent(QWidget* old) {
    // Forgets the view once the frame lets go of it, so that build() does not refresh a widget
    // that is gone. Status cards pass through without effect.
    if (old == view_) view_ = nullptr;
}

void CumulativePnlDashboardWidget::build() {
    const auto config = CumulativePnlConfig::fromProps(context_.instance.props);
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto& l = l10nOrEnglish(this);
    // Taps are switched off while the dashboard is being edited and in previews.
    const bool interactive = !context_.editing && !context_.isPreview;

    const auto showMetrics = [&](const CumulativePnlMetrics& metrics) {
        // Reuse needs the view to be the content on show right now. After a loading or error card
        // has replaced it, a new view is created, and its chart starts afresh.
        if (view_ && shownContent() == view_) {
            view_->setInputs(config, metrics, interactive);
            return;
        }
        auto* view = new CumulativePnlView(config, metrics, context_.size, accent, l.dashboardCumulativePnlEmpty(),
                                           interactive);
        show(view);
        view_ = view;
    };

    // Returns before any provider is watched, so a preview depends on no account data. Without a
    // display currency in the settings, the preview currency labels the figures.
    if (context_.isPreview) {
        const std::string currency = config.displayCurrency.value_or(context_.previewCurrency);
        showMetrics(cumulativePnlPreviewMetrics(context_.previewCurrency, currency, config.grouping,
                                                config.riskThresholds));
        return;
    }

    const auto scope = resolvePnlAccountScope(context_.instance.dataSource.value_or(DashboardJson()));
    // Holds the settings the figures are computed from. showTitle is left out because it only
    // affects the drawing here.
    const CumulativePnlRequest request{scope.filterIds(), config.displayCurrency, config.grouping,
                                       config.riskThresholds, config.includeHistoricalPnl};
    const auto value = watch(cumulativePnlMetricsProvider(request));
    // Used only in the title of the status cards, since the view takes its currency from the
    // metrics. USD stays while the preference has no value yet, is empty or cannot be read.
    std::string base = "USD";
    try {
        if (const auto* known = watch(baseCurrencyProvider).valueOrNull(); known && !known->empty()) base = *known;
    } catch (const std::exception&) {
        // No preferences in this container: the placeholder currency stays.
    }
    const QString statusTitle = cumulativeKindTitle(this) + QStringLiteral(" · ") + QString::fromStdString(base);
    // Wraps a loading or error widget in the washed card, with the title line above it if the
    // settings ask for one. The title is the card's accessible name either way. The layout makes
    // the child part of the card, so both go away together.
    const auto statusCard = [&](QWidget* child, const char* name) {
        auto* surface = new CumulativePnlStatusCard(accent);
        surface->setObjectName(name);
        auto* v = new QVBoxLayout(surface);
        v->setContentsMargins(12, 8, 12, 8);
        v->setSpacing(2);
        if (config.showTitle) {
            auto* t = new CumulativePnlLineLabel(statusTitle, context_.size == DashboardWidgetSize::large ? 14 : 12,
                                                 accent, CumulativePnlLineLabel::Fit::elide, Qt::AlignLeft, surface);
            t->setObjectName("cumulative_pnl_title");
            v->addWidget(t);
        }
        v->addWidget(child, 1);
        surface->setAccessibleName(statusTitle);
        return surface;
    };
    // Only a first load gets the loading card. While a refresh runs with earlier figures at hand,
    // this test fails and the old figures stay on show, which also keeps the chart and its scroll
    // position.
    if (value.isLoading() && !value.hasValue()) {
        show(statusCard(holdingsLoadingState(accent), "cumulative_pnl_loading"));
        return;
    }
    // A finished failure replaces the content even if an older value is still held. While a retry
    // is running this is skipped, so the loading card or the older figures show instead.
    if (value.hasError() && !value.isLoading()) {
        auto* error = holdingsErrorState(l.dashboardCumulativePnlError(), [this] {
            // A retry discards the kernel result as well as the metrics, so the figures are not
            // worked out again from the result that was in place at the failure.
            container().invalidate(kernelResultProvider);
            container().invalidate(cumulativePnlMetricsProvider);
        });
        show(statusCard(error, "cumulative_pnl_error"));
        return;
    }
    // Reached with a fresh value or with an earlier one during a reload; without a value the
    // present content stays.
    if (const auto* metrics = value.valueOrNull()) showMetrics(*metrics);
}

// ---- detail dialog ------------------------------------------------------------------------------------

void showCumulativePnlDetailDialog(const QColor& accent, QWidget* context, const std::string& currency,
                                   const CumulativePnlGroup& group, const std::vector<CumulativePnlGroup>& groups) {
    const auto& l = l10nOrEnglish(context);
    const QString code = QString::fromStdString(currency);
    // Created without a parent and handed to AppDialog::show at the end. All figures are formatted
    // into labels before the function returns, so `group` and `groups` need to live only for the
    // duration of the call.
    auto* content = new QWidget;
    content->setObjectName("cumulative_pnl_detail_dialog");
    content->setFixedWidth(360);
    auto* v = bareColumn(content, 8);

    auto* head = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = AppDialog::titleLabel(cumulativePnlGroupLabel(context, group), content);
    title->setObjectName("cumulative_pnl_detail_title");
    titles->addWidget(title);
    auto* subtitle = new QLabel(cumulativeKindTitle(context) + QStringLiteral(" · ") + code, content);
    subtitle->setTextFormat(Qt::PlainText);
    setTextStyle(subtitle, TextStyle::bodySmall);
    setTextColor(subtitle, TextColor::onSurfaceVariant);
    titles->addWidget(subtitle);
    head->addLayout(titles, 1);
    auto* close = createIconButton("close", l.commonClose(), content);
    close->setObjectName("cumulative_pnl_detail_close_icon");
    close->setAccessibleName(l.commonClose());
    close->setIconSize(QSize(18, 18));
    head->addWidget(close, 0, Qt::AlignTop);
    v->addLayout(head);

    // Adds one line to the dialog, label left and amount right, in the order of the calls. The
    // accessible name of the amount repeats the label, so it makes sense when read alone.
    const auto row = [&](const QString& label, const QString& value, const QColor& color, bool large,
                         const char* name) {
        auto* r = new QHBoxLayout;
        auto* left = new QLabel(label, content);
        left->setTextFormat(Qt::PlainText);
        setTextStyle(left, TextStyle::bodyMedium);
        setTextColor(left, TextColor::onSurfaceVariant);
        // The label gives up its width claim, so a long translation is cut before the amount loses
        // any digits.
        left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* right = new QLabel(value, content);
        right->setObjectName(name);
        right->setTextFormat(Qt::PlainText);
        right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setTextStyle(right, large ? TextStyle::titleMedium : TextStyle::bodyMedium);
        right->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;").arg(color.name(QColor::HexArgb)));
        right->setAccessibleName(label + QStringLiteral(" ") + value);
        r->addWidget(left, 1);
        r->addWidget(right);
        v->addLayout(r);
    };
    // The chart shows compact amounts; here the same group appears with its sign and two decimals.
    const auto money = [&](const Decimal& d) {
        return formatMoney(context, d, code, MoneyFormat{.decimalDigits = 2, .signedValue = true});
    };
    row(l.dashboardCumulativePnlRealizedProfit(), money(group.realizedProfit), gainColor(context, group.realizedProfit),
        false, "cumulative_pnl_detail_realized_profit");
    row(l.dashboardCumulativePnlRealizedLoss(), money(group.realizedLoss), gainColor(context, group.realizedLoss), false,
        "cumulative_pnl_detail_realized_loss");
    row(l.dashboardCumulativePnlUnrealized(), money(group.unrealized), gainColor(context, group.unrealized), false,
        "cumulative_pnl_detail_unrealized");
    auto* divider = new QWidget(content);
    divider->setFixedHeight(12);
    auto* dividerLayout = new QVBoxLayout(divider);
    // The margins of 5 and 6 and the line of 1 fill the fixed height of 12.
    dividerLayout->setContentsMargins(0, 5, 0, 6);
    auto* line = new QWidget(divider);
    line->setFixedHeight(1);
    // Makes the plain widget paint the background colour set in its style sheet.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(Theme::of(context).colors.outlineVariant)));
    dividerLayout->addWidget(line);
    v->addWidget(divider);
    row(l.dashboardCumulativePnlNet(), money(group.net), accent, true, "cumulative_pnl_detail_net");
    // The weight is optional: a group for which none can be given shows the missing-value text
    // instead of a percentage.
    const auto weight = cumulativePnlContributionWeight(group, groups);
    row(l.dashboardCumulativePnlContributionWeight(),
        weight ? formatPercent(context, weight->toDouble(), PercentFormat{.decimalDigits = 1}) : kMissingValueText,
        Theme::of(context).colors.onSurface, false, "cumulative_pnl_detail_weight");

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* done = createButton(l.commonClose(), ButtonVariant::text, QString(), content);
    done->setObjectName("cumulative_pnl_detail_close");
    actions->addWidget(done);
    v->addSpacing(4);
    v->addLayout(actions);

    auto* dialog = AppDialog::show(context, content, AppDialogOptions{.barrierDismissible = true, .maxWidth = 400});
    dialog->setAcceptButton(done);
    // Both buttons close the dialog through a guarded pointer, which turns null once the dialog is
    // destroyed, so a late click does nothing. With the dialog as the context object, the
    // connections also end when it does.
    QPointer<AppDialog> d(dialog);
    QObject::connect(close, &QToolButton::clicked, dialog, [d] {
        if (d) d->done();
    });
    QObject::connect(done, &QPushButton::clicked, dialog, [d] {
        if (d) d->done();
    });
}

}  // namespace qv
