/*
 * Turns the model's cells into pixels and mouse gestures into model changes. The canvas passes
 * mouse events to press, moveTo and release, which share gesture_, activeId_ and the ghost; while
 * the pointer moves only the ghost and the dragged widget follow, and the model changes on
 * release. cellExtent and cellRect are the one source of pixel positions, for painting, hit tests
 * and placement alike. Changes of size, edit mode or model end in updateCanvasSize, which sizes
 * the canvas and then calls placeItems to set the widgets and overlays.
 */
#include "features/dashboard/presentation/grid/slot_grid_view.h"

#include "core/widgets/theme.h"
#include "features/dashboard/presentation/grid/slot_grid_model.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// In edit mode an item's content takes no pointer input and no keyboard focus, down to its last child,
// so the grid's gestures win; leaving edit mode gives each widget back the focus it took before.
void guardItemContent(QWidget* widget, bool editing) {
    // Set on the top widget alone, since Qt applies this attribute to the children as well. Focus
    // policy has no such reach and is changed widget by widget below.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, editing);
    QList<QWidget*> all = widget->findChildren<QWidget*>();
    all.prepend(widget);
    for (auto* w : all) {
        if (editing) {
            // The policy is saved only once, so a second call during editing does not overwrite it
            // with NoFocus.
            if (!w->property("qvGridFocus").isValid()) w->setProperty("qvGridFocus", static_cast<int>(w->focusPolicy()));
            w->setFocusPolicy(Qt::NoFocus);
        } else if (const auto saved = w->property("qvGridFocus"); saved.isValid()) {
            w->setFocusPolicy(static_cast<Qt::FocusPolicy>(saved.toInt()));
            // An invalid QVariant removes the property, so the next edit session saves the policy
            // afresh.
            w->setProperty("qvGridFocus", QVariant());
        }
    }
}

}  // namespace

// The scrolled content widget. It draws the slots and the ghost, and hands mouse positions to the
// view in its own coordinates, so they already include the scroll offset.
class SlotGridView::Canvas : public QWidget {
public:
    explicit Canvas(SlotGridView* view) : QWidget(view), view_(view) { setObjectName("SlotGridCanvas"); }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!view_->editing_) return;
        QPainter p(this);
        // Every slot is the same outline: drawn once into a pixmap, then stamped on the slots in the
        // painted area only.
        const QRect first = view_->cellRect(0, 0);
        const QColor line = withOpacity(Theme::of(this).colors.outlineVariant, 0.45);
        const qreal dpr = devicePixelRatioF();
        // The cached outline is redrawn when the cell size, the screen's pixel ratio or the theme
        // colour changes.
        if (slot_.size() != first.size() * dpr || slotColor_ != line) {
            slot_ = QPixmap(first.size() * dpr);
            slot_.setDevicePixelRatio(dpr);
            slot_.fill(Qt::transparent);
            QPainter s(&slot_);
            s.setRenderHint(QPainter::Antialiasing);
            s.setPen(QPen(line, 1));
            // The half pixel inset keeps the 1 wide line inside the pixmap instead of cutting it
            // at the edge.
            s.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(first.size())).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
            slotColor_ = line;
        }
        const QRect area = event->rect();
        // The two spare rows match those updateCanvasSize adds in edit mode.
        const int rows = std::max(view_->model_.rowCount() + 2, 1);
        for (int r = 0; r < rows; ++r) {
            // Rows run downwards, so the first one below the painted area ends the loop, while
            // rows above it are only skipped.
            if (view_->cellRect(0, r).top() > area.bottom()) break;
            if (view_->cellRect(0, r).bottom() < area.top()) continue;
            for (int c = 0; c < view_->model_.columns(); ++c) {
                const QRect cell = view_->cellRect(c, r);
                if (cell.intersects(area)) p.drawPixmap(cell.topLeft(), slot_);
            }
        }
        p.setRenderHint(QPainter::Antialiasing);
        if (view_->gesture_ == Gesture::dragging || view_->gesture_ == Gesture::resizing) {
            QColor shade = palette().color(QPalette::Highlight);
            shade.setAlphaF(0.08);
            p.setPen(Qt::NoPen);
            p.setBrush(shade);
            p.drawRoundedRect(view_->ghost_, 16, 16);
        }
    }
    void mousePressEvent(QMouseEvent* e) override { view_->press(e->position().toPoint()); }
    void mouseMoveEvent(QMouseEvent* e) override { view_->moveTo(e->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent* e) override { view_->release(e->position().toPoint()); }

private:
    SlotGridView* view_;
    QPixmap slot_;
    QColor slotColor_;
};

