/*
 * Draws a dashboard card with one or two percentage rings that set the monthly flow against net
 * worth and a limit. build() reads the instance's settings, then takes sample figures in a preview
 * or watches the metrics provider, and shows a MonthlyFlowSurface holding a spinner, an error with
 * retry, a no-accounts message or the rings. Figures become ratios first; the ratios pick colours
 * and labels, and each MonthlyFlowRing goes to a MonthlyFlowSection that places it and paints the
 * amounts beside it. shownMetrics_ keeps the last live figures drawn, so a rebuild with equal
 * figures leaves the rings alone.
 */
#include "features/dashboard/presentation/pnl/monthly_flow_dashboard_widget.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/elided_text.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/hover_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr const char* kTransactionsLocation = "/transactions";

QString monthlyFlowTitle(const AppLocalizations& l, const std::string& currency) {
    return l.dashboardMonthlyFlowWidgetTitle() + QStringLiteral(" · ") + QString::fromStdString(currency);
}

// The ratios the rings show; a preview measures the limit ring against a larger sample flow.
struct MonthlyFlowRatios {
    // Empty when there is nothing to divide by, such as a net worth of zero or one with missing
    // exchange rates; the ring then reads "--" and stays muted. That differs from a ratio of 0,
    // which reads "0%" in the tier colour.
    std::optional<double> netWorth;
    std::optional<double> limit;
    // The flow behind `limit`, kept so that the limit section prints the same amount its
    // percentage was computed from.
    Decimal limitFlow;
};

MonthlyFlowRatios monthlyFlowRatiosOf(const MonthlyFlowMetrics& m, bool isPreview) {
    MonthlyFlowRatios r;
    // A net worth with missing rates is passed as no value at all, since its number would give a
    // misleading percentage.
    r.netWorth = monthlyFlowRatio(m.flowAmount, m.netWorthFxMissing ? std::nullopt : std::optional<Decimal>(m.netWorth));
    // Only the limit ring swaps its flow in a preview: 150,000 against a limit of 250,000 gives
    // 0.6, where the sample flow of 3,500 would give 0.014 and a nearly bare ring.
    r.limitFlow = isPreview ? monthlyFlowPreviewLimitFlow() : m.flowAmount;
    r.limit = monthlyFlowRatio(r.limitFlow, m.limitAmount);
    return r;
}

// Draws `text` in `rect` at `font`, shrinking the font until it fits the width.
void drawFittedText(QPainter& p, const QRectF& rect, const QString& text, QFont font, const QColor& color,
                    Qt::Alignment align) {
    if (rect.width() <= 0 || text.isEmpty()) return;
    // pixelSize() is -1 for a font sized in points, so 12 stands in as the base for the scaling
    // below.
    const double px = font.pixelSize() > 0 ? font.pixelSize() : 12;
    const double width = QFontMetricsF(font).horizontalAdvance(text);
    // Width grows roughly in line with font size, so one division is enough: a 20 px text 100 wide
    // in a box of 60 becomes floor(20 * 60 / 100) = 12 px. Rounding down keeps it inside the box;
    // at the floor of 5 px a long text can still be too wide.
    if (width > rect.width()) font.setPixelSize(std::max(5, static_cast<int>(std::floor(px * rect.width() / width))));
    p.setFont(font);
    p.setPen(color);
    p.drawText(rect, static_cast<int>(align) | Qt::TextSingleLine, text);
}

QFont monthlyFlowFont(const QWidget* w, double pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f = w->font();
    // QFont takes whole pixel sizes above zero, so the computed size is rounded and held at 1 or
    // more; 11.2 becomes 11.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    f.setWeight(weight);
    return f;
}

