/*
 * Draws daily prices into an off-screen pixmap and lays child widgets for trade badges, a dashed
 * line and a price box over it. Data enters through setData; wheel, drag and resetZoom then change
 * visible_, the price range is refitted or dropped, and rangeChanged marks the pixmap stale, moves
 * the badges and places the highlight again. paintEvent renders anew when dirty_ is set or the
 * pixel size differs, and otherwise just copies the pixmap. pixelOfIndex and pixelOfPrice are the
 * mapping shared by painting, badges and pointer lookup, so visible_ and priceRange_ must be
 * current before anything is placed.
 */
#include "features/assets/presentation/asset_price_chart.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/presentation/activity_labels.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qv {
namespace {

using price_chart::AxisRange;

constexpr double kChartLeftPad = 8;
constexpr double kChartRightAxis = 56;  // room for the price labels
constexpr double kChartTopPad = 8;
constexpr double kChartBottomAxis = 22;  // room for the day labels

// Compact numbers of the locale ("1.2K").
QString priceAxisNumber(const QWidget* context, double value) {
    const std::string tag = formattingLocale(context).toLanguageTag().toStdString();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    status = U_ZERO_ERROR;
    const auto formatted = icu::number::NumberFormatter::withLocale(U_SUCCESS(status) ? locale : icu::Locale::getEnglish())
                               .notation(icu::number::Notation::compactShort())
                               .precision(icu::number::Precision::maxSignificantDigits(3))
                               .formatDouble(value, status);
    // If ICU reports an error the label still shows the value, as a plain number of three
    // significant digits without the locale's notation.
    if (U_FAILURE(status)) return QString::number(value, 'g', 3);
    const icu::UnicodeString text = formatted.toString(status);
    // ICU and Qt both hold UTF-16, so the buffer is copied unit by unit; the explicit length is
    // needed because getBuffer does not promise a terminator.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Round values about `count` apart over the range.
std::vector<double> priceAxisTicks(const AxisRange& range, int count) {
    // A span of zero or less would make log10 below return minus infinity or NaN, so such a range
    // gets no ticks.
    if (range.span() <= 0 || count < 1) return {};
    const double raw = range.span() / count;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // Takes the first round multiple of the power of ten that is not smaller than the raw step.
    // For 0 to 7 with a count of 3 the raw step is 2.33 and the magnitude 1, so the step is 2.5
    // and the ticks are 0, 2.5 and 5.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    std::vector<double> out;
    // Starts at the first multiple of the step inside the range. The tiny allowance keeps a last
    // tick that repeated addition has pushed just past the maximum.
    for (double v = std::ceil(range.min / step) * step; v <= range.max + 1e-9 * step; v += step) out.push_back(v);
    return out;
}

// A vertical dashed line: dashes of 4 with gaps of 4 down the whole height.
class PriceChartDashedLine : public QWidget {
public:
    explicit PriceChartDashedLine(QWidget* parent) : QWidget(parent) {
        // Without this the line would take the mouse events under the pointer, and the chart would
        // get a leave event while hovering.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName("priceChartDashedLine");
    }
    void setColor(const QColor& color) {
        if (color_ == color) return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(color_, 1));
        const double x = width() / 2.0;
        // The last dash is cut at the bottom edge: a height of 10 gives 0 to 4 and 8 to 10.
        for (double y = 0; y < height(); y += 8) p.drawLine(QPointF(x, y), QPointF(x, std::min(y + 4.0, double(height()))));
    }

private:
    QColor color_;
};

}  // namespace