SlotGridView::SlotGridView(SlotGridModel& model, Geometry geometry, QWidget* parent)
    : QScrollArea(parent), model_(model), geometry_(geometry) {
    setObjectName("SlotGridView");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The canvas must not be resized by the scroll area, because updateCanvasSize works out its
    // size from the rows.
    setWidgetResizable(false);
    canvas_ = new Canvas(this);
    setWidget(canvas_);
    canvas_->setMouseTracking(false);
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(kLongPressMs);
    connect(longPress_, &QTimer::timeout, this, [this] {
        // A drag starts only if the press is still held on an item; release and a move of more
        // than 8 pixels both stop the timer.
        if (gesture_ != Gesture::pressed || activeId_.empty()) return;
        gesture_ = Gesture::dragging;
        if (const auto* item = model_.find(activeId_)) {
            // The ghost starts on the item's own cell, so letting go without moving leaves the
            // model unchanged.
            ghost_ = cellRect(item->x, item->y, item->w, item->h);
            ghostCell_ = QPoint(item->x, item->y);
        }
        // The widget goes above its neighbours and its overlay for the drag; placeItems raises the
        // overlay again on release.
        if (auto w = widgets_[activeId_]) w->raise();
        canvas_->update();
    });
}

QWidget* SlotGridView::canvas() const {
    return canvas_;
}

void SlotGridView::setItemWidget(const std::string& id, QWidget* widget) {
    // A replaced widget is deleted, but setting the same one again keeps it. A null widget just
    // clears the place.
    if (auto old = widgets_[id]; old && old != widget) old->deleteLater();
    widgets_[id] = widget;
    if (widget) {
        widget->setParent(canvas_);
        // A widget that arrives during editing is guarded at once, not at the next mode change.
        guardItemContent(widget, editing_);
        widget->show();
    }
    placeItems();
}

void SlotGridView::clearItemWidgets() {
    for (auto& [id, w] : widgets_)
        if (w) w->deleteLater();
    widgets_.clear();
    for (auto& [id, o] : overlays_)
        if (o) o->deleteLater();
    overlays_.clear();
}

void SlotGridView::setOverlayBuilder(std::function<QWidget*(const std::string&, QWidget*)> builder) {
    overlayBuilder_ = std::move(builder);
    rebuildOverlays();
}

void SlotGridView::setEditing(bool editing) {
    if (editing_ == editing) return;
    editing_ = editing;
    // A gesture in progress is dropped without touching the model; updateCanvasSize below puts a
    // half dragged widget back in its cell.
    gesture_ = Gesture::none;
    longPress_->stop();
    // In edit mode the grid's gestures win: the content takes no pointer input and no focus.
    for (auto& [id, w] : widgets_)
        if (w) guardItemContent(w, editing);
    rebuildOverlays();
    updateCanvasSize();
    canvas_->update();
}

void SlotGridView::setGeometrySpec(Geometry geometry) {
    geometry_ = geometry;
    relayout();
}

void SlotGridView::relayout() {
    // Widgets whose item has left the model are deleted here. Erasing returns the next iterator,
    // so the loop advances only when nothing was erased.
    for (auto it = widgets_.begin(); it != widgets_.end();) {
        if (!model_.find(it->first)) {
            if (it->second) it->second->deleteLater();
            it = widgets_.erase(it);
        } else {
            ++it;
        }
    }
    rebuildOverlays();
    updateCanvasSize();
}

// The width left after the padding and the gaps between columns is shared equally. With 500
// pixels, padding 16, gap 12 and 4 columns it is (500 - 32 - 36) / 4 = 108. A cell is at least 8
// pixels, even if the columns then exceed the width.
double SlotGridView::cellExtent() const {
    const double width = viewport()->width();
    const double used = geometry_.maxWidth > 0 ? std::min<double>(width, geometry_.maxWidth) : width;
    const int columns = model_.columns();
    return std::max(8.0, (used - 2 * geometry_.padding - (columns - 1) * geometry_.gap) / columns);
}

// An extent of several cells includes the gaps inside it: with a cell of 108 and a gap of 12, two
// cells take 228 pixels. The result is rounded outwards to whole pixels.
QRect SlotGridView::cellRect(int column, int row, int w, int h) const {
    const double cell = cellExtent();
    const double width = viewport()->width();
    const double used = geometry_.maxWidth > 0 ? std::min<double>(width, geometry_.maxWidth) : width;
    const double left = (width - used) / 2 + geometry_.padding;
    const double x = left + column * (cell + geometry_.gap);
    const double y = geometry_.padding + row * (cell + geometry_.gap);
    return QRectF(x, y, w * cell + (w - 1) * geometry_.gap, h * cell + (h - 1) * geometry_.gap).toAlignedRect();
}

