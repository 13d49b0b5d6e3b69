#include "app/shell/grouped_nav_bar.h"

#include "app/shell/nav_item_button.h"
#include "core/widgets/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>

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

void GroupedNavBar::setData(Data data, int windowWidth) {
    data_ = std::move(data);
    for (auto* b : leftItems_) b->deleteLater();
    for (auto* b : rightItems_) b->deleteLater();
    leftItems_.clear();
    rightItems_.clear();

    int tabWidth = navBarTabWidth(windowWidth, static_cast<int>(data_.tabs.size()));
    int headWidth = 60;
    // Too wide for the window: everything narrows together.
    const int tabs = static_cast<int>(data_.tabs.size());
    const int needed = 2 * headWidth + tabs * tabWidth + 8 + 4 * 4;
    const int available = std::min(kMaxWidth, windowWidth - 24);
    if (needed > available && available > 0) {
        const double factor = double(available) / needed;
        headWidth = std::max(36, int(headWidth * factor));
        tabWidth = std::max(32, int(tabWidth * factor));
    }
    auto make = [&](const AppNavEntry& e, bool head, Cluster* into) {
        auto* b = new NavItemButton(e, NavItemButton::Style::bar, into);
        b->setItemWidth(head ? headWidth : tabWidth);
        b->setSelected(data_.selectedId && *data_.selectedId == e.id);
        // Only the mine group head carries the unread count.
        if (e.id == data_.secondary.id) b->setBadgeCount(data_.badgeCount);
        const AppNavEntry entry = e;
        connect(b, &QAbstractButton::clicked, this, [this, entry, head] {
            const auto& cb = head ? onHeadTap : onTabTap;
            if (cb) cb(entry);
        });
        b->show();
        return b;
    };
    if (data_.side == AppNavSide::dashboard) {
        leftItems_.push_back(make(data_.primary, true, left_));
        for (const auto& t : data_.tabs) leftItems_.push_back(make(t, false, left_));
        rightItems_.push_back(make(data_.secondary, true, right_));
    } else {
        leftItems_.push_back(make(data_.primary, true, left_));
        for (const auto& t : data_.tabs) rightItems_.push_back(make(t, false, right_));
        rightItems_.push_back(make(data_.secondary, true, right_));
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
    left_->move(kShadowMargin, kShadowMargin);
    right_->move(kShadowMargin + lw + 8, kShadowMargin);
    setFixedSize(lw + 8 + rw + 2 * kShadowMargin, kHeight + 2 * kShadowMargin);
}

}  // namespace qv
