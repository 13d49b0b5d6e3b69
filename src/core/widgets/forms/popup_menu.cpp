/*
 * Opens a menu under an icon button and hands the id of the chosen entry to a callback. Each
 * opening builds a new menu from the current entries, so entries replaced while a menu is open
 * show up the next time.
 */
#include "core/widgets/forms/popup_menu.h"

#include <QMenu>

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

namespace qv {

PopupMenuButton::PopupMenuButton(std::vector<PopupMenuEntry> entries, std::function<void(int)> onSelected,
                                 const QString& tooltip, QWidget* parent)
    : QToolButton(parent), entries_(std::move(entries)), onSelected_(std::move(onSelected)) {
    setObjectName("PopupMenuButton");
    setIcon(material_icons::icon(QStringLiteral("more_vert"), this));
    setIconSize(QSize(22, 22));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setButtonVariant(this, ButtonVariant::icon);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, [this] { openMenu(); });
}

QMenu* PopupMenuButton::openMenu() {
    // The guarded pointer turns null once a closed menu has been deleted, so this closes only a
    // menu that still exists.
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setObjectName("popupMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const ColorScheme& s = Theme::of(this).colors;
    for (const PopupMenuEntry& entry : entries_) {
        const QColor color = entry.destructive ? s.error : s.onSurface;
        QAction* action = entry.iconLigature.isEmpty()
                              ? menu->addAction(entry.text)
                              : menu->addAction(material_icons::icon(entry.iconLigature, color), entry.text);
        action->setData(entry.id);
        if (entry.destructive) action->setProperty("destructive", true);
    }
    QPointer<PopupMenuButton> self(this);
    connect(menu, &QMenu::triggered, this, [self](QAction* action) {
        // The callback may remove this button (the row it sits in); it runs after the menu has closed.
        const int id = action->data().toInt();
        // An empty callback is skipped, since calling an empty std::function throws.
        if (self && self->onSelected_) self->onSelected_(id);
    });
    menu_ = menu;
    // Lines up the right edges: a button 40 wide with a menu 180 wide gives x = -140. popup()
    // returns without waiting for a choice, so the open menu can be returned.
    const QPoint below = mapToGlobal(QPoint(width() - menu->sizeHint().width(), height()));
    menu->popup(below);
    return menu;
}

}  // namespace qv
