/*
 * Builds the pieces that surround a holdings chart: legend, toggles, the framed surface that
 * arranges them, and the loading, error and empty placeholders, along with a navigation button and
 * a settings card. The surface is the centre: each resize makes it reconsider its header, asking a
 * builder for new controls when the width class changes and moving the legend when it no longer
 * fits. Painted frames read the theme at paint time and toggles are restyled when shown, whereas
 * the legend, the placeholders and the navigation button take their colours once, at construction.
 */
#include "features/dashboard/presentation/holdings_kit_views.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "l10n/generated/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

namespace {

QLabel* kitText(const QString& text, QWidget* parent, TextStyle style, TextColor color) {
    auto* label = new QLabel(text, parent);
    // Keeps QLabel from guessing at rich text, so a message containing markup characters is shown
    // as written.
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

// A small pill in the primary colour; always drawn selected.
QPushButton* toggleSegment(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setIconSize(QSize(14, 14));
    button->setCursor(Qt::PointingHandCursor);
    button->setCheckable(true);
    button->setChecked(true);
    button->setAccessibleName(label);
    return button;
}

// Colours are written into the icon and the style sheet as fixed values, so this has to run again
// whenever the button may be under another theme.
void styleToggleSegment(QPushButton* button, const QString& icon) {
    const ColorScheme& c = Theme::of(button).colors;
    button->setIcon(material_icons::icon(icon, c.primary));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 11px; "
                                         "padding: 2px 8px; font-size: 11px; font-weight: 600; min-height: 18px; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:focus { border: 2px solid %4; }")
                              .arg(cssColor(c.primary), cssColor(withOpacity(c.primary, 0.10)),
                                   cssColor(withOpacity(c.primary, 0.18)), cssColor(c.focusRing)));
}

// Painted, not styled, so the outline follows the theme of wherever the card ends up.
class OutlinedCard : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& c = Theme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(c.surface);
        // The half-pixel inset centres the one-pixel outline on pixel centres and keeps it inside
        // the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

}  // namespace

// Fills the colour and label pairs for the grouping, then makes one small widget per pair. The
// entries get no common layout: flow() computes their places and resizeEvent() applies them. Risk
// tiers are listed from extreme to unknown.
HoldingsGroupingLegend::HoldingsGroupingLegend(HoldingsChartGrouping grouping, QWidget* parent) : QWidget(parent) {
    setObjectName("holdings_surface_legend");
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    if (grouping == HoldingsChartGrouping::risk) {
        for (const HoldingRiskTier tier : {HoldingRiskTier::extreme, HoldingRiskTier::high, HoldingRiskTier::medium,
                                           HoldingRiskTier::low, HoldingRiskTier::unknown})
            items_.emplace_back(holdingRiskColor(parent, tier), holdingRiskTierLabel(l10n, tier));
    } else {
        const MarketColors market = MarketColors::of(parent);
        items_.emplace_back(market.up, l10n.dashboardHoldingsPnlProfit());
        items_.emplace_back(market.down, l10n.dashboardHoldingsPnlLoss());
        items_.emplace_back(market.neutral, l10n.dashboardHoldingsPnlFlat());
    }
    for (const auto& [colour, label] : items_) {
        auto* entry = new QWidget(this);
        auto* row = bareRow(entry, spacing::xs);
        auto* dot = new QLabel(entry);
        // The pixmap has 8 × 8 logical pixels at the screen's scale, 16 × 16 real ones at a ratio
        // of 2. With the ratio set on it, the drawing below uses logical coordinates and the dot
        // stays sharp.
        QPixmap pixmap(8 * devicePixelRatio(), 8 * devicePixelRatio());
        pixmap.setDevicePixelRatio(devicePixelRatio());
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(0, 0, 8, 8));
        // Painting must be over before the pixmap is handed to the label.
        p.end();
        dot->setPixmap(pixmap);
        row->addWidget(dot);
        auto* text = kitText(label, entry, TextStyle::bodySmall, TextColor::onSurfaceVariant);
        text->setStyleSheet(QStringLiteral("font-size: 11px;"));
        row->addWidget(text);
        entries_.push_back(entry);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

namespace {
constexpr int kLegendGap = spacing::sm + 2;
constexpr int kLegendLineGap = 2;
}  // namespace

// Places the entries left to right, wrapping like words, and returns the height used; rects may be
// null when just the height is wanted. With entries 50 wide, a gap of 10 and a width of 120, the
// second spans 60 to 110, and the third would reach 170, so it starts a new line. Measuring and
// placing share this code, so the reported height matches the final arrangement.
int HoldingsGroupingLegend::flow(int width, std::vector<QRect>* rects) const {
    std::vector<QRect> placed;
    std::vector<std::size_t> lineStarts{0};
    int x = 0, y = 0, lineHeight = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const QSize size = entries_[i]->sizeHint();
        // An entry wider than the whole width stays on its line when it is the first there;
        // without the x > 0 test it would leave an empty line above itself.
        if (x > 0 && x + size.width() > width) {
            y += lineHeight + kLegendLineGap;
            x = 0;
            lineHeight = 0;
            lineStarts.push_back(i);
        }
        placed.emplace_back(QPoint(x, y), size);
        x += size.width() + kLegendGap;
        lineHeight = std::max(lineHeight, size.height());
    }
    if (rects) {
        // Each line centred in the width.
        lineStarts.push_back(placed.size());
        // The entry count appended above closes the last line, so each line runs from its own
        // start to the start of the next.
        for (std::size_t line = 0; line + 1 < lineStarts.size(); ++line) {
            const std::size_t from = lineStarts[line], to = lineStarts[line + 1];
            // Happens when the legend has no entries; the index to - 1 below would then be out of
            // range.
            if (from == to) continue;
            // QRect::right() is the last pixel inside the rectangle, hence the + 1. A line using
            // 110 of 120 moves right by 5, and one that is too wide stays at the left edge.
            const int used = placed[to - 1].right() + 1 - placed[from].left();
            const int shift = std::max(0, (width - used) / 2);
            for (std::size_t i = from; i < to; ++i) placed[i].translate(shift, 0);
        }
        *rects = std::move(placed);
    }
    return entries_.empty() ? 0 : y + lineHeight;
}

