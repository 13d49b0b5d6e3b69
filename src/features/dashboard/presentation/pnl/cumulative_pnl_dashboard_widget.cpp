#include "features/dashboard/presentation/pnl/cumulative_pnl_dashboard_widget.h"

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
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/message_args.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr const char* kCumulativeType = "cumulative_pnl";

QFont cumulativeFont(const QWidget* w, double pixels, QFont::Weight weight) {
    QFont f = w->font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

QString cumulativeCompact(const QWidget* w, const Decimal& amount) {
    return formatCompactSignedAmount(formattingLocale(w), amount.toDouble());
}

QString cumulativeKindTitle(const QWidget* w) { return l10nOrEnglish(w).dashboardCumulativePnlWidgetTitle(); }

// One line of text drawn at a pixel size: elided at the end, or scaled down until it fits.
class CumulativePnlLineLabel : public QWidget {
public:
    enum class Fit { elide, shrink };
    CumulativePnlLineLabel(QString text, double pixels, QColor color, Fit fit, Qt::Alignment align, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), pixels_(pixels), color_(color), fit_(fit), align_(align) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(fit == Fit::elide ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        const QFontMetricsF fm(cumulativeFont(this, pixels_, QFont::Bold));
        return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 1, static_cast<int>(std::ceil(fm.height())));
    }
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont f = cumulativeFont(this, pixels_, QFont::Bold);
        QString shown = text_;
        const double width = this->width();
        if (fit_ == Fit::shrink) {
            const double natural = QFontMetricsF(f).horizontalAdvance(text_);
            if (natural > width && natural > 0) f.setPixelSize(std::max(6, static_cast<int>(pixels_ * width / natural)));
            shown = QFontMetricsF(f).elidedText(text_, Qt::ElideRight, width);
        } else {
            shown = QFontMetricsF(f).elidedText(text_, Qt::ElideRight, width);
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

// A rectangle whose left (or right) corners are rounded.
QPainterPath cumulativeSideRounded(const QRectF& r, double radius, bool left) {
    QPainterPath path;
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    const double d = radius * 2;
    if (left) {
        path.moveTo(r.right(), r.top());
        path.lineTo(r.left() + radius, r.top());
        path.arcTo(QRectF(r.left(), r.top(), d, d), 90, 90);
        path.lineTo(r.left(), r.bottom() - radius);
        path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 180, 90);
        path.lineTo(r.right(), r.bottom());
    } else {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
        path.lineTo(r.left(), r.bottom());
    }
    path.closeSubpath();
    return path;
}

// One group: label column, then the bar with its value labels. Painted as a whole; the pointer goes to
// the list underneath, which finds the row by offset.
class CumulativePnlRowView : public QWidget {
public:
    CumulativePnlRowView(const CumulativePnlChart* chart, int index, QWidget* parent)
        : QWidget(parent), chart_(chart), index_(index) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGroup(chart->groups()[std::size_t(index)]);
    }
    // Takes the group now at this row's index (a refresh reuses the rows).
    void setGroup(const CumulativePnlGroup& g) {
        setObjectName(QString::fromStdString("cumulative_pnl_row_" + g.key));
        const auto* context = parentWidget();
        label_ = cumulativePnlGroupLabel(context, g);
        gain_ = cumulativeCompact(context, g.profit);
        loss_ = cumulativeCompact(context, g.loss);
        net_ = cumulativeCompact(context, g.net);
        setAccessibleName(
            l10nOrEnglish(context).dashboardCumulativePnlChartSemantics(label_, gain_, loss_, net_));
        dot_ = g.kind == CumulativePnlGroupKind::risk
                   ? holdingRiskColor(context, g.riskTier.value_or(HoldingRiskTier::unknown))
                   : QColor();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& s = chart_->scale();
        const auto& theme = Theme::of(this);
        const auto market = MarketColors::of(this);
        const auto& g = chart_->groups()[std::size_t(index_)];
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);

        // Label column.
        double x = 0;
        const double textWidth = std::max(0.0, s.labelWidth - 4 - (dot_.isValid() ? 8 : 0));
        if (dot_.isValid()) {
            p.setPen(Qt::NoPen);
            p.setBrush(dot_);
            p.drawEllipse(QRectF(0, (height() - 5) / 2.0, 5, 5));
            x = 8;
        }
        const QFont labelFont = cumulativeFont(this, s.labelFontSize, QFont::DemiBold);
        const QString lines = clampTextToLines(label_, labelFont, static_cast<int>(textWidth), 2);
        p.setFont(labelFont);
        p.setPen(theme.colors.onSurfaceVariant);
        p.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, lines);

        if (chart_->keyboardRow() == index_) {
            p.setPen(QPen(theme.colors.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }

        // Bar area.
        const double axis = chart_->axisMaximum();
        if (axis <= 0) return;
        const double left = s.labelWidth;
        const double width = std::max(0.0, this->width() - left);
        const auto geo = cumulativePnlBarGeometry(g, s, axis, width);
        p.translate(left, 0);
        const QColor accent = accent_();
        if (geo.lossLength > 0) {
            const QRectF r(geo.centre - geo.lossLength, geo.barTop, geo.lossLength, s.barThickness);
            const double radius = std::min({s.cornerRadius, s.barThickness / 2, geo.lossLength / 2});
            p.fillPath(cumulativeSideRounded(r, radius, true), market.down);
        }
        if (geo.gainLength > 0) {
            const QRectF r(geo.centre, geo.barTop, geo.gainLength, s.barThickness);
            const double radius = std::min({s.cornerRadius, s.barThickness / 2, geo.gainLength / 2});
            p.fillPath(cumulativeSideRounded(r, radius, false), market.up);
        }
        if (!geo.netBar.isEmpty()) {
            const double radius = std::min(s.netBarThickness / 2, geo.netBar.width() / 2);
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawRoundedRect(geo.netBar, radius, radius);
        }
        QColor axisColor = theme.colors.outlineVariant;
        axisColor.setAlphaF(0.7);
        p.setPen(QPen(axisColor, 0.8));
        p.drawLine(QPointF(geo.centre, geo.barTop - 3), QPointF(geo.centre, geo.barTop + s.barThickness + 3));

        const auto drawValue = [&](double boxLeft, double top, const QString& text, const QColor& color, double px,
                                   QFont::Weight weight, Qt::Alignment align) {
            const QFont f = cumulativeFont(this, px, weight);
            const QFontMetricsF fm(f);
            p.setFont(f);
            p.setPen(color);
            const QRectF box(boxLeft, top, s.valueLabelWidth, fm.height());
            p.save();
            p.setClipRect(box);
            p.drawText(box, align | Qt::AlignTop, text);
            p.restore();
        };
        if (geo.gainLabelLeft)
            drawValue(*geo.gainLabelLeft, geo.valueLabelTop, gain_, market.up, s.valueFontSize, QFont::DemiBold,
                      Qt::AlignLeft);
        if (geo.lossLabelLeft)
            drawValue(*geo.lossLabelLeft, geo.valueLabelTop, loss_, market.down, s.valueFontSize, QFont::DemiBold,
                      Qt::AlignRight);
        drawValue(geo.netLabelLeft, geo.netLabelTop, net_, accent, s.netValueFontSize, QFont::Bold, Qt::AlignHCenter);
    }

private:
    QColor accent_() const { return chart_->property("accent").value<QColor>(); }

    const CumulativePnlChart* chart_;
    int index_;
    QString label_, gain_, loss_, net_;
    QColor dot_;
};