AssetPriceChart::AssetPriceChart(QWidget* parent) : QWidget(parent) {
    setObjectName("assetPriceChart");
    // Qt sends moves without a pressed button only when tracking is on, and the hover details
    // depend on them.
    setMouseTracking(true);
    setMinimumHeight(120);
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    // Firing means the press was held without leaving the slop, so from now on moves shift the
    // details instead of panning. They are first shown at the place of the press, not at a later
    // position within the slop.
    connect(longPress_, &QTimer::timeout, this, [this] {
        detailsMode_ = true;
        if (downAt_) showDetailsAt(*downAt_);
    });

    line_ = new PriceChartDashedLine(this);
    line_->hide();
    box_ = new QFrame(this);
    box_->setObjectName("asset_detail_chart_tooltip");
    box_->setAttribute(Qt::WA_TransparentForMouseEvents);
    box_->setMaximumWidth(260);
    auto* column = new QVBoxLayout(box_);
    column->setContentsMargins(spacing::sm, spacing::xs + 2, spacing::sm, spacing::xs + 2);
    column->setSpacing(2);
    boxDay_ = new QLabel(box_);
    boxDay_->setObjectName("priceChartTooltipDay");
    boxDay_->setTextFormat(Qt::PlainText);
    column->addWidget(boxDay_);
    for (int i = 0; i < 2; ++i) {
        boxLines_[i] = new QLabel(box_);
        boxLines_[i]->setObjectName("priceChartTooltipLine");
        // Rich text carries the coloured prices; whatever goes into these labels must be
        // HTML-escaped, as setHighlighted does.
        boxLines_[i]->setTextFormat(Qt::RichText);
        column->addWidget(boxLines_[i]);
    }
    box_->hide();
}

AssetPriceChart::~AssetPriceChart() = default;

// Replaces data and formatter, then rebuilds what depends on them in order: the visible range, the
// price range fitted to it, the badges, their styles and last their positions.
void AssetPriceChart::setData(price_chart::ChartData data, PriceText priceText) {
    data_ = std::move(data);
    priceText_ = std::move(priceText);
    boxTexts_.clear();
    const AxisRange full = data_.fullRange();
    // Only the first call uses initialVisible. Later calls pass the present range through panRange
    // with a delta of 0, which shifts or shrinks it to fit: 80 to 110 over data now ending at 99.5
    // becomes 69.5 to 99.5.
    if (!hasData_) {
        visible_ = data_.initialVisible.value_or(full);
        hasData_ = true;
    } else {
        visible_ = price_chart::panRange(visible_, full, 0);
    }
    // The highlight is an index into the points, so it is dropped when the new data is too short
    // to hold it.
    if (highlighted_ && *highlighted_ >= static_cast<int>(data_.points.size())) setHighlighted(std::nullopt);
    fitPriceToVisible();
    // Markers are child widgets so each can carry its accessible text.
    qDeleteAll(markers_);
    markers_.clear();
    const AppLocalizations& l10n = l10nOrEnglish(this);
    for (const auto& m : data_.markers) {
        auto* badge = new QLabel(this);
        badge->setObjectName("priceChartMarker");
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        const bool buy = m.type == ActivityType::buy;
        // The count is added only when trades were merged, so a single trade shows just the letter
        // or word of its type.
        badge->setText((buy ? l10n.assetDetailBuyMarker() : l10n.assetDetailSellMarker()) +
                       (m.count > 1 ? QString::number(m.count) : QString()));
        badge->setAccessibleName(activityTypeLabel(l10n, m.type) + QStringLiteral(" · ") + QString::number(m.count) +
                                 QStringLiteral(" · ") + QString::fromStdString(m.point.day.dayKey()));
        // Kept on the widget so that changeEvent can restyle a badge without looking up its
        // marker.
        badge->setProperty("buy", buy);
        badge->setContentsMargins(4, 1, 4, 1);
        markers_ << badge;
    }
    // A null event runs the styling alone. It must come before placeMarkers, because the style
    // sheet sets the font size and so the badge size that is measured there; it also marks the
    // layer stale and schedules the repaint.
    changeEvent(nullptr);
    placeMarkers();
    // The badges just created are stacked above older siblings, so the line and then the box are
    // lifted over them again.
    line_->raise();
    box_->raise();
}

QRectF AssetPriceChart::plotRect() const {
    // At least 1 px each way, so that divisions by the plot's width stay defined in a widget
    // smaller than its margins.
    return QRectF(kChartLeftPad, kChartTopPad, std::max(1.0, width() - kChartLeftPad - kChartRightAxis),
                  std::max(1.0, height() - kChartTopPad - kChartBottomAxis));
}

