/*
 * Lays out and paints one mail row as a card with a leading badge or check box, a text column and
 * a day and clock column. Sizing and painting both go through one layout routine that measures the
 * texts the model returns for its roles, so the boxes drawn into are the ones the row height was
 * computed from. The delegate keeps no state of its own between calls. Row height depends on the
 * viewport width through the wrapped subject, so a height only holds for the width it was measured
 * at.
 */
#include "features/mail/presentation/mail_list_delegate.h"

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/mail/presentation/mail_list_model.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace qv {

namespace {

constexpr int kBadge = 40;
constexpr int kSpacing = 2;  // between the lines of a column

// The kit's type scale at the row's base font.
QFont tileFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

struct TileFonts {
    QFont title, note, day, clock;
};

// An unread subject uses the heavier weight, which can change its width and wrapping. Measuring
// and drawing therefore have to pass the same unread value, or the text may no longer fit its box.
TileFonts tileFonts(const QFont& base, bool unread) {
    return {tileFont(base, 14, unread ? QFont::Medium : QFont::Normal), tileFont(base, 12, QFont::Normal),
            tileFont(base, 12, QFont::Medium), tileFont(base, 12, QFont::Normal)};
}

// Asks the style for a check box with empty contents, so the result is what the style needs for
// the box without a label. Without a widget the application style answers, the same fallback
// paint() uses when it draws the control.
QSize checkSize(const QStyleOptionViewItem& option) {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    QStyleOptionButton button;
    button.rect = QRect(0, 0, 0, 0);
    return style->sizeFromContents(QStyle::CT_CheckBox, &button, QSize(0, 0), option.widget);
}

// The size a one-line label of the text takes.
QSize lineSize(const QFontMetrics& metrics, const QString& text) {
    // The 2000 by 2000 rectangle is only generous room to measure in; without a wrap flag its
    // width does not break the text.
    return metrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, text).size();
}

// A column of two lines: the first takes its height, the second what is left of the row.
void splitColumn(int top, int height, int first, int second, int& firstTop, int& firstHeight, int& secondTop,
                 int& secondHeight) {
    firstHeight = first;
    // The second line takes the slack but never less than its own height. With height 40, first 17
    // and second 15 it gets max(15, 40 - 17 - 2) = 21 and starts 19 below top, so the column ends
    // exactly at 40.
    secondHeight = std::max(second, height - first - kSpacing);
    firstTop = top;
    secondTop = top + firstHeight + kSpacing;
}

}  // namespace

MailListDelegate::MailListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Works from the outside in: the lead and the times are measured first, the subject gets the width
// left between them, and its wrapped height then decides the card height together with the other
// columns.
MailTileGeometry MailListDelegate::geometry(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool unread = index.data(MailListModel::unreadRole).toBool();
    const bool selectionMode = index.data(MailListModel::selectionModeRole).toBool();
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString note = index.data(MailListModel::noteRole).toString();
    const TileFonts fonts = tileFonts(option.font, unread);
    const QFontMetrics titleMetrics(fonts.title), noteMetrics(fonts.note), dayMetrics(fonts.day),
        clockMetrics(fonts.clock);
    // Rows span the viewport; a size hint is asked for without a rect.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The height stays 0 because only the origin and the width are used from here on; the card
    // height comes from the content.
    const QRect row(option.rect.topLeft(), QSize(view ? view->viewport()->width() : option.rect.width(), 0));
    const int left = spacing::md, top = spacing::sm + 2, right = spacing::lg, bottom = spacing::sm + 2;

    const QSize lead = selectionMode ? checkSize(option) : QSize(kBadge, kBadge);
    const QSize daySize = lineSize(dayMetrics, index.data(MailListModel::dayRole).toString());
    const QSize clockSize = lineSize(clockMetrics, index.data(MailListModel::clockRole).toString());
    // Day and clock share the wider of their two widths, so both end on the same right edge.
    const int timesWidth = std::max(daySize.width(), clockSize.width());
    const int leadX = row.x() + left;
    const int textX = leadX + lead.width() + spacing::md;
    const int timesX = row.x() + row.width() - right - timesWidth;
    // In a very narrow view the fixed columns can use up the row; the width then stops at 0
    // instead of going negative.
    const int textWidth = std::max(0, timesX - spacing::md - textX);

    // The subject wraps to two lines at the most.
    const int titleMax = titleMetrics.lineSpacing() * 2 + 4;
    // The wrap is measured at the final text width, at least 1 pixel, and then capped. With a line
    // spacing of 17 the cap is 2 * 17 + 4 = 38.
    const int titleHeight =
        std::min(titleMax, titleMetrics.boundingRect(QRect(0, 0, std::max(1, textWidth), 2000),
                                                     Qt::TextWordWrap, title).height());
    const int noteHeight = note.isEmpty() ? 0 : lineSize(noteMetrics, note).height();
    const int textsHeight = titleHeight + (note.isEmpty() ? 0 : kSpacing + noteHeight);
    const int timesHeight = daySize.height() + kSpacing + clockSize.height();
    // The tallest of the three columns sets the content height, so the lead and the times always
    // fit between the paddings.
    const int content = std::max({lead.height(), textsHeight, timesHeight});
    const int y = row.y() + top;

    MailTileGeometry g;
    g.tile = QRect(row.x(), row.y(), row.width(), top + content + bottom);
    // The lead is centred against the content: a 40 pixel badge beside 52 pixels of text moves
    // down by (52 - 40) / 2 = 6.
    g.lead = QRect(leadX, y + (content - lead.height()) / 2, lead.width(), lead.height());
    if (note.isEmpty()) {
        // Without a note the subject may use the content height up to the two-line cap, and
        // paint() centres the text vertically in that box.
        g.title = QRect(textX, y, textWidth, std::min(content, titleMax));
    } else {
        int titleTop, titleH, noteTop, noteH;
        splitColumn(y, content, titleHeight, noteHeight, titleTop, titleH, noteTop, noteH);
        titleH = std::min(titleH, titleMax);
        g.title = QRect(textX, titleTop, textWidth, titleH);
        g.note = QRect(textX, titleTop + titleH + kSpacing, textWidth, noteH);
    }
    int dayTop, dayH, clockTop, clockH;
    splitColumn(y, content, daySize.height(), clockSize.height(), dayTop, dayH, clockTop, clockH);
    g.day = QRect(timesX, dayTop, timesWidth, dayH);
    g.clock = QRect(timesX, clockTop, timesWidth, clockH);
    return g;
}