QWidget* cumulativeTooltipCard(const QWidget* w, const CumulativePnlGroup& g, const std::vector<CumulativePnlGroup>& all,
                               const std::string& currency, const QColor& accent) {
    const auto& l = l10nOrEnglish(w);
    const auto market = MarketColors::of(w);
    const auto weight = cumulativePnlContributionWeight(g, all);
    std::vector<DashboardChartTooltipRow> rows{
        {l.dashboardCumulativePnlRealizedProfit(), cumulativeCompact(w, g.realizedProfit), market.up},
        {l.dashboardCumulativePnlRealizedLoss(), cumulativeCompact(w, g.realizedLoss), market.down},
        {l.dashboardCumulativePnlUnrealized(), cumulativeCompact(w, g.unrealized), gainColor(w, g.unrealized)},
        {l.dashboardCumulativePnlNet(), cumulativeCompact(w, g.net), accent},
        {l.dashboardCumulativePnlContributionWeight(),
         weight ? formatPercent(w, weight->toDouble(), PercentFormat{.decimalDigits = 1}) : kMissingValueText,
         std::nullopt},
    };
    auto* card = new DashboardChartTooltipCard(
        cumulativePnlGroupLabel(w, g) + QStringLiteral(" · ") + QString::fromStdString(currency), std::move(rows));
    card->setObjectName("cumulative_pnl_tooltip");
    return card;
}