// Asks for the width of all entries on a single line, with gaps between them but none after the
// last.
QSize HoldingsGroupingLegend::sizeHint() const {
    int width = 0, height = 0;
    for (const QWidget* entry : entries_) {
        width += entry->sizeHint().width() + (width > 0 ? kLegendGap : 0);
        height = std::max(height, entry->sizeHint().height());
    }
    return QSize(width, height);
}

// The narrowest useful width is that of the widest entry; the height is what the wrapped entries
// need at that width.
QSize HoldingsGroupingLegend::minimumSizeHint() const {
    int width = 0;
    for (const QWidget* entry : entries_) width = std::max(width, entry->sizeHint().width());
    return QSize(width, heightForWidth(width));
}

int HoldingsGroupingLegend::heightForWidth(int width) const {
    return flow(width, nullptr);
}

void HoldingsGroupingLegend::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    std::vector<QRect> rects;
    flow(width(), &rects);
    // flow() returns one rectangle per entry in the same order, so both lists share the index.
    for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i]->setGeometry(rects[i]);
}

// The controls do not change state themselves. The click handlers capture the grouping and mode
// given here and report the opposite one, so the owner has to build new controls with the new
// values; until then, repeated clicks report the same choice.
HoldingsChartControls::HoldingsChartControls(HoldingsChartGrouping grouping, HoldingsViewMode mode,
                                             std::function<void(HoldingsChartGrouping)> onGrouping,
                                             std::function<void(HoldingsViewMode)> onMode, bool shortLabels,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName("holdings_chart_controls");
    setProperty(kDashboardGestureExclusion, true);
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    auto* row = bareRow(this, spacing::xs);
    groupingIcon_ = grouping == HoldingsChartGrouping::risk ? "shield" : "trending_up";
    modeIcon_ = mode == HoldingsViewMode::global ? "grid_view" : "view_agenda";
    grouping_ = toggleSegment(holdingGroupingLabel(l10n, grouping, shortLabels), this);
    grouping_->setObjectName("holdings_toggle_grouping");
    mode_ = toggleSegment(holdingViewModeLabel(l10n, mode, shortLabels), this);
    mode_->setObjectName("holdings_toggle_view_mode");
    connect(grouping_, &QPushButton::clicked, this, [this, grouping, onGrouping] {
        // The click has just unchecked the checkable button, so it is checked again to keep its
        // selected state.
        grouping_->setChecked(true);
        if (onGrouping)
            onGrouping(grouping == HoldingsChartGrouping::risk ? HoldingsChartGrouping::pnl : HoldingsChartGrouping::risk);
    });
    connect(mode_, &QPushButton::clicked, this, [this, mode, onMode] {
        mode_->setChecked(true);
        if (onMode) onMode(mode == HoldingsViewMode::global ? HoldingsViewMode::detail : HoldingsViewMode::global);
    });
    row->addWidget(grouping_);
    row->addWidget(mode_);
    styleToggleSegment(grouping_, groupingIcon_);
    styleToggleSegment(mode_, modeIcon_);
}