double AssetPriceChart::pixelOfIndex(double index) const {
    const QRectF plot = plotRect();
    // NaN stands for "no position"; placeMarkers, setHighlighted and detailsIndexAt test for it
    // with isfinite.
    if (visible_.span() <= 0) return std::nan("");
    // The range runs half an index past the first and last visible day. With 0 to 29 visible, that
    // is −0.5 to 29.5, and index 0 lies half a slot right of the plot's left edge.
    return plot.left() + (index - visible_.min) / visible_.span() * plot.width();
}

AxisRange AssetPriceChart::shownPriceRange() const {
    if (priceRange_) return *priceRange_;
    // The bounds −1 and the point count take in every index. With no points the range 0 to 1 keeps
    // the span above zero for the division in pixelOfPrice.
    return price_chart::fitPriceRange(data_.points, -1, static_cast<double>(data_.points.size()))
        .value_or(AxisRange{0, 1});
}

double AssetPriceChart::pixelOfPrice(double price) const {
    const QRectF plot = plotRect();
    const AxisRange r = shownPriceRange();
    return plot.bottom() - (price - r.min) / r.span() * plot.height();
}

void AssetPriceChart::fitPriceToVisible() {
    // Deep zoom can leave no day inside the range, such as 22.1 to 22.4. The previous price range
    // then stays, so the axis does not jump.
    if (const auto fitted = price_chart::fitPriceRange(data_.points, visible_.min, visible_.max)) priceRange_ = fitted;
}

void AssetPriceChart::rangeChanged() {
    dirty_ = true;
    placeMarkers();
    // Setting the same index again moves the dashed line to the day's new pixel; the box texts
    // come from the cache.
    if (highlighted_) setHighlighted(highlighted_);
    update();
}

void AssetPriceChart::zoomBy(double factor, double anchorIndex) {
    if (data_.points.empty()) return;
    // The order matters here and in panBy: the price fit reads visible_, and rangeChanged places
    // badges from both ranges.
    visible_ = price_chart::zoomRange(visible_, data_.fullRange(), factor, anchorIndex);
    fitPriceToVisible();
    rangeChanged();
}

void AssetPriceChart::panBy(double indexes) {
    if (data_.points.empty()) return;
    visible_ = price_chart::panRange(visible_, data_.fullRange(), indexes);
    fitPriceToVisible();
    rangeChanged();
}

void AssetPriceChart::resetZoom() {
    visible_ = data_.fullRange();
    // Without a stored range shownPriceRange fits all points, which is what the full time range
    // needs.
    priceRange_.reset();
    rangeChanged();
}

// Puts badge i at marker i; the two lists are built in the same order by setData. Must run after
// any change of range, size or badge style.
void AssetPriceChart::placeMarkers() {
    const QRectF plot = plotRect();
    for (int i = 0; i < markers_.size() && i < static_cast<int>(data_.markers.size()); ++i) {
        QLabel* badge = markers_[i];
        const auto& m = data_.markers[i];
        badge->adjustSize();
        const double x = pixelOfIndex(m.point.index);
        const double y = pixelOfPrice(price_chart::markerPrice(m, data_.candleMode).toDouble());
        // Tests the marked point, not the badge's rectangle, so a badge may reach past the plot
        // edge. The half pixel of tolerance keeps points on the border despite rounding.
        const bool inside = std::isfinite(x) && plot.adjusted(-0.5, -0.5, 0.5, 0.5).contains(QPointF(x, y));
        const QSize s = badge->size();
        // Buys hang 2 px below their price and sells stand 2 px above, so the two badges of one
        // day do not cover each other.
        const double top = m.type == ActivityType::buy ? y + 2 : y - 2 - s.height();
        badge->move(static_cast<int>(std::lround(x - s.width() / 2.0)), static_cast<int>(std::lround(top)));
        badge->setVisible(inside);
    }
}

