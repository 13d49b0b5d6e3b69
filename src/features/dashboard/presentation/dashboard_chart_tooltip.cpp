/*
 * Places and paints the hover card of a chart. show() maps the global point into the overlay's
 * area, puts one TooltipLayer there and hands it the card; the layer sizes the card and asks
 * dashboardChartTooltipPosition for its corner, again after each resize. Later calls reuse the
 * layer while the host still holds it, so just the card changes. The card measures itself in
 * sizeHint and paints with the same fonts and gaps, so those two must change together.
 */
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"

#include "core/widgets/elided_text.h"

#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double kTooltipMargin = 8;
constexpr double kTooltipGap = 12;
constexpr int kCardMaxWidth = 220;
constexpr int kPadX = 8;
constexpr int kPadY = 6;
constexpr int kRowGap = 3;
constexpr int kSwatchWidth = 14;

QFont tooltipFont(const QWidget* w, int pixelSize, int weight) {
    QFont font = w->font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Fills the overlay, lets every pointer event through, and keeps its one card where the rule puts it.
class TooltipLayer : public QWidget {
public:
    explicit TooltipLayer(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    // Takes ownership of `content` and deletes the card held before. The same card with the same
    // anchor and side costs nothing; a moved anchor only places it again.
    void setContent(QWidget* content, QPointF anchor, bool above) {
        if (content != content_) {
            delete content_;
            content_ = content;
            if (content_) {
                content_->setParent(this);
                content_->setAttribute(Qt::WA_TransparentForMouseEvents);
                // A child given to a parent that is already visible stays hidden until it is shown
                // itself.
                content_->show();
            }
            // Forces a placement even when the anchor has not moved, since the new card may have
            // another size.
            placed_ = false;
        }
        if (!placed_ || anchor != anchor_ || above != above_) {
            anchor_ = anchor;
            above_ = above;
            place();
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() {
        if (!content_) return;
        content_->adjustSize();
        // The card never grows past the layer, so in a small window it is cut down before it is
        // placed.
        QSize size = content_->sizeHint().boundedTo(this->size());
        content_->resize(size);
        const QPointF at = dashboardChartTooltipPosition(QSizeF(this->size()), QSizeF(size), anchor_, above_);
        content_->move(at.toPoint());
        placed_ = true;
    }

    QPointer<QWidget> content_;
    QPointF anchor_;
    bool above_ = false;
    bool placed_ = false;
};

}  // namespace

// An 800 x 600 overlay, a 100 x 50 card and an anchor at (750, 560): 762 + 100 passes 792, so x
// flips to 750 - 12 - 100 = 638; 572 + 50 passes 592, so y flips to 498.
QPointF dashboardChartTooltipPosition(const QSizeF& overlay, const QSizeF& card, const QPointF& anchor,
                                      bool anchorAbove) {
    const double W = overlay.width(), H = overlay.height(), w = card.width(), h = card.height();
    // std::clamp needs its upper bound to be no less than the lower. A 400 px card in a 300 px
    // overlay would give -108, which is raised to 8, so the card starts at the margin and runs
    // over the far side.
    const double maxX = std::max(W - w - kTooltipMargin, kTooltipMargin);
    const double maxY = std::max(H - h - kTooltipMargin, kTooltipMargin);
    double x = 0, y = 0;
    if (anchorAbove) {
        x = anchor.x() - w / 2;
        y = anchor.y() - kTooltipGap - h;
    } else {
        x = anchor.x() + kTooltipGap;
        // The flipped side is not tested for room; the clamp at the end pulls a card that left the
        // overlay back to the margin.
        if (x + w > W - kTooltipMargin) x = anchor.x() - kTooltipGap - w;
        y = anchor.y() + kTooltipGap;
        if (y + h > H - kTooltipMargin) y = anchor.y() - kTooltipGap - h;
    }
    return {std::clamp(x, kTooltipMargin, maxX), std::clamp(y, kTooltipMargin, maxY)};
}

std::vector<std::pair<double, double>> dashboardChartLineSampleSegments(double width, bool dashed) {
    // Written as a negation so that NaN gives no segments either, like zero and negative widths.
    if (!(width > 0)) return {};
    if (!dashed) return {{0.0, width}};
    std::vector<std::pair<double, double>> out;
    // A dash starts every 5 px and the last one is cut at the width: 12 gives 0-3, 5-8 and 10-12.
    for (double x = 0; x < width; x += 5) out.emplace_back(x, std::min(x + 3, width));
    return out;
}

bool dashboardChartHoverEnabled() {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    return true;
#else
    return false;
#endif
}

DashboardChartLineSample::DashboardChartLineSample(QColor color, bool dashed, int width, QWidget* parent)
    : QWidget(parent), color_(color), dashed_(dashed) {
    // The fixed height is also the pen width in paintEvent, so changing it changes the thickness
    // of the line.
    setFixedSize(width, 2);
}

void DashboardChartLineSample::set(QColor color, bool dashed) {
    if (color == color_ && dashed == dashed_) return;
    color_ = color;
    dashed_ = dashed;
    update();
}

void DashboardChartLineSample::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color_, height(), Qt::SolidLine, Qt::RoundCap));
    const double mid = height() / 2.0;
    for (const auto& [from, to] : dashboardChartLineSampleSegments(width(), dashed_))
        p.drawLine(QPointF(from, mid), QPointF(to, mid));
}

