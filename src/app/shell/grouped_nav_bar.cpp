/*
 * Lays out a bar of navigation buttons in two rounded clusters and keeps those buttons alive from
 * one update to the next. setData() drives it all: it picks the widths, gets a button for each
 * entry through buttonFor(), drops the buttons no longer shown, then places the clusters and sets
 * the tab order. byId_ holds the buttons for reuse, while leftItems_ and rightItems_ hold the
 * current visual order, which lookups and arrow keys follow. Clicks leave through onHeadTap or
 * onTabTap.
 */
#include "app/shell/grouped_nav_bar.h"

#include "app/shell/nav_item_button.h"
#include "core/widgets/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace qv {

class GroupedNavBar::Cluster : public QWidget {
public:
    explicit Cluster(QWidget* parent) : QWidget(parent) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 40));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = Theme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(c.outlineVariant, 1));
        p.setBrush(c.surface);
        // The half-pixel inset centres the 1 px outline on whole pixels and keeps it inside the
        // widget. At a height of 64 the rectangle is 63 high, so a radius of 31.5 makes the ends
        // full half circles.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

GroupedNavBar::GroupedNavBar(QWidget* parent) : QWidget(parent) {
    setObjectName("GroupedNavBar");
    setAttribute(Qt::WA_TranslucentBackground);
    left_ = new Cluster(this);
    left_->setObjectName("navBarLeftCluster");
    right_ = new Cluster(this);
    right_->setObjectName("navBarRightCluster");
}

// Searches the items now on show, left cluster first, and gives null for an id that is not among
// them.
NavItemButton* GroupedNavBar::item(const std::string& id) const {
    for (const auto* list : {&leftItems_, &rightItems_})
        for (auto* b : *list)
            if (b->entry().id == id) return b;
    return nullptr;
}

std::vector<std::string> GroupedNavBar::leftIds() const {
    std::vector<std::string> out;
    for (auto* b : leftItems_) out.push_back(b->entry().id);
    return out;
}

std::vector<std::string> GroupedNavBar::rightIds() const {
    std::vector<std::string> out;
    for (auto* b : rightItems_) out.push_back(b->entry().id);
    return out;
}

// Returns the button already kept for this id, updated and moved to the given cluster if needed,
// or creates one. Ids must differ across the heads and tabs, because one id maps to one button,
// which can sit in one place only.
NavItemButton* GroupedNavBar::buttonFor(const AppNavEntry& entry, bool head, QWidget* cluster) {
    NavItemButton* b = nullptr;
    if (auto found = byId_.find(entry.id); found != byId_.end()) {
        b = found->second;
        b->setEntry(entry);
        if (b->parentWidget() != cluster) {
            // A tab moving to the other cluster keeps its focus.
            const bool focused = b->hasFocus();
            b->setParent(cluster);
            if (focused) b->setFocus(Qt::OtherFocusReason);
        }
    } else {
        b = new NavItemButton(entry, NavItemButton::Style::bar, cluster);
        b->installEventFilter(this);
        connect(b, &QAbstractButton::clicked, this, [this, b] {
            // The role is looked up at click time, not captured, so a reused button that changes
            // between head and tab calls the right callback.
            const auto& cb = isHead_[b] ? onHeadTap : onTabTap;
            if (cb) cb(b->entry());
        });
        byId_.emplace(entry.id, b);
    }
    isHead_[b] = head;
    return b;
}

