/*
 * Draws a category tree as fixed-height rows in a single widget and turns mouse and keyboard input
 * into menu actions. The constructor builds the tree and its rows once; painting, hit testing and
 * the menu then all work from the row index. A click or key leads to openMenu, a chosen entry to
 * trigger, and trigger hands a copy of the category to the callback set by the owner.
 */
#include "features/taxonomy/presentation/category_rows_view.h"

#include "core/widgets/elided_text.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace qv {

CategoryRowsView::CategoryRowsView(std::vector<TaxonomyCategoryRecord> categories, QWidget* parent)
    : QWidget(parent), categories_(std::move(categories)) {
    setObjectName("categoryRows");
    // rows_ holds pointers into roots_, so roots_ must not be changed once the rows are made.
    roots_ = buildCategoryTree(categories_);
    rows_ = flattenCategoryTree(roots_);
    setMouseTracking(true);
    // An empty tree takes no focus, as there would be no current row to mark or open.
    setFocusPolicy(rows_.empty() ? Qt::NoFocus : Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(rowCount() * kRowHeight);
}

QSize CategoryRowsView::sizeHint() const {
    return QSize(320, rowCount() * kRowHeight);
}

int CategoryRowsView::rowAt(double y) const {
    // For example y = 85 gives 85 / 40 = 2.125, so row 2. Positions below the last row give -1,
    // which callers treat as no row.
    const int index = static_cast<int>(y / kRowHeight);
    return index >= 0 && index < rowCount() ? index : -1;
}

void CategoryRowsView::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& c = Theme::of(this).colors;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QFont name = font();
    name.setPixelSize(14);
    QFont small = font();
    small.setPixelSize(12);
    const QFontMetrics nameMetrics(name);
    const QIcon folder = material_icons::icon(QStringLiteral("folder_open"), c.onSurfaceVariant);
    const QIcon label = material_icons::icon(QStringLiteral("label_outline"), c.onSurfaceVariant);
    const QIcon more = material_icons::icon(QStringLiteral("more_vert"), c.onSurfaceVariant);
    // Only the rows in the exposed area are drawn.
    const int first = std::max(0, event->rect().top() / kRowHeight);
    const int last = std::min(rowCount() - 1, event->rect().bottom() / kRowHeight);
    for (int i = first; i <= last; ++i) {
        const CategoryTreeRow& r = rows_[i];
        const QRect box(0, i * kRowHeight, width(), kRowHeight);
        if (i == hovered_) p.fillRect(box, withOpacity(c.onSurface, 0.06));
        // The current row is remembered without focus too, but the ring appears only while the
        // keyboard acts on this widget.
        if (i == current_ && hasFocus()) {
            p.setPen(QPen(c.focusRing, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(box).adjusted(2, 2, -2, -2), 6, 6);
        }
        const int left = 16 + 16 * r.depth;
        (r.hasChildren ? folder : label).paint(&p, QRect(left, box.top() + (kRowHeight - 20) / 2, 20, 20));
        int x = left + 20 + 12;
        p.setFont(name);
        p.setPen(c.onSurface);
        const QString text = QString::fromStdString(r.category->name);
        // The 40 pixels kept free on the right hold the menu icon. In a view 320 wide, a row at
        // depth 1 has its name at 16 + 16 + 32 = 64, which leaves 320 - 64 - 40 = 216 for it.
        const int room = width() - x - 12 - 28;
        const QString shown = elideAtWordBoundary(text, nameMetrics, std::max(0, room));
        p.drawText(QRect(x, box.top(), room, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft, shown);
        x += nameMetrics.horizontalAdvance(shown) + 8;
        // The residual mark follows the name as drawn, and is dropped when the name already
        // reaches the icon's column.
        if (r.category->isResidual && x < width() - 40) {
            p.setFont(small);
            p.setPen(c.onSurfaceVariant);
            p.drawText(QRect(x, box.top(), width() - x - 40, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                       l10n.taxonomyResidual());
        }
        more.paint(&p, QRect(width() - 12 - 22, box.top() + (kRowHeight - 22) / 2, 22, 22));
    }
}

void CategoryRowsView::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().y());
    // Moves within one row end here, so the widget repaints only when the hovered row changes.
    if (row == hovered_) return;
    hovered_ = row;
    update();
}

void CategoryRowsView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = -1;
    update();
}

void CategoryRowsView::mouseReleaseEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().y());
    if (row < 0 || event->button() != Qt::LeftButton) return;
    // Arrow keys then continue from the clicked row.
    current_ = row;
    openMenu(row);
}

void CategoryRowsView::keyPressEvent(QKeyEvent* event) {
    if (rows_.empty()) return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Down:
        // Both arrow cases clamp, so current_ stays a valid index; the empty check above matters
        // here, because with no rows this would give -1.
        current_ = std::min(current_ + 1, rowCount() - 1);
        update();
        return;
    case Qt::Key_Up:
        current_ = std::max(current_ - 1, 0);
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Menu:
        openMenu(current_);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Returns null for an index outside the rows. The menu deletes itself when it closes, so a caller
// must not keep the pointer beyond that.
QMenu* CategoryRowsView::openMenu(int index) {
    if (index < 0 || index >= rowCount()) return nullptr;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& c = Theme::of(this).colors;
    auto* menu = new QMenu(this);
    menu->setObjectName("popupMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const struct {
        Action action;
        QString text;
        const char* icon;
    } entries[] = {{Action::edit, l10n.commonEdit(), "edit"},
                   {Action::up, l10n.taxonomyMoveUp(), "arrow_upward"},
                   {Action::down, l10n.taxonomyMoveDown(), "arrow_downward"},
                   {Action::migrate, l10n.taxonomyMigrate(), "swap_horiz"},
                   {Action::remove, l10n.commonDelete(), "delete_outline"}};
    for (const auto& e : entries) {
        QAction* a = menu->addAction(material_icons::icon(QString::fromLatin1(e.icon),
                                                          e.action == Action::remove ? c.error : c.onSurface),
                                     e.text);
        a->setData(static_cast<int>(e.action));
        if (e.action == Action::remove) a->setProperty("destructive", true);
    }
    QPointer<CategoryRowsView> self(this);
    // The menu outlives this call, so the choice is tied to the category's id and its row is
    // looked up when an entry is triggered.
    const std::string id = rows_[index].category->id;
    connect(menu, &QMenu::triggered, this, [self, id](QAction* action) {
        if (!self) return;
        for (int i = 0; i < self->rowCount(); ++i)
            if (self->rows_[i].category->id == id) return self->trigger(i, static_cast<Action>(action->data().toInt()));
    });
    // popup returns without waiting for a choice. The menu opens at the row's lower edge, 12
    // pixels from the right: for row 2 that is y = 120.
    menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width() - 12, (index + 1) * kRowHeight)));
    return menu;
}

void CategoryRowsView::trigger(int index, Action action) {
    if (index < 0 || index >= rowCount() || !onAction_) return;
    // A copy: the action may rebuild the page and delete this view.
    const TaxonomyCategoryRecord category = *rows_[index].category;
    onAction_(action, category);
}

}  // namespace qv
