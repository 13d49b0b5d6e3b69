/*
 * Draws and drives a sortable table whose look comes from painting code, not from style sheets. A
 * model enters through setSourceModel, which puts the sorting proxy between it and the view, or
 * through setModel, which shows it directly; both paths reset the sort and refit the columns. The
 * delegate paints cells and the header paints titles, reading the column kinds, fonts and currency
 * slot that the table holds. Inside the view, row numbers are view rows; sourceRow and viewRow
 * translate them, and rowActivated reports source rows. After a font change the number font and
 * currency slot must be refreshed before widths are measured.
 */
#include "core/widgets/data_table.h"

#include "core/widgets/elided_text.h"

#include <QFocusEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

#include "core/widgets/data_table_sort_proxy.h"
#include "core/widgets/focus_ring.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"

namespace qv {

namespace {

// Rows measured for the column widths: this many at each end and this many spread between.
constexpr int kTableSampleEnds = 16;
constexpr int kTableSampleSpread = 32;
// The 14 px are the chevron's 10 px box and the 4 px between it and the title.
constexpr int kTableSortIndicator = 14;  // room for the sort chevron beside a header title
constexpr int kTableCurrencyGap = 6;

// Number, money and gain columns share the right alignment and the tabular font; a column without
// a set kind counts as text.
bool isFigureColumn(DataTable::Column kind) {
    return kind != DataTable::Column::text;
}

// A font whose digits all have one width, so that figures line up column by column. The kit's font
// first; a face known for tabular digits when its digits are proportional.
QFont tabularDigitsFont(const QFont& base) {
    // Compares the digits 1 to 9 with the width of 0; the fuzzy comparison lets floating-point
    // rounding pass as equal.
    auto tabular = [](const QFont& f) {
        const QFontMetricsF m(f);
        const qreal w = m.horizontalAdvance(QLatin1Char('0'));
        for (char d = '1'; d <= '9'; ++d)
            if (!qFuzzyCompare(m.horizontalAdvance(QLatin1Char(d)), w)) return false;
        return true;
    };
    if (tabular(base)) return base;
    QFont f = base;
    // The replacement keeps the size and weight of the base font. It is tested as well, since
    // neither family need be installed; if the digits still differ in width, the base font stays.
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Mono")});
    return tabular(f) ? f : base;
}

}  // namespace

// Paints every cell itself (no style sheet per cell): that keeps 100,000 rows smooth.
class DataTable::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(DataTable* table) : QStyledItemDelegate(table), table_(table) {}

    // The view row under the pointer, or -1 for none. The table's viewportEvent writes it and asks
    // for the repaint, so changing it alone shows nothing.
    int hoverRow = -1;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Theme& theme = Theme::of(table_);
        const ColorScheme& c = theme.colors;
        const QRect r = option.rect;
        // Selection wins over hover, so the two tints are not laid over each other. Both are
        // translucent and go down before the rule and the text.
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            p->fillRect(r, withOpacity(c.primary, theme.brightness == Brightness::dark ? 0.13 : 0.07));
        else if (index.row() == hoverRow)
            p->fillRect(r, withOpacity(c.onSurface, 0.04));
        // Horizontal rules only.
        p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.outlineVariant);

        const Column kind = table_->columnKind(index.column());
        const QString text = index.data(Qt::DisplayRole).toString();
        // A cell without text ends here with its background and rule; an icon or currency code in
        // it is not drawn.
        if (text.isEmpty()) return;
        // The bottom pixel is left out because the rule occupies it.
        QRect box = r.adjusted(kCellPadding, 0, -kCellPadding, -1);
        QColor ink = c.onSurface;
        if (kind == Column::gain) ink = textTone(theme, gainColor(index, theme));
        if (kind == Column::text) {
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            if (!icon.isNull()) {
                icon.paint(p, QRect(box.left(), box.center().y() - kIconSize / 2, kIconSize, kIconSize));
                // The text moves right by 18 + 6 = 24 px, the same amount that sizeHint and
                // fitColumns add for an icon. Change the three together or texts with icons are
                // cut short.
                box.setLeft(box.left() + kIconSize + kCellPadding / 2);
            }
        }
        // The view hands the same painter to one cell after another, so the font and pen set below
        // must not leak into the next cell.
        p->save();
        p->setFont(isFigureColumn(kind) ? table_->numberFont_ : table_->font());
        if (kind == Column::money) {
            const QString code = index.data(CurrencyRole).toString();
            if (!code.isEmpty()) {
                // The code in a slot of its own, so that the amounts still line up digit by digit.
                const int slot = table_->currencySlot_;
                p->setPen(c.onSurfaceVariant);
                // With box.right() at 187 and a slot of 28 px, the code fills 160 to 187 and the
                // amount then ends at 187 - 28 - 6 = 153. The + 1 is there because QRect::right()
                // is the last pixel inside the rectangle.
                p->drawText(QRect(box.right() - slot + 1, box.top(), slot, box.height()),
                            Qt::AlignVCenter | Qt::AlignRight, code);
                box.setRight(box.right() - slot - kTableCurrencyGap);
            }
        }
        p->setPen(ink);
        const Qt::Alignment align = Qt::AlignVCenter | (isFigureColumn(kind) ? Qt::AlignRight : Qt::AlignLeft);
        // The metrics come from the painter after setFont, so the text is shortened in the font it
        // is drawn in.
        p->drawText(box, align, elideAtWordBoundary(text, p->fontMetrics(), box.width()));
        p->restore();
    }

    // Adds up the same parts that paint() sets aside. A money text of 60 px with a 28 px slot asks
    // for 60 + 24 + 28 + 6 = 118 px.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const Column kind = table_->columnKind(index.column());
        const QFontMetrics m(isFigureColumn(kind) ? table_->numberFont_ : table_->font());
        int w = m.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * kCellPadding;
        if (kind == Column::money && !index.data(CurrencyRole).toString().isEmpty())
            w += table_->currencySlot_ + kTableCurrencyGap;
        if (kind == Column::text && !index.data(Qt::DecorationRole).value<QIcon>().isNull())
            w += kIconSize + kCellPadding / 2;
        return {w, kRowHeight};
    }