void GroupedNavBar::setData(Data data, int windowWidth) {
    data_ = std::move(data);
    leftItems_.clear();
    rightItems_.clear();

    int tabWidth = navBarTabWidth(windowWidth, static_cast<int>(data_.tabs.size()));
    int headWidth = 60;
    // Too wide for the window: everything narrows together.
    const int tabs = static_cast<int>(data_.tabs.size());
    // The fixed part is the 8 px gap between the clusters plus 4 px of padding at both ends of
    // each. With four tabs of 80 that gives 120 + 320 + 24 = 464; a window of 400 offers 376, so
    // the factor is about 0.81 and the widths become 48 and 64.
    const int needed = 2 * headWidth + tabs * tabWidth + 8 + 4 * 4;
    const int available = std::min(kMaxWidth, windowWidth - 24);
    if (needed > available && available > 0) {
        const double factor = double(available) / needed;
        headWidth = std::max(36, int(headWidth * factor));
        tabWidth = std::max(32, int(tabWidth * factor));
    }
    auto make = [&](const AppNavEntry& e, bool head, Cluster* into) {
        auto* b = buttonFor(e, head, into);
        b->setItemWidth(head ? headWidth : tabWidth);
        b->setSelected(data_.selectedId && *data_.selectedId == e.id);
        // Only the mine group head carries the unread count.
        b->setBadgeCount(e.id == data_.secondary.id ? data_.badgeCount : 0);
        // Qt leaves a widget hidden after setParent(), and also when it is created under a visible
        // parent, so new and moved buttons need this.
        b->show();
        return b;
    };
    // The tabs sit beside the head of their own side: after the primary head on the dashboard
    // side, before the secondary head otherwise.
    if (data_.side == AppNavSide::dashboard) {
        leftItems_.push_back(make(data_.primary, true, left_));
        for (const auto& t : data_.tabs) leftItems_.push_back(make(t, false, left_));
        rightItems_.push_back(make(data_.secondary, true, right_));
    } else {
        leftItems_.push_back(make(data_.primary, true, left_));
        for (const auto& t : data_.tabs) rightItems_.push_back(make(t, false, right_));
        rightItems_.push_back(make(data_.secondary, true, right_));
    }
    // Entries no longer shown take their buttons with them.
    for (auto it = byId_.begin(); it != byId_.end();) {
        NavItemButton* b = it->second;
        const bool shown = std::find(leftItems_.begin(), leftItems_.end(), b) != leftItems_.end() ||
                           std::find(rightItems_.begin(), rightItems_.end(), b) != rightItems_.end();
        if (!shown) {
            // Both maps must forget the button before it is destroyed, or they would keep a
            // dangling pointer. Deletion is deferred because setData() may be running inside this
            // button's own click callback.
            isHead_.erase(b);
            b->hide();
            b->deleteLater();
            it = byId_.erase(it);
        } else {
            ++it;
        }
    }
    const int pad = 4;
    auto place = [&](const std::vector<NavItemButton*>& items, Cluster* cluster, int x) {
        int w = pad;
        for (auto* b : items) {
            b->move(w, pad);
            w += b->width();
        }
        w += pad;
        cluster->setGeometry(x, 0, w, kHeight);
        return w;
    };
    // Room around the clusters for their shadows.
    const int lw = place(leftItems_, left_, kShadowMargin);
    const int rw = place(rightItems_, right_, kShadowMargin + lw + 8);
    // place() put the clusters at the top edge; this moves them down so that the shadow has room
    // above as well.
    left_->move(kShadowMargin, kShadowMargin);
    right_->move(kShadowMargin + lw + 8, kShadowMargin);
    setFixedSize(lw + 8 + rw + 2 * kShadowMargin, kHeight + 2 * kShadowMargin);
    // Tab order follows the visual order, left cluster first, and is chained again on each update
    // because items may have been added or moved.
    std::vector<NavItemButton*> order = leftItems_;
    order.insert(order.end(), rightItems_.begin(), rightItems_.end());
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

bool GroupedNavBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            std::vector<NavItemButton*> order = leftItems_;
            order.insert(order.end(), rightItems_.begin(), rightItems_.end());
            const auto it = std::find(order.begin(), order.end(), watched);
            if (it != order.end()) {
                // Focus stops at the ends instead of wrapping: Left on the first item gives -1,
                // clamped to 0, so it stays there and the key is still consumed.
                const long i = std::clamp<long>((it - order.begin()) + (key->key() == Qt::Key_Left ? -1 : 1), 0,
                                                long(order.size()) - 1);
                order[size_t(i)]->setFocus(Qt::TabFocusReason);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qv