// The card under every state: radius 16, a faint accent border and a diagonal accent wash; the title
// line on top. It is the widget's one button when a tap action exists.
class MonthlyFlowSurface : public HoverButton {
public:
    // An empty `onTap` makes the card inert: no hand cursor, no focus, no hover tint. tappable_ is
    // worked out in the initialiser list because the body moves `onTap` into the click connection,
    // after which it can no longer be tested.
    MonthlyFlowSurface(QString title, bool showTitle, QColor accent, std::function<void()> onTap, QWidget* parent = nullptr)
        : HoverButton(parent), title_(std::move(title)), showTitle_(showTitle), accent_(accent),
          tappable_(static_cast<bool>(onTap)) {
        setObjectName("monthly_flow_surface");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setAttribute(Qt::WA_Hover);
        if (tappable_) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::StrongFocus);
            connect(this, &QAbstractButton::clicked, this, [tap = std::move(onTap)] { tap(); });
        } else {
            setFocusPolicy(Qt::NoFocus);
        }
        auto* v = new QVBoxLayout(this);
        // The title is painted, not laid out, so the layout has to leave room for it: with a title
        // 15 px high the content starts at 8 + 15 + 2 = 25, without one at 8. paintEvent draws the
        // title at y = 8 with the same titleHeight().
        const int top = 8 + (showTitle_ ? titleHeight() + 2 : 0);
        v->setContentsMargins(8, top, 8, 8);
        v->setSpacing(0);
        content_ = v;
    }

    // Callers add their state's content here; the margins already keep it clear of the painted
    // title.
    QVBoxLayout* content() const { return content_; }
    const QString& title() const { return title_; }
    bool tappable() const { return tappable_; }
    QSize sizeHint() const override { return {240, 160}; }

protected:
    int titleHeight() const { return QFontMetrics(monthlyFlowFont(this, 12, QFont::Bold)).height(); }

    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the gradient's corners on the centre line of a 1 px border.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath path = dashboardCardPath(this, 16);
        p.fillPath(path, theme.colors.surface);
        // An invalid accent means none was given, and the theme's primary colour takes over for
        // the wash, border and title.
        const QColor accent = accent_.isValid() ? accent_ : theme.colors.primary;
        QLinearGradient wash(r.topLeft(), r.bottomRight());
        wash.setColorAt(0, withOpacity(accent, 0.12));
        wash.setColorAt(1, withOpacity(accent, 0.0));
        p.fillPath(path, wash);
        // The tint goes on after the wash and before border and title, so those keep their full
        // colour. A pressed card is tinted twice as strongly as a hovered one.
        if (tappable_ && (underMouse() || isDown()))
            p.fillPath(path, withOpacity(theme.colors.onSurface, isDown() ? 0.10 : 0.05));
        p.setPen(QPen(withOpacity(accent, 0.24), 1));
        p.drawPath(path);
        if (hasFocus()) {
            // A 2 px pen centred 1.5 px inside the edge covers 0.5 to 2.5 px, so the focus ring
            // stays within the widget and lies over the accent border. The radius drops to 15 to
            // follow the card's corner from inside.
            p.setPen(QPen(theme.colors.focusRing.isValid() ? theme.colors.focusRing : theme.colors.primary, 2));
            p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 15, 15);
        }
        if (showTitle_) {
            const QFont f = monthlyFlowFont(this, 12, QFont::Bold);
            p.setFont(f);
            p.setPen(accent);
            const QRect line(8, 8, width() - 16, titleHeight());
            p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                       elideAtWordBoundary(title_, QFontMetrics(f), line.width()));
        }
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Return and Enter go through click(), so they reach the same connection as the mouse.
        // Space is left to QAbstractButton, which presses and releases the button itself.
        if (tappable_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }

private:
    QString title_;
    bool showTitle_;
    QColor accent_;
    bool tappable_;
    QVBoxLayout* content_ = nullptr;
};

// One ring with the flow on its left and the reference on its right.
class MonthlyFlowSection : public QWidget {
public:
    struct Spec {
        QString objectName;
        // Must not be null: the section's constructor takes it over as a child widget and reads
        // its label.
        MonthlyFlowRing* ring = nullptr;
        // `note` is the tooltip over the flow amount; when empty, no tooltip appears.
        QString flowText, referenceText, flowLabel, referenceLabel, note;
        QColor accent, muted;
        bool showLabels = true;
        // True when this is the card's only ring; it then gets more of the width, and the amounts
        // may reach into the ring's box.
        bool singleChart = false;
    };