void AssetPriceChart::changeEvent(QEvent* event) {
    if (event) QWidget::changeEvent(event);
    if (event && event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange &&
        event->type() != QEvent::FontChange)
        return;
    const ColorScheme& c = Theme::of(this).colors;
    // The cast holds because the constructor creates line_ as this class; the member has the base
    // type since the class is local to this file.
    static_cast<PriceChartDashedLine*>(line_)->setColor(c.outline.isValid() ? c.outline : c.onSurface);
    const QColor boxColor = c.inverseSurface.isValid() ? c.inverseSurface : c.onSurface;
    const QColor boxText = c.onInverseSurface.isValid() ? c.onInverseSurface : c.surface;
    box_->setStyleSheet(QStringLiteral("QFrame#asset_detail_chart_tooltip { background: %1; border-radius: 8px; }"
                                       " QLabel { color: %2; font-size: 12px; }")
                            .arg(cssColor(boxColor), cssColor(boxText)));
    boxDay_->setStyleSheet(QStringLiteral("font-weight: 700;"));
    for (QLabel* badge : markers_) {
        const bool buy = badge->property("buy").toBool();
        const QColor bg = buy ? c.primary : (c.tertiary.isValid() ? c.tertiary : c.secondary);
        const QColor fg = buy ? c.onPrimary : (c.tertiary.isValid() ? c.onTertiary : c.onSecondary);
        badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; font-size: 10px;"
                                            " font-weight: 700; }")
                                 .arg(cssColor(bg), cssColor(fg)));
    }
    // The cached texts have price colours written into their HTML, so a theme change must discard
    // them.
    boxTexts_.clear();
    dirty_ = true;
    update();
}

void AssetPriceChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dirty_ = true;
    placeMarkers();
    if (highlighted_) setHighlighted(highlighted_);
}

void AssetPriceChart::paintEvent(QPaintEvent*) {
    // The size is compared in device pixels, so moving to a screen with another pixel ratio also
    // renders again.
    if (dirty_ || layer_.size() != size() * devicePixelRatioF()) render();
    QPainter p(this);
    p.drawPixmap(0, 0, layer_);
}