std::optional<std::pair<int, int>> SlotGridView::cellAt(QPoint p) const {
    const double cell = cellExtent();
    const QRect origin = cellRect(0, 0);
    const double step = cell + geometry_.gap;
    // floor, unlike a plain cast, sends points left of or above the grid to -1, so they are
    // refused below. A point in a gap counts to the cell before it: 115 / 120 gives column 0. Rows
    // have no upper limit.
    const int column = static_cast<int>(std::floor((p.x() - origin.left()) / step));
    const int row = static_cast<int>(std::floor((p.y() - origin.top()) / step));
    if (column < 0 || column >= model_.columns() || row < 0) return std::nullopt;
    return std::make_pair(column, row);
}

void SlotGridView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    updateCanvasSize();
}

void SlotGridView::setBottomRoom(int room) {
    // Clamped before the comparison, so a negative room counts as 0 and causes no new layout when
    // it is 0 already.
    room = std::max(0, room);
    if (room == bottomRoom_) return;
    bottomRoom_ = room;
    updateCanvasSize();
}

void SlotGridView::updateCanvasSize() {
    // Edit mode adds two empty rows below the last item, which gives room to tap or drop there.
    const int rows = model_.rowCount() + (editing_ ? 2 : 0);
    const double cell = cellExtent();
    const int height =
        static_cast<int>(std::ceil(2 * geometry_.padding + rows * cell + std::max(0, rows - 1) * geometry_.gap)) +
        bottomRoom_;
    // The canvas fills at least the viewport, so presses below a short grid still reach it. Three
    // rows of 108 with padding 16 and gap 12 need 32 + 324 + 24 = 380 pixels, plus the bottom
    // room.
    canvas_->resize(viewport()->width(), std::max(height, viewport()->height()));
    placeItems();
}

void SlotGridView::placeItems() {
    for (const auto& item : model_.items()) {
        const QRect r = cellRect(item.x, item.y, item.w, item.h);
        int headerRoom = 0;
        if (auto it = overlays_.find(item.id); editing_ && it != overlays_.end() && it->second)
            headerRoom = std::clamp(it->second->property(kHeaderRoomProperty).toInt(), 0, r.height() / 2);
        if (auto it = widgets_.find(item.id); it != widgets_.end() && it->second)
            it->second->setGeometry(r.adjusted(0, headerRoom, 0, 0));
        if (auto it = overlays_.find(item.id); it != overlays_.end() && it->second) {
            // The overlay covers the item and places its own controls (it lets the rest through).
            auto* o = it->second.data();
            o->setGeometry(r);
            o->raise();
        }
    }
    canvas_->update();
}

// Old overlays leave the map at once though their deletion is deferred, so placeItems no longer
// touches them. Outside edit mode none are built, which is how leaving it removes them. The
// builder may return null for an item that needs none.
void SlotGridView::rebuildOverlays() {
    for (auto& [id, o] : overlays_)
        if (o) o->deleteLater();
    overlays_.clear();
    if (editing_ && overlayBuilder_)
        for (const auto& item : model_.items())
            if (auto* o = overlayBuilder_(item.id, canvas_)) {
                overlays_[item.id] = o;
                o->show();
            }
    placeItems();
}

void SlotGridView::press(QPoint at) {
    if (!editing_) return;
    pressAt_ = at;
    activeId_.clear();
    // If no item is hit, the gesture stays pressed with an empty id, which release takes as a tap
    // on an empty slot.
    gesture_ = Gesture::pressed;
    for (const auto& item : model_.items()) {
        const QRect r = cellRect(item.x, item.y, item.w, item.h);
        if (!r.contains(at)) continue;
        activeId_ = item.id;
        grabOffset_ = at - r.topLeft();
        // The bottom right corner starts a resize at once; elsewhere the long press decides. On an
        // item that is not resizable, the corner acts like the rest of it.
        const bool onHandle = at.x() >= r.right() - kHandleExtent && at.y() >= r.bottom() - kHandleExtent;
        if (onHandle && item.resizable) {
            gesture_ = Gesture::resizing;
            ghost_ = r;
            canvas_->update();
        } else {
            longPress_->start();
        }
        return;
    }
}