    MonthlyFlowSection(Spec spec, QWidget* parent = nullptr) : QWidget(parent), spec_(std::move(spec)) {
        setObjectName(spec_.objectName);
        spec_.ring->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(40, 24);
        // The spoken name is built from the same strings that are painted, so masked amounts stay
        // masked here too. A result looks like "Flow 4,500, Net worth --, --", with the ring's
        // percentage last.
        QStringList parts;
        parts << spec_.flowLabel + u' ' + spec_.flowText << spec_.referenceLabel + u' ' + spec_.referenceText
              << spec_.ring->label();
        setAccessibleName(parts.join(QStringLiteral(", ")));
    }

    // Set by paintEvent, because the amount's height depends on the font chosen there; it is empty
    // before the first paint, and the tooltip cannot appear until then.
    QRectF flowRect() const { return flowRect_; }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            // The position is in this widget's coordinates, as is flowRect_. Passing that
            // rectangle to showText makes the tip vanish once the pointer leaves the amount.
            if (!spec_.note.isEmpty() && flowRect_.contains(help->pos())) {
                QToolTip::showText(help->globalPos(), spec_.note, this, flowRect_.toRect());
            } else {
                QToolTip::hideText();
                // An ignored help event is offered to the parent widget, so a tooltip further up
                // can still answer.
                e->ignore();
            }
            return true;
        }
        return QWidget::event(e);
    }

    void paintEvent(QPaintEvent*) override {
        if (!(d_ > 0)) return;
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Text scales with the ring but within readable limits: a ring of 80 gives 0.14 * 80 =
        // 11.2 for amounts and 0.72 * 11.2 = 8.06 for captions, which round to 11 and 8 px.
        const double s = std::clamp(0.14 * d_, 9.0, 16.0);
        const double c = std::clamp(0.72 * s, 7.0, 11.0);
        const QFont amountFont = monthlyFlowFont(this, s, QFont::DemiBold);
        const QFont captionFont = monthlyFlowFont(this, c);
        const double amountH = QFontMetricsF(amountFont).height();
        const double captionH = QFontMetricsF(captionFont).height();
        // With one ring the amounts reach under its open lower part; the captions above them stay clear of
        // the ring's ends.
        const double overlap = spec_.singleChart ? 0.12 * d_ : 0;
        // Stacks one side from the bottom up: the amount sits on the ring's lower edge and the
        // caption directly above it. Each text is fitted separately, so a long amount shrinks
        // without affecting its caption.
        auto column = [&](const QRectF& box, const QString& caption, const QString& amount, QColor captionColor,
                          QColor amountColor, Qt::Alignment h, QRectF* amountRect) {
            const QRectF amountBox(box.left(), box.bottom() - amountH, box.width(), amountH);
            drawFittedText(p, amountBox, amount, amountFont, amountColor, h | Qt::AlignBottom);
            if (amountRect) *amountRect = amountBox;
            if (!spec_.showLabels) return;
            // The overlap is cut from the caption's ring-facing side. A right-aligned caption
            // loses it at its right end; a left-aligned one is narrowed here and then moved right
            // by the same distance.
            QRectF captionBox(box.left(), amountBox.top() - captionH, std::max(0.0, box.width() - overlap), captionH);
            if (h & Qt::AlignLeft) captionBox.moveLeft(box.left() + overlap);
            drawFittedText(p, captionBox, caption, captionFont, captionColor, h | Qt::AlignBottom);
        };
        QRectF flowBox;
        // The flow is right-aligned and the reference left-aligned, so both amounts sit close to
        // the ring between them.
        column(left_, spec_.flowLabel, spec_.flowText, withOpacity(spec_.accent, 0.75), spec_.accent, Qt::AlignRight,
               &flowBox);
        flowRect_ = flowBox;
        column(right_, spec_.referenceLabel, spec_.referenceText, spec_.muted, spec_.muted, Qt::AlignLeft, nullptr);
    }