private:
    // Finds the sign in three steps: ToneRole, then SortRole, then the first character of the
    // shown text. A role value that is present decides even when it is 0, which gives the neutral
    // colour, and the text is then not looked at. Without market colours in the theme, gains are
    // green and losses red.
    static QColor gainColor(const QModelIndex& index, const Theme& theme) {
        const MarketColors market = theme.marketColors.value_or(
            MarketColors::forConvention(MarketColorConvention::greenUpRedDown, theme.brightness));
        QVariant tone = index.data(ToneRole);
        if (!tone.isValid()) tone = index.data(SortRole);
        double sign = 0;
        if (tone.isValid()) {
            sign = tone.toDouble();
        } else {
            const QString text = index.data(Qt::DisplayRole).toString().trimmed();
            if (text.startsWith(u'+')) sign = 1;
            // U+2212 is the typographic minus sign, which formatted amounts may carry in place of
            // the ASCII hyphen.
            if (text.startsWith(u'-') || text.startsWith(QChar(0x2212))) sign = -1;
        }
        return sign > 0 ? market.up : sign < 0 ? market.down : market.neutral;
    }

    DataTable* table_;
};

// Paints the column titles and the sort chevron to match the cells below: same padding, same
// alignment by column kind. The base class keeps the clicks, the resizing and the sort state,
// which paintSection reads back.
class DataTable::Header : public QHeaderView {
public:
    explicit Header(DataTable* table) : QHeaderView(Qt::Horizontal, table), table_(table) {
        setObjectName("dataTableHeader");
        setSectionsClickable(true);
        setHighlightSections(false);
        setSortIndicatorShown(true);
        setFixedHeight(kHeaderHeight);
        setMinimumSectionSize(48);
        setCursor(Qt::PointingHandCursor);
    }

    // Painting and measuring both take the font from here, so a title fits the width computed for
    // it. The pixel size is fixed: a larger table font leaves the titles at 12 px.
    QFont titleFont() const {
        QFont f = table_->font();
        // The kit's one label weight.
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        return f;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(viewport());
        // Covers the strip to the right of the last section too, which paintSection does not
        // reach.
        p.fillRect(viewport()->rect(), Theme::of(table_).colors.surface);
        // The base class opens its own painter on the viewport, and a device takes one active
        // painter at a time.
        p.end();
        QHeaderView::paintEvent(event);
    }