// The card under every state: rounded 16, the surface washed diagonally with the accent, accent border.
void paintCumulativeCard(QWidget* w, const QColor& accent) {
    const auto& theme = Theme::of(w);
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 16, 16);
    p.fillPath(path, theme.colors.surface);
    QLinearGradient wash(r.topLeft(), r.bottomRight());
    QColor a = accent.isValid() ? accent : theme.colors.primary;
    a.setAlphaF(theme.brightness == Brightness::dark ? 0.16 : 0.09);
    wash.setColorAt(0, a);
    a.setAlphaF(theme.brightness == Brightness::dark ? 0.04 : 0.02);
    wash.setColorAt(1, a);
    p.fillPath(path, wash);
    QColor border = accent.isValid() ? accent : theme.colors.outlineVariant;
    border.setAlphaF(0.3);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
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
    CumulativePnlMetrics m;
    m.currency = displayCurrency;
    m.groups = buildCumulativePnlGroups(grouping, cumulativePnlPreviewSnapshot(previewCurrency), thresholds);
    m.accountCount = 3;
    m.fxMissing = false;
    return m;
}

QString cumulativePnlGroupLabel(const QWidget* context, const CumulativePnlGroup& group) {
    if (group.kind == CumulativePnlGroupKind::risk)
        return holdingRiskTierLabel(l10nOrEnglish(context), group.riskTier.value_or(HoldingRiskTier::unknown));
    return QString::fromStdString(group.label);
}

// ---- geometry -----------------------------------------------------------------------------------------

const CumulativePnlScale& CumulativePnlScale::of(DashboardWidgetSize size) {
    static const CumulativePnlScale large{52, 96, 16, 14, 11, 10, 10.5, 82, 8, 9, 3.5};
    static const CumulativePnlScale compact{38, 68, 12, 10, 9, 8, 8.5, 62, 6, 7, 2.5};
    return size == DashboardWidgetSize::large ? large : compact;
}

CumulativePnlBarGeometry cumulativePnlBarGeometry(const CumulativePnlGroup& group, const CumulativePnlScale& s,
                                                  double axisMaximum, double width) {
    CumulativePnlBarGeometry g;
    g.centre = width / 2;
    const double halfSpan = std::max(g.centre - 2, 0.0);
    const double ratio = axisMaximum > 0 ? halfSpan / axisMaximum : 0.0;
    const double profit = group.profit.toDouble();
    const double loss = group.loss.toDouble();
    const double net = group.net.toDouble();
    g.gainLength = std::min(halfSpan, std::max(0.0, profit * ratio));
    g.lossLength = std::min(halfSpan, std::abs(loss) * ratio);
    g.netPositive = net > 0;
    if (net > 0) g.netLength = std::min(std::abs(net) * ratio, g.gainLength);
    else if (net < 0) g.netLength = std::min(std::abs(net) * ratio, g.lossLength);
    g.barTop = (s.rowExtent - s.barThickness) / 2;
    const double inset = std::min(s.netInset, g.netLength / 4);
    g.netEnd = net == 0 ? 0.0 : (net > 0 ? 1 : -1) * (g.netLength - inset);
    if (g.netLength > 0 && s.netBarThickness > 0) {
        const double c = inset;
        const double from = net > 0 ? g.centre + c : g.centre - g.netLength + c;
        const double to = net > 0 ? g.centre + g.netLength - c : g.centre - c;
        if (to > from)
            g.netBar = QRectF(from, g.barTop + (s.barThickness - s.netBarThickness) / 2, to - from, s.netBarThickness);
    }
    const double room = std::max(width - s.valueLabelWidth, 0.0);
    const auto clampLeft = [room](double v) { return std::clamp(v, 0.0, room); };
    g.valueLabelTop = g.barTop + s.barThickness + 1;
    g.netLabelTop = g.barTop - s.netLabelHeight - 3;
    if (group.profit.sign() > 0) g.gainLabelLeft = clampLeft(g.centre + g.gainLength);
    if (group.loss.sign() < 0) g.lossLabelLeft = clampLeft(g.centre - g.lossLength - s.valueLabelWidth);
    g.netLabelLeft = clampLeft(g.centre + g.netEnd - s.valueLabelWidth / 2);
    return g;
}