private:
    // Computes the ring's square and the two side columns that paintEvent fills; it runs on each
    // resize and is the one place that sets d_, left_ and right_.
    void relayout() {
        const double w = width(), h = height();
        // The ring is limited by height or by a share of the width, whichever is smaller. At 180 x
        // 60 with two rings on the card, 0.52 * 180 = 93.6 exceeds the height, so d_ is 60.
        d_ = std::min(h, w * (spec_.singleChart ? 0.66 : 0.52));
        if (!std::isfinite(d_) || d_ <= 0) {
            // Zero tells paintEvent to draw nothing, so the texts disappear together with the
            // hidden ring.
            d_ = 0;
            spec_.ring->hide();
            return;
        }
        const double top = (h - d_) / 2;
        if (spec_.singleChart) {
            // Each column runs 0.12 * d_ into the ring's box. At 180 x 150, d_ is 118.8 and the
            // free space per side 30.6, so a column is 30.6 + 14.26 = 44.86 wide.
            const double colW = std::max(0.0, (w - d_) / 2 + 0.12 * d_);
            spec_.ring->setGeometry(QRectF((w - d_) / 2, top, d_, d_).toRect());
            left_ = QRectF(0, top, colW, d_);
            right_ = QRectF(w - colW, top, colW, d_);
        } else {
            // Leaves a gap of 4 on either side of the ring: at 180 x 60 the columns are (180 - 60
            // - 8) / 2 = 56 wide, the ring starts at 60 and the right column runs from 124 to 180.
            const double colW = std::max(0.0, (w - d_ - 8) / 2);
            spec_.ring->setGeometry(QRectF(colW + 4, top, d_, d_).toRect());
            left_ = QRectF(0, top, colW, d_);
            right_ = QRectF(colW + d_ + 8, top, colW, d_);
        }
        // Undoes the hide() of an earlier size of zero; a widget hidden explicitly does not come
        // back by itself when its parent is shown.
        spec_.ring->show();
        update();
    }

    Spec spec_;
    double d_ = 0;
    QRectF left_, right_, flowRect_;
};

QWidget* monthlyFlowCentred(QWidget* child) {
    auto* box = new QWidget;
    auto* v = bareColumn(box);
    v->addStretch(1);
    v->addWidget(child, 0, Qt::AlignCenter);
    v->addStretch(1);
    return box;
}

QLabel* monthlyFlowMessage(const QString& text, const QString& objectName, QColor color, int maxLines) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    // Keeps Qt from reading markup into a translated text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(maxLines > 1);
    setTextStyle(label, TextStyle::labelMedium);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    // Ignoring the width hint keeps a long message from widening the card; it wraps or is cut
    // instead.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Measured after the text style is applied, so the limit matches the final font: two lines at
    // a spacing of 15 give 32 px.
    if (maxLines > 1) label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
    return label;
}

IconLabel* monthlyFlowIcon(const char* ligature, QColor color) {
    auto* icon = new IconLabel(QString::fromLatin1(ligature), 20);
    icon->setColor(color);
    return icon;
}

}  // namespace

MonthlyFlowMetrics previewMonthlyFlowMetrics(const MonthlyFlowConfig& config, const MonthlyFlowDataSource& scope,
                                             const std::string& previewCurrency) {
    MonthlyFlowMetrics m;
    m.flowAmount = Decimal(3500);
    m.netWorth = Decimal(9000);
    // The instance's own currency wins; the caller's preview currency fills in when none is
    // configured.
    m.displayCurrency = config.displayCurrency.value_or(previewCurrency);
    m.limitAmount = config.limitAmount;
    // Only zero or non-zero matters to this widget: zero leads to the no-accounts message, and 2
    // merely stands for some accounts. The condition covers the whole `||`, so selecting all
    // accounts counts even with an empty id list.
    m.accountCount = scope.all || !scope.accountIds.empty() ? 2 : 0;
    return m;
}

Decimal monthlyFlowPreviewLimitFlow() { return Decimal(150000); }