    void paintSection(QPainter* p, const QRect& rect, int logical) const override {
        if (!rect.isValid()) return;
        const ColorScheme& c = Theme::of(table_).colors;
        p->save();
        p->fillRect(rect, c.surface);
        p->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), c.outline);
        const bool figure = isFigureColumn(table_->columnKind(logical));
        const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logical;
        QRect box = rect.adjusted(kCellPadding, 0, -kCellPadding, -1);
        const QFont f = titleFont();
        p->setFont(f);
        const QString title = model() ? model()->headerData(logical, Qt::Horizontal).toString() : QString();
        const QFontMetrics m(f);
        // Space for the chevron comes off before the title is shortened, so a long title gives way
        // to it. In a very narrow section the room can go below zero, hence the clamp in the next
        // step.
        const int room = box.width() - (sorted ? kTableSortIndicator : 0);
        const QString shown = elideAtWordBoundary(title, m, std::max(0, room));
        const int textWidth = m.horizontalAdvance(shown);
        p->setPen(sorted ? c.onSurface : c.onSurfaceVariant);
        p->drawText(box, Qt::AlignVCenter | (figure ? Qt::AlignRight : Qt::AlignLeft), shown);
        if (sorted) {
            // The chevron sits on the side away from the column's alignment edge.
            const int x = figure ? box.right() - textWidth - kTableSortIndicator : box.left() + textWidth + 4;
            // For a figure column with box.right() at 187 and a 50 px title, x is 187 - 50 - 14 =
            // 123, so the chevron box ends at 133 and the title starts about 4 px later.
            const QRectF arrow(x, box.center().y() - 5, 10, 10);
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(c.onSurface, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath path;
            const bool up = sortIndicatorOrder() == Qt::AscendingOrder;
            const qreal cx = arrow.center().x();
            const qreal cy = arrow.center().y();
            // Ascending order puts the middle point 2 px above the centre and the two ends 2 px
            // below it, so the chevron points up; descending order mirrors it.
            path.moveTo(cx - 4, cy + (up ? 2 : -2));
            path.lineTo(cx, cy + (up ? -2 : 2));
            path.lineTo(cx + 4, cy + (up ? 2 : -2));
            p->drawPath(path);
        }
        p->restore();
    }

    // Room for the chevron is counted whether or not the column is sorted, so a click on the
    // header does not shorten a title that fitted before. fitColumns uses this as its lower bound
    // through sectionSizeHint.
    QSize sectionSizeFromContents(int logical) const override {
        const QString title = model() ? model()->headerData(logical, Qt::Horizontal).toString() : QString();
        return {QFontMetrics(titleFont()).horizontalAdvance(title) + 2 * kCellPadding + kTableSortIndicator, kHeaderHeight};
    }

private:
    DataTable* table_;
};

DataTable::DataTable(QWidget* parent) : QTableView(parent) {
    setObjectName("DataTable");
    setProperty("kitRole", "dataTable");
    proxy_ = new DataTableSortProxy(this);
    delegate_ = new Delegate(this);
    setItemDelegate(delegate_);
    header_ = new Header(this);
    setHorizontalHeader(header_);
    verticalHeader()->hide();
    // Fixed row heights let the view find a row's position without asking the delegate for size
    // hints, which keeps very long tables cheap.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setCornerButtonEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table, as in every desktop form; arrows move inside it.
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(kRowHeight / 2);
    // Mouse tracking reports moves without a pressed button and WA_Hover adds the hover events;
    // viewportEvent needs them to follow the row under the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setTextElideMode(Qt::ElideRight);
    numberFont_ = tabularDigitsFont(font());
    // One slot width, that of a sample code, serves all money columns, so amounts beside a code
    // end at the same edge. changeEvent computes it again for a new font.
    currencySlot_ = QFontMetrics(font()).horizontalAdvance(QStringLiteral("HKD"));
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit rowActivated(sourceRow(index.row()));
    });
}

// The proxy gets its source first, so that setModel measures real rows. A second call passes the
// same proxy again, yet setModel still clears the sort and refits the columns for the new source.
void DataTable::setSourceModel(QAbstractItemModel* model) {
    proxy_->setSourceModel(model);
    setModel(proxy_);
}

QAbstractItemModel* DataTable::sourceModel() const {
    return model() == proxy_ ? proxy_->sourceModel() : model();
}

void DataTable::setModel(QAbstractItemModel* model) {
    // No sorting until a header is clicked: the rows come in the model's own order.
    setSortingEnabled(false);
    QTableView::setModel(model);
    // Must come before sorting is switched on again, because setSortingEnabled(true) sorts at once
    // by the section the header shows. With -1 the proxy falls back to the source's order.
    header_->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    fitColumns();
}