std::pair<int, int> cumulativePnlVisibleWindow(int count, double offset, double rowExtent, double viewport) {
    if (count <= 0 || viewport <= 0 || rowExtent <= 0) return {0, std::max(count, 0)};
    const auto range = visibleEntryRange(count, offset, rowExtent, viewport);
    return {std::max(range.start - 1, 0), std::min(range.end + 1, count)};
}

// ---- chart --------------------------------------------------------------------------------------------

CumulativePnlChart::CumulativePnlChart(std::vector<CumulativePnlGroup> groups, DashboardWidgetSize size, QColor accent,
                                       std::string currency, bool interactive, GroupTap onTap, QWidget* parent)
    : QWidget(parent), groups_(std::move(groups)), size_(size), accent_(accent), currency_(std::move(currency)),
      interactive_(interactive), onTap_(std::move(onTap)), tooltip_(std::make_unique<DashboardChartTooltipOverlay>()) {
    setObjectName("cumulative_pnl_chart_area");
    setProperty("accent", accent_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QScrollArea(this);
    list_->setObjectName("cumulative_pnl_chart");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFocusPolicy(interactive_ ? Qt::StrongFocus : Qt::NoFocus);
    list_->installEventFilter(this);
    list_->viewport()->setAutoFillBackground(false);
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    rows_->setAttribute(Qt::WA_TransparentForMouseEvents);
    rows_->installEventFilter(this);
    list_->setWidget(rows_);
    layout->addWidget(list_);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        hideTooltip();
        updateWindow();
    });
    rebuildRows();
}

CumulativePnlChart::~CumulativePnlChart() { hideTooltip(); }

QWidget* CumulativePnlChart::viewport() const { return list_->viewport(); }

void CumulativePnlChart::hideTooltip() {
    tooltip_->hide();
    tooltipKey_.reset();
}

void CumulativePnlChart::setInputs(std::vector<CumulativePnlGroup> groups, DashboardWidgetSize size, QColor accent,
                                   std::string currency, bool interactive, GroupTap onTap) {
    const bool sameShape = groups.size() == groups_.size() && size == size_;
    if (!interactive || groups.empty()) hideTooltip();
    if (tooltip_->isShown() && tooltipKey_) {
        const bool stillThere = std::any_of(groups.begin(), groups.end(),
                                            [&](const CumulativePnlGroup& g) { return g.key == *tooltipKey_; });
        if (groups != groups_ || !stillThere) hideTooltip();
    }
    groups_ = std::move(groups);
    size_ = size;
    accent_ = accent;
    setProperty("accent", accent_);
    currency_ = std::move(currency);
    interactive_ = interactive;
    onTap_ = std::move(onTap);
    list_->setFocusPolicy(interactive_ ? Qt::StrongFocus : Qt::NoFocus);
    if (keyboardRow_ && *keyboardRow_ >= static_cast<int>(groups_.size())) keyboardRow_.reset();
    if (!sameShape) {
        hideTooltip();
        windowStart_ = 0;
        windowEnd_ = -1;
        QPointer<CumulativePnlChart> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) self->list_->verticalScrollBar()->setValue(0);
        });
    }
    rebuildRows();
}