QColor monthlyFlowTierColor(const QWidget* context, double ratio) {
    const auto& theme = Theme::of(context);
    switch (monthlyFlowTier(ratio)) {
        case MonthlyFlowTier::safe:
            return MarketColors::forConvention(MarketColorConvention::greenUpRedDown, theme.brightness).up;
        case MonthlyFlowTier::warning:
            return theme.colors.tertiary.isValid() ? theme.colors.tertiary : theme.colors.secondary;
        // Danger leaves the switch and uses the final return, which also gives the function a
        // result for a value outside the listed tiers.
        case MonthlyFlowTier::danger: break;
    }
    return theme.colors.error;
}

QColor monthlyFlowMutedColor(const QWidget* context) {
    const auto& c = Theme::of(context).colors;
    // Themes may leave the variant colour unset, hence the fallback; both are dimmed to the same
    // opacity.
    return withOpacity(c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface, 0.62);
}

QColor monthlyFlowTrackColor(const QWidget* context) {
    const auto& theme = Theme::of(context);
    const QColor base = theme.colors.outlineVariant.isValid() ? theme.colors.outlineVariant : theme.colors.onSurface;
    // The dark outline variant nearly vanishes on the card: a track must stay visible when nothing fills it.
    return withOpacity(toneForContrast(base, {theme.colors.surface}, 1.6), 0.85);
}

QString monthlyFlowCompactAmount(const l10n::Locale& locale, const Decimal& amount) {
    // Checked before formatting, so a masked amount has the same length whatever its size.
    // Percentages do not pass through here and stay readable.
    if (privacyModeEnabled()) return QStringLiteral("••••");
    return formatFixedNumber(locale, amount.toDouble(), 0);
}

QString monthlyFlowSemanticsLabel(const AppLocalizations& l, const l10n::Locale& locale,
                                  const MonthlyFlowConfig& config, const MonthlyFlowMetrics& m, bool isPreview) {
    // Returns before any ratio is computed, and without the currency, since no amounts are shown
    // in this state.
    if (m.accountCount == 0)
        return l.dashboardMonthlyFlowWidgetTitle() + QStringLiteral(", ") + l.dashboardMonthlyFlowNoAccountsSelected();
    const QString currency = QString::fromStdString(m.displayCurrency);
    const auto ratios = monthlyFlowRatiosOf(m, isPreview);
    QStringList parts;
    parts << monthlyFlowTitle(l, m.displayCurrency);
    // In a preview this is the sample flow of 3,500, while the limit percentage further down is
    // computed from the preview's larger flow.
    parts << l.dashboardMonthlyFlowCurrent() + u' ' + formatMoney(locale, m.flowAmount, currency);
    if (config.showNetWorthChart()) {
        parts << l.dashboardMonthlyFlowChartNetWorth() + u' ' +
                     QString::fromStdString(monthlyFlowPercentLabel(ratios.netWorth));
        // With missing rates the percentage reads "--" and the amount is left out, so no
        // unconverted figure is read aloud as the net worth.
        if (!m.netWorthFxMissing)
            parts << l.dashboardMonthlyFlowNetWorth() + u' ' + formatMoney(locale, m.netWorth, currency);
    }
    if (config.showLimitChart()) {
        parts << l.dashboardMonthlyFlowChartLimit() + u' ' + QString::fromStdString(monthlyFlowPercentLabel(ratios.limit));
        parts << l.dashboardMonthlyFlowLimit() + u' ' + formatMoney(locale, m.limitAmount, currency);
    }
    // With both charts the parts run title, current flow, net worth percentage and amount, then
    // limit percentage and amount; a chart that is switched off drops its own two parts.
    return parts.join(QStringLiteral(", "));
}

// ---- ring ----

MonthlyFlowRing::MonthlyFlowRing(std::optional<double> ratio, QColor color, QColor track, QColor muted, QString label,
                                 double startAngle, double endAngle, ArcCapStyle caps, QWidget* parent)
    : QWidget(parent), ratio_(ratio), color_(color), track_(track), muted_(muted), label_(std::move(label)) {
    style_.startAngle = startAngle;
    style_.endAngle = endAngle;
    style_.innerFraction = 0.78;
    style_.outerFraction = 1.0;
    style_.caps = caps;
    // Mouse input passes through to the section below, so the ring blocks neither the flow
    // tooltip, where the two overlap, nor a tap on the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // With nothing to animate the ring counts as finished from the start, and fillProgress() reads
    // 1 without the widget ever being shown.
    if (!drawsFill()) progress_ = 1;
}

