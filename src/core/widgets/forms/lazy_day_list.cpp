/*
 * Shows records grouped by day in one flat list and asks its owner for more as the end comes near.
 * The model keeps the items and, beside them, a row table in which a row is a day header or points
 * to an item by index; the delegate and the view tell the two apart through isHeaderRole.
 * Scrolling, resizing, inserted rows and resets all lead to checkNearEnd, which calls the owner's
 * callback. The owner then appends a page, the insertion triggers the next check, and so on until
 * the view is filled past the threshold or nothing more arrives.
 */
#include "core/widgets/forms/lazy_day_list.h"

#include "core/widgets/elided_text.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

#include "core/formatting/finance_formatter.h"
#include "core/widgets/theme.h"
#include "l10n/locale.h"

namespace qv {

// Compares neighbours only and does not sort: days A, A, B give header A, items 0 and 1, header B,
// item 2. A day that comes back later in the list gets a second header.
std::vector<DayListRow> dayListRows(const std::vector<QDate>& days) {
    std::vector<DayListRow> rows;
    // Room for one header per four items, so 8 items reserve 11 rows; with more headers the vector
    // simply grows.
    rows.reserve(days.size() + days.size() / 4 + 1);
    for (int i = 0; i < int(days.size()); ++i) {
        if (i == 0 || days[i] != days[i - 1]) rows.push_back({true, -1, days[i]});
        rows.push_back({false, i, days[i]});
    }
    return rows;
}

DayListModel::DayListModel(QObject* parent) : QAbstractListModel(parent) {}

void DayListModel::setItems(std::vector<DayListItem> items) {
    beginResetModel();
    items_ = std::move(items);
    std::vector<QDate> days;
    days.reserve(items_.size());
    for (const auto& item : items_) days.push_back(item.day);
    // The row table holds indexes into items_, so both are replaced within the same reset and no
    // view sees them out of step.
    rows_ = dayListRows(days);
    endResetModel();
}

void DayListModel::appendItems(std::vector<DayListItem> items) {
    if (items.empty()) return;
    const int first = int(items_.size());
    std::vector<DayListRow> added;
    QDate last = items_.empty() ? QDate() : items_.back().day;
    for (int i = 0; i < int(items.size()); ++i) {
        // The very first row needs its own test: with no items yet, last is a null date, and an
        // item without a valid day would equal it and get no header.
        if ((first + i == 0) || items[i].day != last) added.push_back({true, -1, items[i].day});
        added.push_back({false, first + i, items[i].day});
        last = items[i].day;
    }
    // The range must be announced before the rows change, with the last row inclusive. If the list
    // holds two items of one day (3 rows) and gets one more of that day and one of the next, added
    // has an item, a header and an item, so rows 3 to 5 are inserted.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + added.size()) - 1);
    for (auto& item : items) items_.push_back(std::move(item));
    rows_.insert(rows_.end(), added.begin(), added.end());
    endInsertRows();
}

void DayListModel::setHeaderText(std::function<QString(const QDate&)> headerText) {
    headerText_ = std::move(headerText);
    // Headers lie scattered among the items, so the whole range is reported as changed.
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

int DayListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

Qt::ItemFlags DayListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    // Headers cannot be selected, but they stay enabled.
    if (rows_[index.row()].header) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant DayListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const DayListRow& row = rows_[index.row()];
    if (role == isHeaderRole) return row.header;
    // Header rows must be dealt with before the item lookup below, as their item index is -1.
    if (row.header) {
        if (role != Qt::DisplayRole) return {};
        if (headerText_) return headerText_(row.day);
        return QLocale().toString(row.day, QLocale::LongFormat);
    }
    const DayListItem& item = items_[row.item];
    switch (role) {
    case Qt::DisplayRole:
        return item.title;
    case itemIndexRole:
        return row.item;
    case subtitleRole:
        return item.subtitle;
    case trailingRole:
        return item.trailing;
    case trailingNoteRole:
        return item.trailingNote;
    case trailingColorRole:
        return item.trailingColor;
    case payloadRole:
        return item.payload;
    default:
        return {};
    }
}

namespace {

// Header rows: the day in a small bold label; item rows: title and subtitle on the left, the figures
// right-aligned on the right.
class DayListDelegate : public QStyledItemDelegate {
public:
    explicit DayListDelegate(QWidget* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The two heights are why the view must not assume uniform item sizes.
        const bool header = index.data(DayListModel::isHeaderRole).toBool();
        // The width follows the view; only the height is the row's own.
        return QSize(1, header ? 36 : 60);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ColorScheme& s = Theme::of(view_).colors;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect.adjusted(16, 0, -16, 0);
        QFont base = option.font;
        if (index.data(DayListModel::isHeaderRole).toBool()) {
            QFont f = base;
            f.setPixelSize(12);
            f.setWeight(QFont::DemiBold);
            p->setFont(f);
            p->setPen(s.onSurfaceVariant);
            // Moving only the top edge down by 8 puts the centred text 4 pixels lower, nearer to
            // the items it heads.
            p->drawText(r.adjusted(0, 8, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
            p->restore();
            return;
        }
        if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
            // Selection wins over hover when a row has both.
            const QColor layer = withOpacity(s.onSurface, (option.state & QStyle::State_Selected) ? 0.08 : 0.05);
            p->setPen(Qt::NoPen);
            p->setBrush(layer);
            p->drawRoundedRect(QRectF(option.rect).adjusted(4, 2, -4, -2), 10, 10);
        }
        const QString trailing = index.data(DayListModel::trailingRole).toString();
        const QString note = index.data(DayListModel::trailingNoteRole).toString();
        QFont figure = base;
        figure.setPixelSize(14);
        figure.setWeight(QFont::DemiBold);
        const int trailingWidth =
            std::max(QFontMetrics(figure).horizontalAdvance(trailing), QFontMetrics(base).horizontalAdvance(note));
        // The figures take the width they need and the text gets the rest, less a gap of 16. In a
        // row 400 wide r is 368; with figures 80 wide, 272 remain for title and subtitle.
        const QRect text = r.adjusted(0, 0, -(trailingWidth + 16), 0);
        QFont title = base;
        title.setPixelSize(15);
        p->setFont(title);
        p->setPen(s.onSurface);
        // Both sides share two bands around this line: the upper one ends at it, the lower one
        // starts 2 pixels below, which keeps title and figure, and subtitle and note, level.
        const int mid = r.center().y();
        p->drawText(QRect(text.left(), mid - 22, text.width(), 22), Qt::AlignLeft | Qt::AlignBottom,
                    elideAtWordBoundary(index.data().toString(), QFontMetrics(title), text.width()));
        QFont small = base;
        small.setPixelSize(13);
        p->setFont(small);
        p->setPen(s.onSurfaceVariant);
        p->drawText(QRect(text.left(), mid + 2, text.width(), 20), Qt::AlignLeft | Qt::AlignTop,
                    elideAtWordBoundary(index.data(DayListModel::subtitleRole).toString(), QFontMetrics(small),
                                                   text.width()));
        const QColor color = index.data(DayListModel::trailingColorRole).value<QColor>();
        p->setFont(figure);
        p->setPen(color.isValid() ? color : s.onSurface);
        p->drawText(QRect(r.right() - trailingWidth, mid - 22, trailingWidth, 22), Qt::AlignRight | Qt::AlignBottom,
                    trailing);
        p->setFont(small);
        p->setPen(s.onSurfaceVariant);
        p->drawText(QRect(r.right() - trailingWidth, mid + 2, trailingWidth, 20), Qt::AlignRight | Qt::AlignTop, note);
        p->restore();
    }

private:
    QWidget* view_;
};

}  // namespace

void LazyDayList::setBottomRoom(int room) {
    const QMargins m = viewportMargins();
    // The room is taken from the viewport's height through its bottom margin, and the other
    // margins are kept. An unchanged value is skipped, which spares a new layout; a negative one
    // counts as 0.
    if (m.bottom() != room) setViewportMargins(m.left(), m.top(), m.right(), std::max(0, room));
}

LazyDayList::LazyDayList(QWidget* parent) : QListView(parent), model_(new DayListModel(this)) {
    setObjectName("LazyDayList");
    setModel(model_);
    setItemDelegate(new DayListDelegate(this));
    setUniformItemSizes(false);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    // The locale is looked up each time a header's text is asked for, so headers drawn after a
    // change of locale use the new one.
    model_->setHeaderText([this](const QDate& day) {
        return QLocale(formattingLocale(this).toString()).toString(day, QLocale::LongFormat);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { checkNearEnd(); });
    // The check waits for the event loop because the view may not have laid out the new rows yet,
    // and indexAt would then answer for the old state. It also keeps a callback that appends at
    // once from nesting into another check. With this list as context, the timer's call is dropped
    // if the list is destroyed first.
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this] { QTimer::singleShot(0, this, [this] { checkNearEnd(); }); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // A new list may have as many rows as the old one; without forgetting that count it would
        // never be asked to go on.
        askedAtCount_ = -1;
        QTimer::singleShot(0, this, [this] { checkNearEnd(); });
    });
    auto activate = [this](const QModelIndex& index) {
        if (index.data(DayListModel::isHeaderRole).toBool()) return;
        // Sends the index into the items, not the row: with days A, A, B the last row is 4 but its
        // item is 2.
        emit itemActivated(index.data(DayListModel::itemIndexRole).toInt());
    };
    connect(this, &QListView::clicked, this, activate);
    connect(this, &QListView::activated, this, activate);
}

void LazyDayList::setItems(std::vector<DayListItem> items) {
    model_->setItems(std::move(items));
}

void LazyDayList::appendItems(std::vector<DayListItem> items) {
    model_->appendItems(std::move(items));
}

void LazyDayList::setNearEnd(std::function<void()> onNearEnd, int threshold) {
    onNearEnd_ = std::move(onNearEnd);
    threshold_ = std::max(0, threshold);
    // The list may already be short enough to need a page, with no scrolling to trigger the check.
    checkNearEnd();
}

void LazyDayList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // A taller view shows more rows and can reach the threshold without a scroll.
    checkNearEnd();
}