// Styled a second time because the controls may have been built before they were placed under
// their final parent, whose theme can differ from the one seen in the constructor.
void HoldingsChartControls::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    styleToggleSegment(grouping_, groupingIcon_);
    styleToggleSegment(mode_, modeIcon_);
}

// Takes over the body and the legend by making them children; either may be null. The controls are
// not passed as a widget but as a builder, because they are made anew for the wide and the narrow
// header. The first header is built from the width before layout, and resizeEvent() corrects it.
HoldingsSurface::HoldingsSurface(const QString& title, bool showTitle, const QColor& accent, QWidget* body,
                                 HoldingsGroupingLegend* legend, ControlsBuilder controls, QWidget* parent)
    : QFrame(parent), title_(title), showTitle_(showTitle), accent_(accent), legend_(legend), controls_(std::move(controls)) {
    setObjectName("HoldingsSurface");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
    column->setSpacing(spacing::sm);
    header_ = new QWidget(this);
    column->addWidget(header_);
    if (body) {
        body->setParent(this);
        column->addWidget(body, 1);
    }
    if (legend_) legend_->setParent(this);
    rebuildHeader();
}

// Works in two stages, each remembering what it last built. The first makes the controls for the
// wide or narrow header; the second arranges title, controls and legend. The available room is the
// width without the column's side margins.
void HoldingsSurface::rebuildHeader() {
    const int room = width() - 2 * spacing::md;
    const bool wide = isWideHeader(room);
    if (builtWide_ != int(wide)) {
        builtWide_ = int(wide);
        // -1 equals neither 0 nor 1, so new controls force the arrangement below to be redone even
        // if the legend stays where it was.
        builtLegendBelow_ = -1;
        // Deleting the old controls also removes them from the layout that held them. Without a
        // builder the header simply has none.
        delete controlsView_;
        controlsView_ = controls_ ? controls_(wide) : nullptr;
    }
    // Beside the controls while both fit on one line, else on lines of its own below them.
    const int controlsWidth = controlsView_ ? controlsView_->sizeHint().width() + spacing::sm : 0;
    const bool legendBelow = legend_ && controlsWidth + legend_->sizeHint().width() > room;
    // Most resizes end here, with nothing to move.
    if (builtLegendBelow_ == int(legendBelow)) return;
    builtLegendBelow_ = int(legendBelow);
    // Deleting a layout leaves its widgets alive as children of the header, so the title and the
    // legend are reused in the new one.
    delete header_->layout();
    auto* column = bareColumn(header_, spacing::xs);
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing::sm);
    column->addLayout(row);
    if (showTitle_) {
        // Looked up by object name, so the title is created the first time through and found again
        // on later rebuilds.
        auto* title = header_->findChild<QLabel*>("holdings_surface_title");
        if (!title) {
            // Elided at a word with its whole text in the tooltip when the controls leave it less room.
            auto* elided = new ElidedLabel(title_, header_);
            setTextStyle(elided, TextStyle::titleSmall);
            setTextColor(elided, TextColor::onSurface);
            title = elided;
            title->setObjectName("holdings_surface_title");
            title->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(cssColor(accent_)));
            // With its width hint ignored, a long title does not widen the surface; it takes what
            // the controls leave over and is elided.
            title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        row->addWidget(title, 1);
        if (controlsView_) row->addWidget(controlsView_);
        // Below a title the legend gets its own line whether or not it would fit beside the
        // controls; the measured choice matters just for the header without a title.
        if (legend_) column->addWidget(legend_);
    } else {
        if (controlsView_) row->addWidget(controlsView_);
        row->addStretch(1);
        if (legend_ && !legendBelow) row->addWidget(legend_, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (legend_ && legendBelow) column->addWidget(legend_);
    }
    // A widget is hidden when it is moved to a new parent, so freshly built controls have to be
    // shown explicitly.
    if (controlsView_) controlsView_->show();
}

void HoldingsSurface::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    rebuildHeader();
}