void MonthlyFlowRing::finishAnimation() {
    // Also set when the ring has not been shown yet, so that a later showEvent does not start the
    // animation after all.
    started_ = true;
    // Stopped before progress_ is set, so no further tick can overwrite the final value.
    if (animation_) animation_->stop();
    progress_ = 1;
    update();
}

void MonthlyFlowRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // started_ makes the entry animation run once per ring. Showing the ring again, for example
    // after the section had no room for it, leaves the fill as it was.
    if (started_ || !drawsFill()) return;
    started_ = true;
    animation_ = progressAnimation(this, &progress_, 400, QEasingCurve::OutCubic);
    animation_->start();
}

void MonthlyFlowRing::paintEvent(QPaintEvent*) {
    const double a = std::min(width(), height());
    if (!(a > 0)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the largest square that fits, since rounding to whole pixels can leave width and
    // height slightly unequal.
    const QRectF box((width() - a) / 2, (height() - a) / 2, a, a);
    // The track covers the whole arc at once and is painted first, so the growing fill lies over
    // it.
    paintArcRing(p, box, {{1, track_}}, style_);
    if (drawsFill()) {
        // A ratio above 1 fills the arc but no more: 1.35 is drawn as 1, and only the label and
        // colour tell the excess. Reading *ratio_ is allowed because drawsFill() has checked that
        // it holds a value.
        const double r = std::clamp(*ratio_, 0.0, 1.0);
        if (r >= 1) {
            // A full arc keeps the ring's own caps, so a closed circle with flat caps meets itself
            // without a bulge.
            paintArcRing(p, box, {{1, color_}}, style_, progress_);
        } else {
            ArcRingStyle fill = style_;
            fill.caps = ArcCapStyle::round;
            // The transparent segment takes up the rest of the arc, so the coloured one gets its
            // true share: 0.39 is drawn as 0.39 coloured and 0.61 clear. Round caps are used here
            // even on a ring whose track ends flat.
            paintArcRing(p, box, {{r, color_}, {1 - r, Qt::transparent}}, fill, progress_);
        }
    }
    const double inner = a * 0.78;
    // The label stays inside the hole, using 80% of its width: a ring of 100 has a hole of 78 and
    // a label box of 62.4. Longer labels shrink to fit.
    const QRectF labelBox(box.center().x() - inner * 0.4, box.top(), inner * 0.8, a);
    drawFittedText(p, labelBox, label_, monthlyFlowFont(this, std::clamp(0.2 * a, 12.0, 28.0), QFont::Bold),
                   ratio_ ? color_ : muted_, Qt::AlignCenter);
}

// ---- widget ----

MonthlyFlowDashboardWidget::MonthlyFlowDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : DashboardContentWidget(std::move(context), "monthly_flow_widget", parent) {}

void MonthlyFlowDashboardWidget::finishAnimations() {
    for (auto* ring : findChildren<MonthlyFlowRing*>()) ring->finishAnimation();
}

void MonthlyFlowDashboardWidget::tap() {
    // Edit mode is left before navigating, so the dashboard is not still being edited behind the
    // new page. Either callback may be unset and is then skipped.
    if (context_.exitEditing) context_.exitEditing();
    if (context_.go) context_.go(kTransactionsLocation);
}

void MonthlyFlowDashboardWidget::build() {
    const auto config = MonthlyFlowConfig::fromProps(context_.instance.props);
    const auto scope = resolveMonthlyFlowDataSource(context_.instance.dataSource.value_or(DashboardJson()));
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    std::function<void()> onTap;
    // A preview keeps this empty, which turns the card into a plain, unfocusable surface.
    if (!context_.isPreview) onTap = [this] { tap(); };

    // Builds the complete card for one set of figures, for previews and live data alike. It
    // captures build()'s locals by reference, so it must not be stored or called after build()
    // returns.
    auto showData = [&](const MonthlyFlowMetrics& m) {
        const bool preview = context_.isPreview;
        const QString title = monthlyFlowTitle(l, m.displayCurrency);
        auto* surface = new MonthlyFlowSurface(title, config.showTitle, accent, onTap);
        surface->setAccessibleName(monthlyFlowSemanticsLabel(l, locale, config, m, preview));
        const QColor muted = monthlyFlowMutedColor(this);
        if (m.accountCount == 0) {
            auto* box = new QWidget;
            box->setObjectName("monthly_flow_empty");
            auto* v = bareColumn(box, 4);
            v->addStretch(1);
            v->addWidget(monthlyFlowIcon("filter_alt_off", withOpacity(accent, 0.7)), 0, Qt::AlignCenter);
            v->addWidget(monthlyFlowMessage(l.dashboardMonthlyFlowNoAccountsSelected(), "monthly_flow_empty_message",
                                            muted, 2));
            v->addStretch(1);
            surface->content()->addWidget(box, 1);
            show(surface);
            return;
        }
        const auto ratios = monthlyFlowRatiosOf(m, preview);
        const QColor track = monthlyFlowTrackColor(this);
        // Set when some currencies could not be converted; it becomes the tooltip on the flow
        // amount of both sections.
        const QString note = m.unconvertedCurrencies.empty() ? QString() : l.dashboardMonthlyFlowUnconverted();
        // True as soon as one of the two charts is switched off.
        const bool single = !(config.showNetWorthChart() && config.showLimitChart());
        // Muted is reserved for a missing ratio; a ratio of 0 still gets its tier colour.
        auto ringColor = [&](std::optional<double> r) { return r ? monthlyFlowTierColor(this, *r) : muted; };
        // Makes one ring and wraps it in its section, which becomes the ring's parent. `name` and
        // `ringName` become object names for looking the widgets up.
        auto section = [&](const char* name, const char* ringName, std::optional<double> ratio, double start, double end,
                           ArcCapStyle caps, const Decimal& flow, std::optional<Decimal> reference,
                           const QString& referenceLabel) {
            auto* ring = new MonthlyFlowRing(ratio, ringColor(ratio), track, muted,
                                             QString::fromStdString(monthlyFlowPercentLabel(ratio)), start, end, caps);
            ring->setObjectName(ringName);
            MonthlyFlowSection::Spec spec;
            spec.objectName = name;
            spec.ring = ring;
            spec.flowText = monthlyFlowCompactAmount(locale, flow);
            spec.referenceText = reference ? monthlyFlowCompactAmount(locale, *reference) : QStringLiteral("--");
            spec.flowLabel = l.dashboardMonthlyFlowFlowLabel();
            spec.referenceLabel = referenceLabel;
            spec.note = note;
            spec.accent = accent;
            spec.muted = muted;
            // Switching off the title also removes the small captions beside the rings; the
            // accessible names keep them.
            spec.showLabels = config.showTitle;
            spec.singleChart = single;
            return new MonthlyFlowSection(std::move(spec));
        };
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        // The net worth ring is a full circle from 0 to 360. Equal stretch here and below splits
        // the height evenly when both rings are shown.
        if (config.showNetWorthChart())
            column->addWidget(section("monthly_flow_net_worth_section", "monthly_flow_net_worth_ring", ratios.netWorth, 0,
                                      360, ArcCapStyle::flat, m.flowAmount,
                                      m.netWorthFxMissing ? std::nullopt : std::optional<Decimal>(m.netWorth),
                                      l.dashboardMonthlyFlowNetWorth()),
                              1);
        // The limit ring sweeps from 234 to 486, which is 252 degrees, and leaves the 108 degrees
        // from 126 to 234 open at the bottom. It takes ratios.limitFlow, so amount and percentage
        // agree in a preview too.
        if (config.showLimitChart())
            column->addWidget(section("monthly_flow_limit_section", "monthly_flow_limit_ring", ratios.limit, 234, 486,
                                      ArcCapStyle::round, ratios.limitFlow, m.limitAmount,
                                      l.dashboardMonthlyFlowLimitLabel()),
                              1);
        surface->content()->addLayout(column, 1);
        show(surface);
    };

    // Returns before the provider is watched, so a preview starts no computation.
    if (context_.isPreview) {
        showData(previewMonthlyFlowMetrics(config, scope, context_.previewCurrency));
        return;
    }

    const MonthlyFlowRequest request{scope.filterIds(), config.limitAmount, config.displayCurrency};
    const auto value = watch(monthlyFlowMetricsProvider(request));
    const QString plainTitle = l.dashboardMonthlyFlowWidgetTitle();
    // The spinner is only for a load with nothing to show yet. While a recomputation still carries
    // the previous value, control falls through to the data path and the old figures stay.
    if (value.isLoading() && !value.hasValue()) {
        // Forgetting the figures here and in the error branch makes the next result draw its card
        // even if it equals the one shown before.
        shownMetrics_.reset();
        auto* surface = new MonthlyFlowSurface(plainTitle, config.showTitle, accent, onTap);
        surface->setAccessibleName(plainTitle);
        auto* spinner = new ProgressSpinner(18);
        spinner->setObjectName("monthly_flow_loading");
        spinner->setColor(accent);
        spinner->setStrokeWidth(2);
        surface->content()->addWidget(monthlyFlowCentred(spinner), 1);
        show(surface);
        return;
    }
    // An error that is already being retried is not shown again; a settled error replaces the card
    // even when older figures exist.
    if (value.hasError() && !value.isLoading()) {
        shownMetrics_.reset();
        auto* surface = new MonthlyFlowSurface(plainTitle, config.showTitle, accent, onTap);
        surface->setAccessibleName(plainTitle + QStringLiteral(", ") + l.dashboardMonthlyFlowError());
        const QColor error = Theme::of(this).colors.error;
        auto* box = new QWidget;
        box->setObjectName("monthly_flow_error");
        auto* v = bareColumn(box, 2);
        v->addStretch(1);
        v->addWidget(monthlyFlowIcon("error_outline", error), 0, Qt::AlignCenter);
        v->addWidget(monthlyFlowMessage(l.dashboardMonthlyFlowError(), "monthly_flow_error_message", error, 1));
        auto* retry = createIconButton("refresh", l.commonRetry());
        retry->setObjectName("monthly_flow_retry");
        retry->setAccessibleName(l.commonRetry());
        retry->setFixedSize(28, 28);
        retry->setIconSize(QSize(18, 18));
        connect(retry, &QToolButton::clicked, this, [this] {
            // The kernel result is dropped as well as the metrics, so a retry does not just
            // compute from the same stored result.
            container().invalidate(kernelResultProvider);
            container().invalidate(monthlyFlowMetricsProvider);
        });
        v->addWidget(retry, 0, Qt::AlignCenter);
        v->addStretch(1);
        surface->content()->addWidget(box, 1);
        show(surface);
        return;
    }
    const auto* metrics = value.valueOrNull();
    if (!metrics) return;
    // Equal figures are skipped only while a view is actually on screen. Building new rings would
    // replay their entry animation on each provider update.
    if (shownMetrics_ && shownContent()) {
        const auto& o = *shownMetrics_;
        // Each figure the card displays takes part in the comparison; one left out would let the
        // card go stale when only that figure changes.
        if (o.flowAmount == metrics->flowAmount && o.netWorth == metrics->netWorth &&
            o.netWorthFxMissing == metrics->netWorthFxMissing && o.displayCurrency == metrics->displayCurrency &&
            o.limitAmount == metrics->limitAmount && o.accountCount == metrics->accountCount &&
            o.unconvertedCurrencies == metrics->unconvertedCurrencies)
            return;  // the same figures: keep the view (and its rings) as they are
    }
    // Recorded only for live data.
    shownMetrics_ = *metrics;
    showData(*metrics);
}

}  // namespace qv
