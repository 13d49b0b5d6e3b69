/*
 * Builds a scrolling column of navigation buttons below a brand head and refills it whenever the
 * entries, the selection or the width mode change. The constructor makes the lasting widgets, but
 * the column stays empty until setData lays them out with the buttons. setData reuses buttons by
 * entry id through byId_, while buttons_ holds them in display order for lookups, arrow-key
 * movement and tab order. Clicks leave through onTap, and the rail filters its buttons' events, so
 * it sees their key presses before they do.
 */
#include "app/shell/grouped_nav_rail.h"

#include "app/shell/brand_mark.h"
#include "app/shell/nav_item_button.h"

#include <algorithm>
#include <climits>
#include "core/widgets/theme.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {

GroupedNavRail::GroupedNavRail(QWidget* parent) : QWidget(parent) {
    setObjectName("GroupedNavRail");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without this the scroll area could be a focus stop of its own besides the items.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* body = new QWidget;
    body->setObjectName("navRailBody");
    items_ = new QVBoxLayout(body);
    items_->setContentsMargins(0, 20, 0, 16);
    items_->setSpacing(4);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    // The head and the divider box get their parent here but no place in the column. setData adds
    // them on each call and sets the margins that depend on the width mode.
    head_ = new QWidget(body);
    headRow_ = new QHBoxLayout(head_);
    headRow_->setSpacing(10);
    mark_ = new BrandMark(40, head_);
    headRow_->addWidget(mark_);
    brandName_ = new QLabel("Quenvale", head_);
    brandName_->setObjectName("navRailBrandName");
    QFont f = brandName_->font();
    f.setPixelSize(18);
    f.setWeight(QFont::DemiBold);
    brandName_->setFont(f);
    headRow_->addWidget(brandName_, 1);

    dividerBox_ = new QWidget(body);
    dividerRow_ = new QHBoxLayout(dividerBox_);
    auto* divider = new QFrame(dividerBox_);
    divider->setObjectName("navRailDivider");
    divider->setFixedHeight(1);
    divider->setProperty("kitRole", "divider");
    dividerRow_->addWidget(divider);
}

NavItemButton* GroupedNavRail::item(const std::string& id) const {
    for (auto* b : buttons_)
        if (b->entry().id == id) return b;
    return nullptr;
}

std::vector<std::string> GroupedNavRail::itemIds() const {
    std::vector<std::string> out;
    for (auto* b : buttons_) out.push_back(b->entry().id);
    return out;
}

// Finds the button by entry id and refreshes it in place, which keeps its focus. A new button
// starts without a parent and gets one when setData adds it to the column, so a caller must lay
// out what it receives.
NavItemButton* GroupedNavRail::buttonFor(const AppNavEntry& entry, NavItemButton::Style style) {
    auto found = byId_.find(entry.id);
    if (found != byId_.end()) {
        found->second->setEntry(entry);
        found->second->setStyle(style);
        return found->second;
    }
    auto* b = new NavItemButton(entry, style);
    b->installEventFilter(this);
    // An unset onTap makes a click do nothing here.
    connect(b, &QAbstractButton::clicked, this, [this, b] {
        // The entry as it is now: labels and icons change while the button stays.
        if (onTap) onTap(b->entry());
    });
    byId_.emplace(entry.id, b);
    return b;
}