void HoldingsSurface::paintEvent(QPaintEvent*) {
    const ColorScheme& c = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient wash(box.topLeft(), box.bottomRight());
    wash.setColorAt(0, withOpacity(accent_, 0.10));
    wash.setColorAt(1, withOpacity(accent_, 0.02));
    p.setPen(QPen(withOpacity(accent_, 0.45), 1));
    p.setBrush(c.surface);
    // The opaque surface colour goes down first, as the accent wash above it is only 10% strong at
    // the top left and fades to 2%. The pen stays set for both passes, so the outline is laid
    // twice: for an opaque accent, 45% over 45% comes to about 70%.
    p.drawRoundedRect(box, 16, 16);
    p.setBrush(wash);
    p.drawRoundedRect(box, 16, 16);
}

QWidget* holdingsLoadingState(const QColor& accent, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("holdings_loading");
    auto* layout = new QVBoxLayout(box);
    auto* spinner = new ProgressSpinner(20, box);
    // Changes a copy of the palette, so just the highlight role differs from what the spinner had.
    QPalette palette = spinner->palette();
    palette.setColor(QPalette::Highlight, accent);
    spinner->setPalette(palette);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return box;
}

// Stretches above and below keep the icon, message and retry button centred vertically. The button
// is there even when no retry callback was given; pressing it then does nothing.
QWidget* holdingsErrorState(const QString& message, std::function<void()> retry, QWidget* parent) {
    const ColorScheme& c = Theme::of(parent).colors;
    auto* box = new QWidget(parent);
    box->setObjectName("holdings_error");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(spacing::xs);
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(material_icons::icon("error_outline", c.error).pixmap(22, 22));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = kitText(message, box, TextStyle::bodySmall, TextColor::error);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    QToolButton* again = createIconButton("refresh", l10nOrEnglish(parent).commonRetry(), box);
    again->setObjectName("holdings_retry");
    again->setProperty(kDashboardGestureExclusion, true);
    // The box is the context of the connection, so the handler and its copy of the callback go
    // away with it.
    QObject::connect(again, &QToolButton::clicked, box, [retry] {
        if (retry) retry();
    });
    layout->addWidget(again, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return box;
}

QWidget* holdingsEmptyState(const QString& message, const QColor& accent, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("holdings_empty");
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(spacing::xs);
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(material_icons::icon("pie_chart_outline", accent).pixmap(26, 26));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = kitText(message, box, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // Limits the wrapped message to two lines with 2 pixels to spare: at a line spacing of 15 that
    // is 32 pixels. Longer text is cut off there.
    text->setMaximumHeight(QFontMetrics(text->font()).lineSpacing() * 2 + 2);
    layout->addWidget(text);
    layout->addStretch(1);
    return box;
}

// An empty callback marks the end of the range: the button keeps its place and label but turns
// grey and reacts to nothing.
QPushButton* holdingsDetailNavButton(const QString& label, const QString& tooltip, bool previous,
                                     std::function<void()> pressed, QWidget* parent) {
    const ColorScheme& c = Theme::of(parent).colors;
    const bool enabled = static_cast<bool>(pressed);
    auto* button = createButton(label, ButtonVariant::text, previous ? "chevron_left" : "chevron_right", parent);
    button->setObjectName(previous ? "holdings_nav_previous" : "holdings_nav_next");
    // Replaces the icon given at creation with one in the colour that matches whether the button
    // can be used.
    button->setIcon(material_icons::icon(previous ? "chevron_left" : "chevron_right",
                                         enabled ? c.primary : c.onSurfaceVariant));
    // Right-to-left layout puts the icon after the label, so the forward arrow stands on the outer
    // side.
    if (!previous) button->setLayoutDirection(Qt::RightToLeft);
    button->setToolTip(tooltip);
    button->setMinimumHeight(48);
    // Disabled still shows its tooltip: it ignores presses rather than being disabled.
    if (!enabled) {
        button->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(c.onSurfaceVariant)));
        // Keeps keyboard users from landing on a button that does nothing; since no click handler
        // is connected, mouse presses have no effect either.
        button->setFocusPolicy(Qt::NoFocus);
        button->setProperty("navDisabled", true);
    } else {
        QObject::connect(button, &QPushButton::clicked, button, [pressed] { pressed(); });
    }
    return button;
}

// Stacks the rows in the given order inside an outlined card, which becomes their parent and so
// deletes them with itself. Side margins and spacing are zero, so rows reach the card's edges and
// touch each other, and any inner padding is up to the rows.
QFrame* holdingsSettingsList(const std::vector<QWidget*>& rows, QWidget* parent) {
    auto* card = new OutlinedCard(parent);
    card->setObjectName("holdings_settings_list");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    column->setSpacing(0);
    for (QWidget* row : rows) column->addWidget(row);
    return card;
}

}  // namespace qv