void CumulativePnlChart::rebuildRows() {
    // Rows are reused: a refresh only re-reads their groups; a new count adds or drops rows at the end.
    const auto& s = scale();
    const int count = static_cast<int>(groups_.size());
    const int extent = static_cast<int>(s.rowExtent);
    for (int i = 0; i < count; ++i) {
        CumulativePnlRowView* row = nullptr;
        if (std::size_t(i) < rowViews_.size()) {
            row = static_cast<CumulativePnlRowView*>(rowViews_[std::size_t(i)]);
            row->setGroup(groups_[std::size_t(i)]);
        } else {
            row = new CumulativePnlRowView(this, i, rows_);
            row->show();
            rowViews_.push_back(row);
        }
        row->setGeometry(0, i * extent, rows_->width(), extent);
    }
    while (rowViews_.size() > std::size_t(count)) {
        delete rowViews_.back();
        rowViews_.pop_back();
    }
    rows_->setFixedHeight(extent * count);
    recomputeAxis();
    if (windowEnd_ < 0) {
        QPointer<CumulativePnlChart> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) self->updateWindow();
        });
    }
}

void CumulativePnlChart::layoutRows() {
    const int extent = static_cast<int>(scale().rowExtent);
    for (auto* row : rowViews_) row->setGeometry(0, row->y(), rows_->width(), extent);
}

void CumulativePnlChart::recomputeAxis() {
    const auto& s = scale();
    const int count = static_cast<int>(groups_.size());
    const auto [start, end] = cumulativePnlVisibleWindow(count, list_->verticalScrollBar()->value(), s.rowExtent,
                                                         list_->viewport()->height());
    Decimal axis = cumulativePnlVisibleMaxComponent(groups_, start, end);
    if (axis.sign() <= 0) axis = cumulativePnlMaxComponent(groups_);
    axisMaximum_ = axis.sign() <= 0 ? 0.0 : (axis * *Decimal::parse("1.18")).toDouble();
    rows_->update();
}

void CumulativePnlChart::updateWindow() {
    const auto& s = scale();
    const double viewportHeight = list_->viewport()->height();
    if (viewportHeight <= 0 || s.rowExtent <= 0) return;
    const auto [start, end] = cumulativePnlVisibleWindow(static_cast<int>(groups_.size()),
                                                         list_->verticalScrollBar()->value(), s.rowExtent,
                                                         viewportHeight);
    if (start == windowStart_ && end == windowEnd_) return;
    windowStart_ = start;
    windowEnd_ = end;
    recomputeAxis();
}

QStringList CumulativePnlChart::rowSummaries() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(rowViews_.size()));
    for (const auto* row : rowViews_) out << row->accessibleName();
    return out;
}

std::optional<int> CumulativePnlChart::rowAt(QPointF position) const {
    const double extent = scale().rowExtent;
    if (extent <= 0) return std::nullopt;
    const double index = std::floor((list_->verticalScrollBar()->value() + position.y()) / extent);
    if (index < 0 || index >= static_cast<double>(groups_.size())) return std::nullopt;
    return static_cast<int>(index);
}

void CumulativePnlChart::hover(QPointF position, QPoint globalPosition) {
    const auto row = rowAt(position);
    if (!row) {
        hideTooltip();
        return;
    }
    const auto& group = groups_[std::size_t(*row)];
    if (tooltipKey_ == group.key && tooltip_->isShown()) return;
    tooltipKey_ = group.key;
    tooltip_->show(this, cumulativeTooltipCard(this, group, groups_, currency_, accent_), globalPosition);
}

void CumulativePnlChart::tap(QPointF position) {
    const auto row = rowAt(position);
    if (!row) return;
    hideTooltip();
    if (onTap_) {
        const auto group = groups_[std::size_t(*row)];  // the callback may replace the list
        onTap_(group);
    }
}