// Works before a model is set, since fitColumns returns without one. The list grows with text
// columns up to the index: setting column 2 to money first gives text, text, money.
void DataTable::setColumnKind(int column, Column kind) {
    if (column < 0) return;
    while (kinds_.size() <= column) kinds_.append(Column::text);
    kinds_[column] = kind;
    // Figures measure in their own font and money takes its currency slot.
    fitColumns();
    viewport()->update();
    header_->viewport()->update();
}

DataTable::Column DataTable::columnKind(int column) const {
    return column >= 0 && column < kinds_.size() ? kinds_[column] : Column::text;
}

void DataTable::setStretchColumn(int column) {
    stretch_ = column;
    updateStretch();
}

void DataTable::setEmptyText(const QString& text) {
    emptyText_ = text;
    viewport()->update();
}

// Out-of-range rows are caught before the mapping. A model set directly has no proxy in between,
// so its rows need no translation.
int DataTable::sourceRow(int viewRow) const {
    if (!model() || viewRow < 0 || viewRow >= model()->rowCount()) return -1;
    if (model() != proxy_) return viewRow;
    return proxy_->mapToSource(proxy_->index(viewRow, 0)).row();
}

int DataTable::viewRow(int sourceRow) const {
    if (!model()) return -1;
    if (model() != proxy_) return sourceRow < model()->rowCount() ? sourceRow : -1;
    if (!proxy_->sourceModel()) return -1;
    // mapFromSource turns an invalid index into an invalid one, whose row() is -1.
    return proxy_->mapFromSource(proxy_->sourceModel()->index(sourceRow, 0)).row();
}

int DataTable::currentSourceRow() const {
    return currentIndex().isValid() ? sourceRow(currentIndex().row()) : -1;
}

// Switching it off keeps the present widths; switching it on measures at once.
void DataTable::setAutoFit(bool on) {
    autoFit_ = on;
    if (on) fitColumns();
}

// Sets the widths from sampled cells and from the header's own need. Runs after a change of model,
// column kind or font, so its cost has to stay independent of the row count.
void DataTable::fitColumns() {
    QAbstractItemModel* m = model();
    if (!m || !autoFit_) return;
    fittedFont_ = font().key();
    // The first and last rows and an even spread between them: the widest figures of a sorted column sit
    // at one end, and a table of any length costs the same. Each cell is read once (the model formats it).
    const int n = m->rowCount();
    std::vector<int> sample;
    for (int row = 0; row < std::min(n, kTableSampleEnds); ++row) sample.push_back(row);
    // Starting no earlier than row 16 keeps the two ends from overlapping: with 20 rows the first
    // loop takes 0 to 15 and this one 16 to 19.
    for (int row = std::max(kTableSampleEnds, n - kTableSampleEnds); row < n; ++row) sample.push_back(row);
    // The middle is cut into 32 parts and the 31 inner cuts are read. With 1000 rows these run
    // from 16 + 968 / 32 = 46 to 953, which makes 63 rows in all. Short middles repeat rows, which
    // does not alter a maximum. The 64-bit product avoids overflow in huge tables.
    if (n > 2 * kTableSampleEnds)
        for (int i = 1; i < kTableSampleSpread; ++i)
            sample.push_back(kTableSampleEnds + int(qint64(n - 2 * kTableSampleEnds) * i / kTableSampleSpread));
    const QFontMetrics textMetrics(font());
    const QFontMetrics figureMetrics(numberFont_);
    for (int col = 0; col < m->columnCount(); ++col) {
        if (isColumnHidden(col)) continue;
        const Column kind = columnKind(col);
        const QFontMetrics& metrics = isFigureColumn(kind) ? figureMetrics : textMetrics;
        int text = 0;
        bool currency = false;
        bool icon = false;
        for (int row : sample) {
            const QModelIndex index = m->index(row, col);
            text = std::max(text, metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()));
            // One cell with a code is enough to reserve the slot for the column, so the role is
            // not asked for again after that.
            if (kind == Column::money && !currency) currency = !index.data(CurrencyRole).toString().isEmpty();
            // Asking for an icon makes one: once one is found, the column has room for it.
            if (kind == Column::text && !icon) icon = !index.data(Qt::DecorationRole).value<QIcon>().isNull();
        }
        int w = text + 2 * kCellPadding;
        if (currency) w += currencySlot_ + kTableCurrencyGap;
        if (icon) w += kIconSize + kCellPadding / 2;
        // A little room over the widest sample: unsampled rows may be a digit wider.
        if (isFigureColumn(kind)) w += figureMetrics.horizontalAdvance(QLatin1Char('0'));
        // A number column with 60 px of text and a 7 px digit comes to 60 + 24 + 7 = 91. If the
        // header needs less, the column becomes 91 + 8 = 99 px; 480 px is the ceiling, beyond
        // which texts are elided.
        w = std::max(w, header_->sectionSizeHint(col));
        header_->resizeSection(col, std::min(w + 8, 480));
    }
    updateStretch();
}

