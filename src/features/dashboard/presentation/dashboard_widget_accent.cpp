/*
 * Offers the accent colours of a dashboard widget as a row of tappable tiles, with a default tile
 * first. A fixed palette supplies the colours, their localized names and whether each is offered.
 * The picker keeps the current choice; a tap on a tile runs through its callback into the picker,
 * which stores the accent, rebuilds all tiles to move the selection, and then informs its owner.
 * An empty optional stands for the default accent throughout.
 */
#include "features/dashboard/presentation/dashboard_widget_accent.h"

#include "core/widgets/bare_layout.h"
#include "core/widgets/elided_text.h"

#include "core/localization/l10n_ext.h"
#include "core/text/ascii.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "l10n/generated/app_localizations.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr int kChoiceWidth = 72;
constexpr int kCircle = 26;

// The length check comes first so that the loop can index both strings by the same position.
// "#2f80ed" equals "#2F80ED".
bool sameAccentIgnoringCase(const std::string& a, const char* b) {
    const std::string other(b);
    if (a.size() != other.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(other[i]))
            return false;
    return true;
}

}  // namespace

// Built once and shared. Labels are functions, not strings, so that they follow the language
// passed in at each call. The last field tells whether the picker offers the colour: green and red
// are not offered but can still be named.
const std::array<DashboardAccentEntry, 9>& dashboardAccentPalette() {
    using L = const AppLocalizations&;
    static const std::array<DashboardAccentEntry, 9> palette{{
        {"#2F80ED", [](L l) { return l.dashboardAccentBlue(); }, true},
        {"#F2994A", [](L l) { return l.dashboardAccentOrange(); }, true},
        {"#9B51E0", [](L l) { return l.dashboardAccentPurple(); }, true},
        {"#00A6D6", [](L l) { return l.dashboardAccentCyan(); }, true},
        {"#E0568C", [](L l) { return l.dashboardAccentRose(); }, true},
        {"#6366F1", [](L l) { return l.dashboardAccentIndigo(); }, true},
        {"#14B8A6", [](L l) { return l.dashboardAccentTeal(); }, true},
        {"#27AE60", [](L l) { return l.dashboardAccentGreen(); }, false},
        {"#EB5757", [](L l) { return l.dashboardAccentRed(); }, false},
    }};
    return palette;
}

// Searches the entries that are not offered as well. A value that matches none is returned as its
// own text.
QString dashboardAccentLabel(const AppLocalizations& l, const std::string& accent) {
    for (const auto& entry : dashboardAccentPalette())
        if (accent == entry.accent) return entry.label(l);
    return QString::fromStdString(accent);
}

// A tile never changes its selection; the picker replaces the tiles instead. An accent without a
// value makes this the default tile.
DashboardAccentChoice::DashboardAccentChoice(QString label, std::optional<std::string> accent, bool selected,
                                             std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), accent_(std::move(accent)), selected_(selected),
      onTap_(std::move(onTap)) {
    setObjectName("DashboardAccentChoice");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The name and tooltip carry the whole label, because the painted one may be shortened.
    setAccessibleName(label_);
    setToolTip(label_);
    setFixedSize(sizeHint());
}

QSize DashboardAccentChoice::sizeHint() const {
    // Top margin, circle, gap, one line of text and bottom margin: 46 px plus the font's height.
    // paintEvent() uses the same distances.
    return {kChoiceWidth, 8 + kCircle + 4 + fontMetrics().height() + 8};
}