QSize MailListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const MailTileGeometry g = geometry(option, index);
    // The gap belongs to the row but not to the card, so it stays unpainted below each tile.
    return QSize(g.tile.width(), g.tile.height() + kGap);
}

void MailListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ColorScheme& c = Theme::of(option.widget).colors;
    const MailTileGeometry g = geometry(option, index);
    const bool unread = index.data(MailListModel::unreadRole).toBool();
    const bool selected = index.data(MailListModel::selectedRole).toBool();
    const TileFonts fonts = tileFonts(option.font, unread);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    // Trims a pixel at the top and bottom, so neighbouring cards appear kGap + 2 = 8 pixels apart.
    const QRectF r = QRectF(g.tile).adjusted(0, 1, 0, -1);
    p->setBrush(c.surface);
    p->drawRoundedRect(r, 14, 14);
    // The selection and hover tints are translucent and lie over the surface fill, so a selected
    // row under the mouse shows both.
    if (selected) {
        p->setBrush(withOpacity(c.primaryContainer, 0.4));
        p->drawRoundedRect(r, 14, 14);
    }
    if (option.state & QStyle::State_MouseOver) {
        p->setBrush(withOpacity(c.onSurface, 0.04));
        p->drawRoundedRect(r, 14, 14);
    }
    if (option.state & QStyle::State_HasFocus) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(c.focusRing, 2));
        // A 2 pixel pen straddles its path, so insetting by 1 keeps the ring inside the card; the
        // radius shrinks from 14 to 13 to follow the corner. The pen is cleared afterwards because
        // the badge is drawn without an outline.
        p->drawRoundedRect(r.adjusted(1, 1, -1, -1), 13, 13);
        p->setPen(Qt::NoPen);
    }

    if (index.data(MailListModel::selectionModeRole).toBool()) {
        QStyleOptionButton box;
        box.rect = g.lead;
        // Read mails get a check box without the enabled state, so the style draws it as disabled.
        box.state = (selected ? QStyle::State_On : QStyle::State_Off) |
                    (unread ? QStyle::State_Enabled : QStyle::State_None);
        box.palette = option.palette;
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_CheckBox, &box, p, option.widget);
    } else {
        // Unread: a tinted round badge with a dot; read: the open envelope in the outline colour.
        const QColor tone = unread ? c.primary : c.outline;
        const QRectF badge(g.lead);
        p->setBrush(withOpacity(tone, 0.12));
        p->drawEllipse(badge);
        const int icon = kBadge / 2 + 2;
        // The icon is 40 / 2 + 2 = 22 pixels wide, which leaves (40 - 22) / 2 = 9 on each side of
        // the badge.
        const QRect iconRect(g.lead.x() + (kBadge - icon) / 2, g.lead.y() + (kBadge - icon) / 2, icon, icon);
        material_icons::icon(unread ? QStringLiteral("mark_email_unread") : QStringLiteral("drafts"), tone)
            .paint(p, iconRect);
        if (unread) {
            p->setBrush(tone);
            // The 8 pixel dot ends 3 pixels short of the right edge of the badge and starts 3
            // below its top.
            p->drawEllipse(QRectF(badge.right() - 11, badge.top() + 3, 8, 8));
        }
    }

    p->setFont(fonts.title);
    p->setPen(unread ? c.onSurface : c.onSurfaceVariant);
    p->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, index.data(Qt::DisplayRole).toString());
    const QString note = index.data(MailListModel::noteRole).toString();
    if (!note.isEmpty()) {
        p->setFont(fonts.note);
        p->setPen(c.errorText);
        p->drawText(g.note, Qt::AlignLeft | Qt::AlignVCenter, note);
    }
    p->setFont(fonts.day);
    p->setPen(c.onSurface);
    p->drawText(g.day, Qt::AlignRight | Qt::AlignVCenter, index.data(MailListModel::dayRole).toString());
    p->setFont(fonts.clock);
    p->setPen(c.onSurfaceVariant);
    p->drawText(g.clock, Qt::AlignRight | Qt::AlignVCenter, index.data(MailListModel::clockRole).toString());
    p->restore();
}

}  // namespace qv
