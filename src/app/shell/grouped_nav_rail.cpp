#include "app/shell/grouped_nav_rail.h"

#include "app/shell/brand_mark.h"
#include "app/shell/nav_item_button.h"
#include "core/widgets/theme.h"

#include <QFrame>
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
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* body = new QWidget;
    body->setObjectName("navRailBody");
    items_ = new QVBoxLayout(body);
    items_->setContentsMargins(0, 20, 0, 16);
    items_->setSpacing(4);
    scroll->setWidget(body);
    outer->addWidget(scroll);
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

void GroupedNavRail::setData(const NavEntries& entries, std::optional<std::string> selectedId, bool extended,
                             int badgeCount) {
    extended_ = extended;
    setFixedWidth(extended ? kExtendedWidth : kCompactWidth);
    for (auto* b : buttons_) b->deleteLater();
    for (auto* w : extras_) w->deleteLater();
    buttons_.clear();
    extras_.clear();
    while (items_->count() > 0) delete items_->takeAt(0);

    mark_ = new BrandMark(extended ? 40 : 34);
    if (extended) {
        auto* head = new QWidget;
        auto* row = new QHBoxLayout(head);
        row->setContentsMargins(22, 0, 12, 12);
        row->setSpacing(10);
        row->addWidget(mark_);
        auto* name = new QLabel("Quenvale");
        name->setObjectName("navRailBrandName");
        QFont f = name->font();
        f.setPixelSize(18);
        f.setWeight(QFont::DemiBold);
        name->setFont(f);
        row->addWidget(name, 1);
        items_->addWidget(head);
        extras_.push_back(head);
    } else {
        auto* head = new QWidget;
        auto* row = new QHBoxLayout(head);
        row->setContentsMargins(0, 0, 0, 12);
        row->addWidget(mark_, 0, Qt::AlignHCenter);
        items_->addWidget(head);
        extras_.push_back(head);
    }
    const auto style = extended ? NavItemButton::Style::railExtended : NavItemButton::Style::railCompact;
    auto add = [&](const AppNavEntry& e, int badge) {
        auto* b = new NavItemButton(e, style);
        b->setSelected(selectedId && *selectedId == e.id);
        b->setBadgeCount(badge);
        const AppNavEntry entry = e;
        connect(b, &QAbstractButton::clicked, this, [this, entry] {
            if (onTap) onTap(entry);
        });
        items_->addWidget(b, 0, extended ? Qt::Alignment() : Qt::AlignHCenter);
        buttons_.push_back(b);
    };
    add(entries.primary, 0);
    for (const auto& t : entries.dashboardTabs) add(t, 0);
    auto* divider = new QFrame;
    divider->setObjectName("navRailDivider");
    divider->setFixedHeight(1);
    divider->setProperty("kitRole", "divider");
    auto* dividerBox = new QWidget;
    auto* dividerRow = new QHBoxLayout(dividerBox);
    dividerRow->setContentsMargins(extended ? 20 : 18, 8, extended ? 20 : 18, 8);
    dividerRow->addWidget(divider);
    items_->addWidget(dividerBox);
    extras_.push_back(dividerBox);
    add(entries.secondary, badgeCount);
    for (const auto& t : entries.mineTabs) add(t, 0);
    items_->addStretch(1);
}

void GroupedNavRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).colors.surface);
}

}  // namespace qv