void DashboardAccentChoice::paintEvent(QPaintEvent*) {
    const auto& colors = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 px keeps a 2 px border, which is centred on its line, inside the widget.
    const QRectF tile = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (selected_)
        p.setPen(QPen(colors.primary, 2));
    else
        p.setPen(QPen(colors.outlineVariant.isValid() ? colors.outlineVariant : colors.onSurface, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tile, 12, 12);
    // The focus ring lies further in than the border, so focus and selection can be seen together.
    if (hasFocus()) {
        p.setPen(QPen(colors.focusRing, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 10, 10);
    }
    const QRectF circle((width() - kCircle) / 2.0, 8, kCircle, kCircle);
    if (accent_) {
        QColor c = dashboardAccentColor(this, accent_);
        // The circle is drawn opaque whatever alpha the colour arrives with.
        c.setAlpha(255);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(circle);
    } else {
        p.setPen(QPen(colors.outline, 1));
        p.setBrush(colors.primary);
        p.drawEllipse(circle);
        const auto sparkle = material_icons::icon("auto_awesome", colors.onPrimary).pixmap(14, 14);
        p.drawPixmap(QPointF(circle.center().x() - 7, circle.center().y() - 7), sparkle);
    }
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(colors.onSurface);
    // The circle ends at 8 + 26 = 34, so the text starts at 38 and stops 8 px above the bottom
    // edge.
    const QRectF text(4, circle.bottom() + 4, width() - 8, height() - circle.bottom() - 12);
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop, elideAtWordBoundary(label_, QFontMetrics(f), int(text.width())));
}

// The release must be inside the tile, so dragging off it cancels the tap.
void DashboardAccentChoice::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
}

// Return, Enter and Space act like a click; other keys go on to QWidget, which keeps focus
// navigation working.
void DashboardAccentChoice::keyPressEvent(QKeyEvent* e) {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && onTap_)
        onTap_();
    else
        QWidget::keyPressEvent(e);
}

DashboardAccentPicker::DashboardAccentPicker(std::optional<std::string> current,
                                             std::function<void(std::optional<std::string>)> onChanged,
                                             QWidget* parent)
    : QWidget(parent), current_(std::move(current)), onChanged_(std::move(onChanged)) {
    setObjectName("DashboardAccentPicker");
    auto* column = bareColumn(this, 8);
    auto* heading = new QLabel(l10nOrEnglish(parent).dashboardWidgetAccent(), this);
    heading->setTextFormat(Qt::PlainText);
    setTextStyle(heading, TextStyle::titleSmall);
    // Bold over the kit's text style, which the style sheet sets.
    heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(heading);
    // The tiles have their own container, so a rebuild leaves the heading alone.
    choices_ = new QWidget(this);
    new FlowLayout(choices_, 8, 8);
    choices_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(choices_);
    rebuildChoices();
}

// Does not call onChanged_: only a choice made by the user is reported.
void DashboardAccentPicker::setCurrent(std::optional<std::string> current) {
    current_ = std::move(current);
    rebuildChoices();
}

void DashboardAccentPicker::rebuildChoices() {
    auto* flow = choices_->layout();
    while (auto* item = flow->takeAt(0)) {
        // The tapped tile is still running its own handler when it gets here, so it is deleted
        // later, not at once. The layout item has no such tie and is deleted directly.
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto& l = l10nOrEnglish(this);
    const auto choose = [this](std::optional<std::string> accent) {
        current_ = accent;
        rebuildChoices();
        // Comes last, so the owner's callback already finds the new choice and tiles in place.
        if (onChanged_) onChanged_(std::move(accent));
    };
    flow->addWidget(new DashboardAccentChoice(l.dashboardAccentDefault(), std::nullopt, !current_,
                                              [choose] { choose(std::nullopt); }, choices_));
    for (const auto& entry : dashboardAccentPalette()) {
        if (!entry.offered) continue;
        // A stored "#14b8a6" selects the teal tile. A colour outside the offered ones selects
        // none, not even the default.
        const bool selected = current_ && sameAccentIgnoringCase(*current_, entry.accent);
        flow->addWidget(new DashboardAccentChoice(dashboardAccentLabel(l, entry.accent), std::string(entry.accent),
                                                  selected, [choose, a = std::string(entry.accent)] { choose(a); },
                                                  choices_));
    }
}

}  // namespace qv