void AssetPriceChart::render() {
    ++renderCount_;
    dirty_ = false;
    const qreal dpr = devicePixelRatioF();
    // The pixmap has the physical size and carries the ratio, which lets all drawing below use
    // logical coordinates and stay sharp.
    layer_ = QPixmap(size() * dpr);
    layer_.setDevicePixelRatio(dpr);
    layer_.fill(Qt::transparent);
    if (data_.points.empty()) return;
    QPainter p(&layer_);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::of(this).colors;
    const MarketColors market = MarketColors::of(this);
    const QRectF plot = plotRect();
    const AxisRange prices = shownPriceRange();
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    const QFontMetricsF fm(small);

    // Price axis: faint grid lines and compact labels, at most 3 per 100 px.
    const int priceLabels = std::max(2, static_cast<int>(plot.height() * 3 / 100));
    for (double v : priceAxisTicks(prices, priceLabels)) {
        const double y = pixelOfPrice(v);
        if (y < plot.top() - 0.5 || y > plot.bottom() + 0.5) continue;
        p.setPen(QPen(withOpacity(c.outlineVariant, 0.6), 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRectF(plot.right() + 6, y - 8, kChartRightAxis - 6, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   priceAxisNumber(this, v));
    }
    // Time axis: its line and day labels, at most 6 per 100 px, overlapping ones dropped.
    p.setPen(QPen(c.outline, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    const int count = static_cast<int>(data_.points.size());
    const double maxLabels = std::max(1.0, plot.width() * 6 / 100);
    // Thins the labels by index: 60 days over a 300 px plot allow 18 labels, so every 4th day gets
    // one. Testing i % step rather than counting from the left edge keeps labels on the same days
    // while panning.
    const int step = std::max(1, static_cast<int>(std::ceil(visible_.span() / maxLabels)));
    double lastRight = -1e9;
    p.setPen(c.onSurfaceVariant);
    for (int i = std::max(0, static_cast<int>(std::ceil(visible_.min))); i < count && i <= visible_.max; ++i) {
        if (i % step != 0) continue;
        const CivilDate d = data_.points[i].day.date();
        const QString text = QString::asprintf("%02d/%02d", d.month, d.day);
        const double w = fm.horizontalAdvance(text);
        const double x = pixelOfIndex(i);
        // Labels near an edge are pushed back inside the widget, which can move them onto a
        // neighbour; the next test then drops the later one.
        const double left = std::clamp(x - w / 2, 0.0, width() - w);
        if (left < lastRight + 6) continue;
        p.drawText(QRectF(left, plot.bottom() + 4, w + 1, kChartBottomAxis - 4), Qt::AlignLeft | Qt::AlignTop, text);
        lastRight = left + w;
    }

    p.save();
    // Candles and line segments of days partly or wholly outside the range are cut off here
    // instead of running over the price labels.
    p.setClipRect(plot);
    const double slot = plot.width() / std::max(visible_.span(), 1e-9);
    if (data_.candleMode) {
        // A candle takes 70 % of its day's width, leaving a gap between neighbours, and never less
        // than 1 px.
        const double body = std::max(1.0, slot * 0.7);
        for (const auto& pt : data_.points) {
            const double x = pixelOfIndex(pt.index);
            // The margin of one slot keeps candles whose centre is outside but whose body still
            // reaches into the plot.
            if (x < plot.left() - slot || x > plot.right() + slot) continue;
            const bool up = pt.close > pt.open;
            const QColor color = up ? market.up : market.down;
            const double yo = pixelOfPrice(pt.open.toDouble());
            const double yc = pixelOfPrice(pt.close.toDouble());
            p.setPen(QPen(color, 1));
            p.drawLine(QPointF(x, pixelOfPrice(pt.high.toDouble())), QPointF(x, pixelOfPrice(pt.low.toDouble())));
            const double top = std::min(yo, yc);
            // When open equals close the body would have no height; 1 px keeps it visible as a
            // dash.
            p.fillRect(QRectF(x - body / 2, top, body, std::max(1.0, std::abs(yc - yo))), color);
        }
    } else {
        QPainterPath path;
        bool started = false;
        // Points outside the visible range are included on purpose: the segments to them carry the
        // line up to the plot's edges.
        for (const auto& pt : data_.points) {
            const QPointF at(pixelOfIndex(pt.index), pixelOfPrice(pt.close.toDouble()));
            if (!started) path.moveTo(at);
            else path.lineTo(at);
            started = true;
        }
        p.setPen(QPen(c.primary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    p.restore();
}

// Moves the line and refills the box for a day, or hides both for no index or one out of bounds.
// It does not touch dirty_, so hovering leaves the rendered layer alone.
void AssetPriceChart::setHighlighted(std::optional<int> index) {
    highlighted_ = index;
    const int count = static_cast<int>(data_.points.size());
    if (!index || *index < 0 || *index >= count) {
        line_->hide();
        box_->hide();
        return;
    }
    const double x = pixelOfIndex(*index);
    if (std::isfinite(x)) {
        // After a zoom or pan the day may lie outside the widget; the line then waits at the
        // nearer edge.
        const double clamped = std::clamp(x, 0.0, double(width()));
        line_->setGeometry(static_cast<int>(std::lround(clamped)) - 1, 0, 3, height());
        line_->show();
    } else {
        line_->hide();
    }
    // The box texts of a day are made once per data; hovering back and forth only swaps them.
    if (boxTexts_.size() != data_.points.size()) boxTexts_.assign(data_.points.size(), {});
    QStringList& texts = boxTexts_[*index];
    if (texts.isEmpty()) {
        const auto& pt = data_.points[*index];
        const AppLocalizations& l10n = l10nOrEnglish(this);
        // All four prices share one colour, taken from the day's change between open and close.
        const QColor valueColor = gainColor(this, pt.close - pt.open);
        const auto value = [&](const Decimal& v) {
            return QStringLiteral("<b style=\"color:%1\">%2</b>")
                .arg(cssColor(valueColor),
                     (priceText_ ? priceText_(v) : QString::fromStdString(v.toString())).toHtmlEscaped());
        };
        const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp;");
        texts << formatDaySkeleton(this, pt.day.epochDay(), "yMMMd")
              << l10n.assetDetailOpenPrice().toHtmlEscaped() + QStringLiteral("&nbsp;") + value(pt.open) + gap +
                     l10n.assetDetailHighPrice().toHtmlEscaped() + QStringLiteral("&nbsp;") + value(pt.high)
              << l10n.assetDetailLowPrice().toHtmlEscaped() + QStringLiteral("&nbsp;") + value(pt.low) + gap +
                     l10n.assetDetailClosePrice().toHtmlEscaped() + QStringLiteral("&nbsp;") + value(pt.close);
    }
    boxDay_->setText(texts[0]);
    boxLines_[0]->setText(texts[1]);
    boxLines_[1]->setText(texts[2]);
    box_->adjustSize();
    // The box stays in the top right corner, 4 px left of the price axis: a 200 px box in a 600 px
    // chart sits at x 340.
    box_->move(width() - box_->width() - static_cast<int>(kChartRightAxis) - 4, static_cast<int>(kChartTopPad));
    box_->show();
    box_->raise();
}

void AssetPriceChart::showDetailsAt(const QPointF& position) {
    const int count = static_cast<int>(data_.points.size());
    if (count <= 1) return;
    // The pixels of the first and last day may lie far outside the widget when zoomed. The mapping
    // is linear, so the day nearest the pointer still comes out.
    const auto index = price_chart::detailsIndexAt(position.x(), pixelOfIndex(0), pixelOfIndex(count - 1), count);
    if (index && index != highlighted_) setHighlighted(index);
}

void AssetPriceChart::hideDetails() {
    if (highlighted_) setHighlighted(std::nullopt);
}

// Starts a gesture whose kind is still open: the timer decides for details, a move beyond the slop
// decides for panning.
void AssetPriceChart::mousePressEvent(QMouseEvent* event) {
    longPress_->stop();
    downAt_ = event->position();
    dragFrom_ = event->position();
    detailsMode_ = false;
    panned_ = false;
    longPress_->start();
    event->accept();
}

void AssetPriceChart::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        showDetailsAt(at);  // hover
        return;
    }
    if (detailsMode_) {
        showDetailsAt(at);
        return;
    }
    if (downAt_ && QLineF(*downAt_, at).length() > kLongPressSlop) longPress_->stop();
    // While the timer runs dragFrom_ stays at the press point, so the first pan also covers the
    // distance moved within the slop.
    if (longPress_->isActive() || !dragFrom_) return;
    // A drag that is not a long press pans the time axis.
    const double perPixel = visible_.span() / std::max(1.0, plotRect().width());
    // Dragging left gives a positive delta and shows later days. With 30 days over 300 px, 20 px
    // to the left move the range by 2 indexes.
    const double delta = (dragFrom_->x() - at.x()) * perPixel;
    dragFrom_ = at;
    if (delta != 0) {
        panned_ = true;
        panBy(delta);
    }
}

void AssetPriceChart::pointerUp() {
    longPress_->stop();
    downAt_.reset();
    dragFrom_.reset();
    detailsMode_ = false;
    hideDetails();
}

void AssetPriceChart::mouseReleaseEvent(QMouseEvent* event) {
    pointerUp();
    event->accept();
}

void AssetPriceChart::wheelEvent(QWheelEvent* event) {
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || data_.points.empty()) {
        // Passes on events without vertical movement, such as sideways scrolling, so that a parent
        // may use them.
        event->ignore();
        return;
    }
    const QRectF plot = plotRect();
    const double anchor = visible_.min + (event->position().x() - plot.left()) / plot.width() * visible_.span();
    // One notch is 120 units of angle. A notch up scales the span by 0.85, from 30 to 25.5 days,
    // and the power makes a notch down its exact inverse.
    zoomBy(std::pow(0.85, steps), anchor);
    event->accept();
}

void AssetPriceChart::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // While a press is under way the details stay even outside the widget; pointerUp hides them on
    // release.
    if (!downAt_) hideDetails();
}

}  // namespace qv