QModelIndex LazyDayList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // The base class treats headers as ordinary rows, so its answer is corrected only when it
    // lands on one.
    const QModelIndex next = QListView::moveCursor(action, modifiers);
    if (!next.isValid() || !next.data(DayListModel::isHeaderRole).toBool()) return next;
    const bool back = action == MoveUp || action == MovePageUp || action == MovePrevious || action == MoveLeft;
    const int rows = model_->rowCount();
    auto itemFrom = [&](int row, int step) {
        for (; row >= 0 && row < rows; row += step)
            if (!model_->rows()[std::size_t(row)].header) return model_->index(row);
        return QModelIndex();
    };
    // On to the item past the header; at an end, the nearest item the other way.
    QModelIndex item = itemFrom(next.row(), back ? -1 : 1);
    // Up from the first item lands on the header in row 0, and the search upwards leaves the list;
    // searching down from there finds row 1, so the cursor stays on the first item.
    if (!item.isValid()) item = itemFrom(next.row(), back ? 1 : -1);
    return item;
}

void LazyDayList::checkNearEnd() {
    const int count = model_->rowCount();
    if (!onNearEnd_ || count == 0 || askedAtCount_ == count) return;
    // Probes a point just above the bottom edge. No row there means the rows end higher up, so the
    // last one counts as visible.
    QModelIndex last = indexAt(QPoint(4, viewport()->height() - 2));
    const int lastVisible = last.isValid() ? last.row() : count - 1;
    // The threshold counts rows, headers included: with 100 rows and a threshold of 10, the
    // callback is due once row 89 is at the bottom.
    if (lastVisible >= count - 1 - threshold_) {
        // Noted before the call, so that a check triggered from within the callback does not ask
        // again for the same length.
        askedAtCount_ = count;
        onNearEnd_();
    }
}

}  // namespace qv