DashboardChartTooltipCard::DashboardChartTooltipCard(QString title, std::vector<DashboardChartTooltipRow> rows,
                                                     QWidget* parent)
    : QWidget(parent), title_(std::move(title)), rows_(std::move(rows)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize DashboardChartTooltipCard::sizeHint() const {
    const QFontMetricsF titleFm(tooltipFont(this, 12, 700));
    const QFontMetricsF labelFm(tooltipFont(this, 11, 500));
    const QFontMetricsF valueFm(tooltipFont(this, 11, 600));
    double width = titleFm.horizontalAdvance(title_);
    double height = titleFm.height();
    for (const auto& row : rows_) {
        double line = labelFm.horizontalAdvance(row.label) + valueFm.horizontalAdvance(row.value);
        // A row with a sample adds 14 + 4 + 6 = 24 px for the swatch and its gaps; a plain row
        // adds the two spaces that paintEvent puts after the label.
        line += row.showLineSample ? kSwatchWidth + 4 + 6 : labelFm.horizontalAdvance(QStringLiteral("  "));
        width = std::max(width, line);
        height += kRowGap + std::max(labelFm.height(), valueFm.height());
    }
    // The cap of 220 includes the padding, so at most 204 px are left for text and paintEvent
    // elides what is longer.
    const int w = std::min(kCardMaxWidth, static_cast<int>(std::ceil(width)) + 2 * kPadX);
    return {w, static_cast<int>(std::ceil(height)) + 2 * kPadY};
}

void DashboardChartTooltipCard::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surface;
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(fill);
    // A 1 px pen is centred on its path; the half pixel inset puts the border on whole pixels
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    const QFont titleFont = tooltipFont(this, 12, 700);
    const QFont labelFont = tooltipFont(this, 11, 500);
    const QFont valueFont = tooltipFont(this, 11, 600);
    const double right = width() - kPadX;
    double y = kPadY;
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    const QFontMetricsF titleFm(titleFont);
    // drawText at a point takes the baseline, hence the ascent added to the top of the line.
    p.drawText(QPointF(kPadX, y + titleFm.ascent()), elideAtWordBoundary(title_, titleFm, right - kPadX));
    y += titleFm.height();

    const QFontMetricsF labelFm(labelFont), valueFm(valueFont);
    const double rowH = std::max(labelFm.height(), valueFm.height());
    const QColor muted = c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface;
    for (const auto& row : rows_) {
        y += kRowGap;
        // Label and value share this baseline although their weights differ.
        const double base = y + labelFm.ascent();
        double x = kPadX;
        if (row.showLineSample) {
            const QColor swatch = row.color.value_or(muted);
            p.setPen(QPen(swatch, 2, Qt::SolidLine, Qt::RoundCap));
            const double mid = y + rowH / 2;
            for (const auto& [from, to] : dashboardChartLineSampleSegments(kSwatchWidth, row.dashed))
                p.drawLine(QPointF(x + from, mid), QPointF(x + to, mid));
            x += kSwatchWidth + 4;
            const double valueWidth = valueFm.horizontalAdvance(row.value);
            // The value is measured first and the label gives way. In a 220 px card, right is 212
            // and x is 26, so a 60 px value leaves the label 212 - 26 - 6 - 60 = 120 px.
            const double labelRoom = std::max(0.0, right - x - 6 - valueWidth);
            p.setFont(labelFont);
            p.setPen(muted);
            const QString label = elideAtWordBoundary(row.label, labelFm, labelRoom);
            p.drawText(QPointF(x, base), label);
            x += labelFm.horizontalAdvance(label) + 6;
            p.setFont(valueFont);
            p.setPen(row.color.value_or(c.onSurface));
            p.drawText(QPointF(x, base), elideAtWordBoundary(row.value, valueFm, right - x));
        } else {
            const QString label = row.label + QStringLiteral("  ");
            // Without a sample the label goes first instead: it takes up to the full line and the
            // value gets what remains, possibly nothing.
            const double labelWidth = std::min(labelFm.horizontalAdvance(label), right - x);
            p.setFont(labelFont);
            p.setPen(muted);
            p.drawText(QPointF(x, base), elideAtWordBoundary(label, labelFm, labelWidth));
            x += labelWidth;
            p.setFont(valueFont);
            p.setPen(row.color.value_or(c.onSurface));
            p.drawText(QPointF(x, base), elideAtWordBoundary(row.value, valueFm, std::max(0.0, right - x)));
        }
        y += rowH;
    }
}

DashboardChartTooltipOverlay::~DashboardChartTooltipOverlay() { hide(); }

void DashboardChartTooltipOverlay::show(QWidget* context, QWidget* content, QPoint globalPosition, bool anchorAbove) {
    OverlayHost* host = context ? OverlayHost::of(context) : nullptr;
    if (!host || !host->area()) {
        delete content;
        return;
    }
    QWidget* area = host->area();
    position_ = area->isVisible() ? QPointF(area->mapFromGlobal(globalPosition)) : QPointF(globalPosition);
    anchorAbove_ = anchorAbove;
    // entry_ turns null by itself when the layer is deleted, and a host that does not hold the
    // entry needs a layer of its own.
    if (!entry_ || !host->contains(entry_)) {
        auto* layer = new TooltipLayer(area);
        // The rule returns the rectangle it is given, so the layer fills it and the card is placed
        // inside by the layer.
        host->insert(layer, [](const QRect& rect, const QWidget&) { return rect; });
        entry_ = layer;
        host_ = host;
    }
    static_cast<TooltipLayer*>(entry_.data())->setContent(content, position_, anchorAbove_);
}

void DashboardChartTooltipOverlay::hide() {
    if (!entry_) return;
    QWidget* entry = entry_;
    // Cleared before the removal, so isShown() is already false while the host lets the layer go;
    // the local pointer keeps it reachable.
    entry_.clear();
    if (auto* host = qobject_cast<OverlayHost*>(host_.data()); host && host->contains(entry)) {
        host->remove(entry);
    } else {
        entry->deleteLater();
    }
}

}  // namespace qv
