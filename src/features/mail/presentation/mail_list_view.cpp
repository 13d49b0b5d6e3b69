/*
 * Turns mouse and key input on the mail rows into two signals that carry the row's id, and keeps
 * the widget as tall as its rows. A left press remembers its row and starts a timer; if the timer
 * runs out first the press is a long press, and if the release on the same row comes first it is a
 * tap. The release handler clears that shared state for the next press. Model changes and a new
 * width both lead to a fresh height.
 */
#include "features/mail/presentation/mail_list_view.h"

#include "features/mail/presentation/mail_list_delegate.h"
#include "features/mail/presentation/mail_list_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>

namespace qv {

MailListView::MailListView(QWidget* parent) : QListView(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tab leaves the rows (the arrow keys move through them) rather than stopping at each mail.
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setItemDelegate(new MailListDelegate(this));
    hold_.setSingleShot(true);
    hold_.setInterval(500);
    connect(&hold_, &QTimer::timeout, this, [this] {
        // Tells the release that follows not to send a tap as well. The persistent index turns
        // invalid if the row was removed during the hold, and then nothing is sent.
        held_ = true;
        if (pressed_.isValid()) emit longPressed(idAt(pressed_));
    });
}

void MailListView::setModel(QAbstractItemModel* model) {
    if (this->model()) disconnect(this->model(), nullptr, this, nullptr);
    QListView::setModel(model);
    if (!model) return;
    // Connected after the base class has made its own connections, so the view has handled a
    // change before the height is measured.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { fitHeight(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { fitHeight(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { fitHeight(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { fitHeight(); });
    fitHeight();
}

std::string MailListView::idAt(const QModelIndex& index) const {
    return index.data(MailListModel::idRole).toString().toStdString();
}

void MailListView::fitHeight() {
    const int rows = model() ? model()->rowCount() : 0;
    int height = 0;
    // Row hints of 60, 60 and 80 with a gap of 8 give 200 - 8 = 192. No model or no rows gives 0.
    for (int row = 0; row < rows; ++row) height += sizeHintForRow(row);
    if (rows > 0) height -= MailListDelegate::kGap;
    setFixedHeight(std::max(0, height));
}

void MailListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Subjects wrap by the width.
    if (event->size().width() != event->oldSize().width()) {
        // fitHeight resizes the widget and so leads back here; comparing widths alone ends that
        // loop, since the second pass has the same width.
        scheduleDelayedItemsLayout();
        fitHeight();
    }
}

void MailListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);
    held_ = false;
    pressed_ = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && pressed_.isValid()) hold_.start();
}

void MailListView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    // Leaving the row ends a hold, as it ends a press.
    if (hold_.isActive() && indexAt(event->position().toPoint()) != pressed_) hold_.stop();
}

void MailListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    // The state is copied and cleared before a signal goes out, so a slot that changes the model
    // or opens something finds no press pending.
    const bool wasHeld = held_;
    const QPersistentModelIndex pressed = pressed_;
    hold_.stop();
    held_ = false;
    pressed_ = QPersistentModelIndex();
    if (!pressed.isValid()) return;
    if (event->button() == Qt::RightButton) {
        emit longPressed(idAt(pressed));
    } else if (event->button() == Qt::LeftButton && !wasHeld && indexAt(event->position().toPoint()) == pressed) {
        emit tapped(idAt(pressed));
    }
}

void MailListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click is one more press, as on any button.
    mousePressEvent(event);
}

void MailListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            emit tapped(idAt(current));
            return;
        }
        if (event->key() == Qt::Key_Menu) {
            emit longPressed(idAt(current));
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void MailListView::leaveEvent(QEvent* event) {
    // Only the timer stops; the pressed row stays known until the release.
    hold_.stop();
    QListView::leaveEvent(event);
}

}  // namespace qv