void SlotGridView::moveTo(QPoint at) {
    if (!editing_ || activeId_.empty()) return;
    const auto* item = model_.find(activeId_);
    if (!item) return;
    const double step = cellExtent() + geometry_.gap;
    if (gesture_ == Gesture::pressed && (at - pressAt_).manhattanLength() > 8) {
        // With the gesture set to none, the later release changes nothing either.
        longPress_->stop();  // moved before the long press: no drag
        gesture_ = Gesture::none;
        return;
    }
    if (gesture_ == Gesture::dragging) {
        const QRect origin = cellRect(0, 0);
        const QPoint topLeft = at - grabOffset_;
        // Rounds to the nearest cell: with a step of 120, a corner 70 pixels from the origin goes
        // to column 1, one at 50 stays in column 0. The inner max keeps the upper bound from
        // falling below 0 when the item is wider than the columns, as std::clamp requires.
        const int column = std::clamp(static_cast<int>(std::lround((topLeft.x() - origin.left()) / step)), 0,
                                      std::max(0, model_.columns() - item->w));
        const int row = std::max(0, static_cast<int>(std::lround((topLeft.y() - origin.top()) / step)));
        ghost_ = cellRect(column, row, item->w, item->h);
        ghostCell_ = QPoint(column, row);
        // The widget follows the pointer freely while the ghost shows the cell it will drop into.
        if (auto w = widgets_[activeId_]) w->move(topLeft);
        canvas_->update();
    } else if (gesture_ == Gesture::resizing) {
        const QRect r = cellRect(item->x, item->y, item->w, item->h);
        // The reverse of cellRect: n cells span n steps less one gap, so the gap is added back
        // before dividing. 228 pixels give (228 + 12) / 120 = 2.
        const double w = (at.x() - r.left() + geometry_.gap) / step;
        const double h = (at.y() - r.top() + geometry_.gap) / step;
        if (const auto snapped = snap(activeId_, w, h))
            ghost_ = cellRect(item->x, item->y, snapped->first, snapped->second);
        canvas_->update();
    }
}

// Tries the extents up to the column count in both directions and keeps the allowed one with the
// smallest squared distance. If 2x2 and 4x2 are allowed, 3.2 by 2.1 gives 1.45 and 0.65, so 4x2
// wins. On a tie the first found stays, which is the narrower, then the lower one.
std::optional<std::pair<int, int>> SlotGridView::snap(const std::string& id, double w, double h) const {
    const auto* item = model_.find(id);
    if (!item) return std::nullopt;
    std::optional<std::pair<int, int>> best;
    double bestDistance = 0;
    for (int cw = 1; cw <= model_.columns(); ++cw)
        for (int ch = 1; ch <= model_.columns(); ++ch) {
            if (!model_.allows(*item, cw, ch)) continue;
            const double d = (cw - w) * (cw - w) + (ch - h) * (ch - h);
            if (!best || d < bestDistance) {
                best = std::make_pair(cw, ch);
                bestDistance = d;
            }
        }
    return best;
}

void SlotGridView::release(QPoint at) {
    longPress_->stop();
    // The gesture is copied and reset first, so the view is idle again on every way out and before
    // a callback runs.
    const auto gesture = gesture_;
    gesture_ = Gesture::none;
    if (!editing_) return;
    bool changed = false;
    if (gesture == Gesture::dragging) {
        // The drop uses the cell last shown by the ghost, not the release point; a resize snaps
        // once more from the release point.
        changed = model_.move(activeId_, ghostCell_.x(), ghostCell_.y());
    } else if (gesture == Gesture::resizing) {
        if (const auto* item = model_.find(activeId_)) {
            const double step = cellExtent() + geometry_.gap;
            const QRect r = cellRect(item->x, item->y, item->w, item->h);
            if (const auto snapped = snap(activeId_, (at.x() - r.left() + geometry_.gap) / step,
                                          (at.y() - r.top() + geometry_.gap) / step))
                changed = model_.resize(activeId_, snapped->first, snapped->second);
        }
    } else if (gesture == Gesture::pressed && activeId_.empty()) {
        if (const auto cell = cellAt(at); cell && !model_.itemAt(cell->first, cell->second) && onEmptySlotTapped)
            onEmptySlotTapped(cell->first, cell->second);
    }
    activeId_.clear();
    // Also needed when nothing changed, since a dragged widget must return to its cell.
    updateCanvasSize();
    // Called last, so the callback finds the gesture over and the items in place. An empty slot
    // tap does not count as a change.
    if (changed && onChanged) onChanged();
}

}  // namespace qv