std::optional<int> CumulativePnlChart::keyboardRow() const {
    return list_->hasFocus() ? keyboardRow_ : std::nullopt;
}

bool CumulativePnlChart::handleKey(QKeyEvent* e) {
    const int count = static_cast<int>(groups_.size());
    if (!interactive_ || count == 0) return false;
    const int key = e->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        const int step = key == Qt::Key_Down ? 1 : -1;
        keyboardRow_ = keyboardRow_ ? std::clamp(*keyboardRow_ + step, 0, count - 1) : 0;
        hideTooltip();
        const int extent = static_cast<int>(scale().rowExtent);
        list_->ensureVisible(0, *keyboardRow_ * extent + extent / 2, 0, extent / 2 + 1);
        rows_->update();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && keyboardRow_ && onTap_) {
        const auto group = groups_[std::size_t(*keyboardRow_)];
        hideTooltip();
        onTap_(group);
        return true;
    }
    return false;
}

bool CumulativePnlChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_) {
        if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) rows_->update();
    }
    if (watched == rows_ && event->type() == QEvent::Resize) layoutRows();
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (interactive_ && dashboardChartHoverEnabled() && e->buttons() == Qt::NoButton)
                hover(e->position(), e->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (interactive_ && e->button() == Qt::LeftButton) tap(e->position());
            break;
        }
        case QEvent::Leave:
            hideTooltip();
            break;
        case QEvent::Resize:
            QTimer::singleShot(0, this, [self = QPointer<CumulativePnlChart>(this)] {
                if (self) self->updateWindow();
            });
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CumulativePnlChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    hideTooltip();
}

void CumulativePnlChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateWindow();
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
    rebuild();
}

void CumulativePnlView::setInputs(CumulativePnlConfig config, CumulativePnlMetrics metrics, bool interactive) {
    config_ = std::move(config);
    metrics_ = std::move(metrics);
    interactive_ = interactive;
    rebuild();
}

void CumulativePnlView::paintEvent(QPaintEvent*) { paintCumulativeCard(this, accent_); }

void CumulativePnlView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}

void CumulativePnlView::rebuild() {
    const auto& l = l10nOrEnglish(this);
    const bool large = size_ == DashboardWidgetSize::large;
    const QString currency = QString::fromStdString(metrics_.currency);
    const QString title = cumulativeKindTitle(this) + QStringLiteral(" · ") + currency;

    QString message;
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
            l.dashboardCumulativePnlTotal() + QStringLiteral(" ") + cumulativeCompact(this, metrics_.totalNet()),
            large ? 12 : 10.5, accent_, CumulativePnlLineLabel::Fit::shrink,
            config_.showTitle ? Qt::AlignRight : Qt::AlignLeft, header_);
        total->setObjectName("cumulative_pnl_total");
        total->setMaximumWidth(large ? 180 : 140);
    }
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
    layout_->insertWidget(0, header_);

    // Content: the chart survives a refresh so its scroll position does.
    QWidget::setAccessibleDescription(l.dashboardCumulativePnlChartHint());
    QStringList label{cumulativeKindTitle(this) + QStringLiteral(" ") + currency};
    const bool onTap = interactive_;
    auto tapHandler = [this](const CumulativePnlGroup& g) {
        if (groupTapOverride) groupTapOverride(g);
        else if (chart_) showCumulativePnlDetailDialog(accent_, this, metrics_.currency, g, metrics_.groups);
    };
    if (message.isEmpty()) {
        label << l.dashboardCumulativePnlTotal() + QStringLiteral(" ") + cumulativeCompact(this, metrics_.totalNet());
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
        label << chart_->rowSummaries();
    } else {
        label << message;
        if (content_) content_->deleteLater();
        chart_ = nullptr;
        content_ = cumulativeEmptyState(message, accent_, this);
        layout_->addWidget(content_, 1);
    }
    setAccessibleName(label.join(QStringLiteral(", ")));
}

// ---- widget frame -------------------------------------------------------------------------------------