void GroupedNavRail::setData(const NavEntries& entries, std::optional<std::string> selectedId, bool extended,
                             int badgeCount) {
    extended_ = extended;
    setFixedWidth(extended ? kExtendedWidth : kCompactWidth);
    const auto style = extended ? NavItemButton::Style::railExtended : NavItemButton::Style::railCompact;

    // The list points into the caller's entries and is used only during this call. Each pointer is
    // paired with its badge count, and only the secondary entry gets a count other than 0.
    std::vector<std::pair<const AppNavEntry*, int>> shown;
    shown.emplace_back(&entries.primary, 0);
    for (const auto& t : entries.dashboardTabs) shown.emplace_back(&t, 0);
    // Index of the first entry below the divider. With two dashboard tabs the list holds three
    // entries at this point, so mineFrom is 3 and the divider goes in just before the secondary
    // entry.
    const size_t mineFrom = shown.size();
    shown.emplace_back(&entries.secondary, badgeCount);
    for (const auto& t : entries.mineTabs) shown.emplace_back(&t, 0);

    std::vector<NavItemButton*> next;
    for (const auto& [entry, badge] : shown) {
        NavItemButton* b = buttonFor(*entry, style);
        b->setSelected(selectedId && *selectedId == entry->id);
        b->setBadgeCount(badge);
        next.push_back(b);
    }
    // Entries that went away take their buttons with them.
    for (auto it = byId_.begin(); it != byId_.end();) {
        if (std::find(next.begin(), next.end(), it->second) == next.end()) {
            // Deletion waits for the event loop, so a button whose own click led to this call
            // still exists while its handler finishes.
            it->second->deleteLater();
            it = byId_.erase(it);
        } else {
            ++it;
        }
    }

    // Re-lay the same widgets: taking them out of the layout does not destroy them.
    mark_->setMarkSize(extended ? 40 : 34);
    brandName_->setVisible(extended);
    if (extended)
        headRow_->setContentsMargins(22, 0, 12, 12);
    else
        headRow_->setContentsMargins(0, 0, 0, 12);
    headRow_->setAlignment(mark_, extended ? Qt::Alignment() : Qt::AlignHCenter);
    dividerRow_->setContentsMargins(extended ? 20 : 18, 8, extended ? 20 : 18, 8);
    while (items_->count() > 0) delete items_->takeAt(0);
    items_->addWidget(head_);
    const Qt::Alignment align = extended ? Qt::Alignment() : Qt::AlignHCenter;
    for (size_t i = 0; i < next.size(); ++i) {
        // The secondary entry is always in the list, so this index is always reached and the
        // divider returns to the column on every call.
        if (i == mineFrom) items_->addWidget(dividerBox_);
        items_->addWidget(next[i], 0, align);
        next[i]->show();
    }
    items_->addStretch(1);
    // The tab order is set only after the layout has taken the buttons, because Qt links only
    // widgets of the same window and a new button has no parent before that.
    buttons_ = std::move(next);
    // Tab order follows the order shown.
    for (size_t i = 1; i < buttons_.size(); ++i) setTabOrder(buttons_[i - 1], buttons_[i]);
}

// Moves the focus by step and stops at the ends instead of wrapping: with five items, a step of 1
// from index 4 gives 5, which is clamped back to 4. INT_MIN and INT_MAX stand for the first and
// last item and are tested first, so they never enter the sum.
void GroupedNavRail::moveFocus(NavItemButton* from, int step) {
    const auto it = std::find(buttons_.begin(), buttons_.end(), from);
    if (it == buttons_.end() || buttons_.empty()) return;
    const long n = long(buttons_.size());
    long i = it - buttons_.begin();
    if (step == INT_MIN)
        i = 0;
    else if (step == INT_MAX)
        i = n - 1;
    else
        i = std::clamp(i + step, 0L, n - 1);
    buttons_[size_t(i)]->setFocus(Qt::TabFocusReason);
}

bool GroupedNavRail::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<NavItemButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // A key press with a modifier is left alone, as is any key not listed below, so Enter and
        // Space still reach the button.
        if (button && key->modifiers() == Qt::NoModifier) {
            switch (key->key()) {
            case Qt::Key_Up:
                moveFocus(button, -1);
                return true;
            case Qt::Key_Down:
                moveFocus(button, 1);
                return true;
            case Qt::Key_Home:
                moveFocus(button, INT_MIN);
                return true;
            case Qt::Key_End:
                moveFocus(button, INT_MAX);
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The scroll area and its body are transparent, so this fill is the background seen behind the
// items.
void GroupedNavRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).colors.surface);
}

}  // namespace qv