// Sets the resize mode of each column again, so a former stretch column becomes draggable once
// more. A stretch_ of -1 matches no column.
void DataTable::updateStretch() {
    if (!model()) return;
    for (int col = 0; col < model()->columnCount(); ++col)
        header_->setSectionResizeMode(col, col == stretch_ ? QHeaderView::Stretch : QHeaderView::Interactive);
}

// Adds the empty text or the focus ring over what the base class has painted.
void DataTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    QPainter p(viewport());
    const ColorScheme& c = Theme::of(this).colors;
    if (model() && model()->rowCount() == 0 && !emptyText_.isEmpty()) {
        p.setPen(c.onSurfaceVariant);
        p.drawText(viewport()->rect().adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding),
                   Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
        return;
    }
    // The current row carries the focus ring while the keyboard moves through the table.
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !FocusRing::keyboardActive() || !current.isValid()) return;
    const int y = rowViewportPosition(current.row());
    const int right = columnViewportPosition(model()->columnCount() - 1) + columnWidth(model()->columnCount() - 1);
    const int left = columnViewportPosition(0);
    // The ring stops at the last column or at the viewport's edge, whichever comes first: columns
    // ending at 600 in a 900 px viewport give 600, columns ending at 1200 give 900.
    QRectF ring(left, y, std::min(right, viewport()->width()) - left, rowHeight(current.row()));
    // Half of the 2 px pen falls outside the path, so the 1 px inset above and below keeps the
    // stroke inside the row.
    ring = ring.adjusted(2, 1, -2, -1);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c.focusRing, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(ring, 6, 6);
}

// Home and End are taken over only without modifiers; other combinations, and all keys in an empty
// table, get the base class's handling.
void DataTable::keyPressEvent(QKeyEvent* event) {
    if (!model() || model()->rowCount() == 0) return QTableView::keyPressEvent(event);
    // Home and End go to the first and last row (not to the row's first and last cell).
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && event->modifiers() == Qt::NoModifier) {
        const int row = event->key() == Qt::Key_Home ? 0 : model()->rowCount() - 1;
        // Keeps the current column, so the jump does not also scroll sideways to the first one.
        const int col = currentIndex().isValid() ? currentIndex().column() : 0;
        setCurrentIndex(model()->index(row, col));
        scrollTo(currentIndex());
        return;
    }
    // The base class goes first: on Enter it emits activated, from which rowActivated follows, and
    // then ignores the event. Accepting before this call would be undone.
    QTableView::keyPressEvent(event);
    // Enter is the row's: a dialog around the table must not take it as its own accept.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}

// A mouse click is left out because the press picks its own row. The repaint is needed because the
// ring depends on focus, as it is in focusOutEvent.
void DataTable::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The keyboard lands on a row at once.
    if (model() && !currentIndex().isValid() && model()->rowCount() > 0 && event->reason() != Qt::MouseFocusReason)
        setCurrentIndex(model()->index(0, 0));
    viewport()->update();
}

void DataTable::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

bool DataTable::viewportEvent(QEvent* event) {
    int hover = delegate_->hoverRow;
    // Both event types derive from QSinglePointEvent, which makes the cast valid. rowAt gives -1
    // below the last row, so the highlight goes there too.
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove)
        hover = rowAt(static_cast<QSinglePointEvent*>(event)->position().toPoint().y());
    else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave)
        hover = -1;
    // Moves within one row cause no repaint. A change touches two rows, the one left and the one
    // entered.
    if (hover != delegate_->hoverRow) {
        delegate_->hoverRow = hover;
        viewport()->update();
    }
    return QTableView::viewportEvent(event);
}

void DataTable::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    // Until the first fit fittedFont_ is empty and matches no font, so the number font and slot
    // are refreshed even without a model. Both must be new before fitColumns, which measures with
    // them.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // A style change that leaves the font as it was measured (polishing, mostly) changes no width.
        if (font().key() == fittedFont_) return;
        numberFont_ = tabularDigitsFont(font());
        currencySlot_ = QFontMetrics(font()).horizontalAdvance(QStringLiteral("HKD"));
        fitColumns();
    }
}

}  // namespace qv