CumulativePnlDashboardWidget::CumulativePnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName("cumulative_pnl_widget");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void CumulativePnlDashboardWidget::show(QWidget* content) {
    if (shown_ == content) return;
    if (shown_) shown_->deleteLater();
    if (shown_ == view_) view_ = nullptr;
    shown_ = content;
    layout_->addWidget(content);
}

void CumulativePnlDashboardWidget::build() {
    const auto config = CumulativePnlConfig::fromProps(context_.instance.props);
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto& l = l10nOrEnglish(this);
    const bool interactive = !context_.editing && !context_.isPreview;

    const auto showMetrics = [&](const CumulativePnlMetrics& metrics) {
        if (view_ && shown_ == view_) {
            view_->setInputs(config, metrics, interactive);
            return;
        }
        auto* view = new CumulativePnlView(config, metrics, context_.size, accent, l.dashboardCumulativePnlEmpty(),
                                           interactive);
        show(view);
        view_ = view;
    };

    if (context_.isPreview) {
        const std::string currency = config.displayCurrency.value_or(context_.previewCurrency);
        showMetrics(cumulativePnlPreviewMetrics(context_.previewCurrency, currency, config.grouping,
                                                config.riskThresholds));
        return;
    }

    const auto scope = resolvePnlAccountScope(context_.instance.dataSource ? *context_.instance.dataSource
                                                                           : DashboardJson());
    const CumulativePnlRequest request{scope.filterIds(), config.displayCurrency, config.grouping,
                                       config.riskThresholds, config.includeHistoricalPnl};
    const auto value = watch(cumulativePnlMetricsProvider(request));
    std::string base = "USD";
    try {
        if (const auto* known = watch(baseCurrencyProvider).valueOrNull(); known && !known->empty()) base = *known;
    } catch (const std::exception&) {
        // No preferences in this container: the placeholder currency stays.
    }
    const QString statusTitle = cumulativeKindTitle(this) + QStringLiteral(" · ") + QString::fromStdString(base);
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
    if (value.isLoading() && !value.hasValue()) {
        show(statusCard(holdingsLoadingState(accent), "cumulative_pnl_loading"));
        return;
    }
    if (value.hasError() && !value.isLoading()) {
        auto* error = holdingsErrorState(l.dashboardCumulativePnlError(), [this] {
            container().invalidate(kernelResultProvider);
            container().invalidate(cumulativePnlMetricsProvider);
        });
        show(statusCard(error, "cumulative_pnl_error"));
        return;
    }
    if (const auto* metrics = value.valueOrNull()) showMetrics(*metrics);
}

// ---- detail dialog ------------------------------------------------------------------------------------

void showCumulativePnlDetailDialog(const QColor& accent, QWidget* context, const std::string& currency,
                                   const CumulativePnlGroup& group, const std::vector<CumulativePnlGroup>& groups) {
    const auto& l = l10nOrEnglish(context);
    const QString code = QString::fromStdString(currency);
    auto* content = new QWidget;
    content->setObjectName("cumulative_pnl_detail_dialog");
    content->setFixedWidth(360);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);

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

    const auto row = [&](const QString& label, const QString& value, const QColor& color, bool large,
                         const char* name) {
        auto* r = new QHBoxLayout;
        auto* left = new QLabel(label, content);
        left->setTextFormat(Qt::PlainText);
        setTextStyle(left, TextStyle::bodyMedium);
        setTextColor(left, TextColor::onSurfaceVariant);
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
    dividerLayout->setContentsMargins(0, 5, 0, 6);
    auto* line = new QWidget(divider);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(Theme::of(context).colors.outlineVariant)));
    dividerLayout->addWidget(line);
    v->addWidget(divider);
    row(l.dashboardCumulativePnlNet(), money(group.net), accent, true, "cumulative_pnl_detail_net");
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
    QPointer<AppDialog> d(dialog);
    QObject::connect(close, &QToolButton::clicked, dialog, [d] {
        if (d) d->done();
    });
    QObject::connect(done, &QPushButton::clicked, dialog, [d] {
        if (d) d->done();
    });
}

}  // namespace qv
