#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>
#include <vector>

namespace qv {

// One entry of a pop-up menu.
struct PopupMenuEntry {
    int id = 0;
    QString text;
    QString iconLigature;  // optional
    bool destructive = false;  // drawn in the error colour
};

// An icon button (three dots by default) that opens a menu of entries below itself; choosing one
// calls the callback with its id. Keyboard: Enter or Space opens the menu, arrows move, Esc closes.
class PopupMenuButton : public QToolButton {
    Q_OBJECT
public:
    PopupMenuButton(std::vector<PopupMenuEntry> entries, std::function<void(int id)> onSelected,
                    const QString& tooltip, QWidget* parent = nullptr);

    void setEntries(std::vector<PopupMenuEntry> entries) { entries_ = std::move(entries); }
    const std::vector<PopupMenuEntry>& entries() const { return entries_; }
    // Opens the menu (as a click does) and returns it; it deletes itself once closed.
    QMenu* openMenu();
    QMenu* currentMenu() const { return menu_; }

private:
    std::vector<PopupMenuEntry> entries_;
    std::function<void(int)> onSelected_;
    QPointer<QMenu> menu_;
};

}  // namespace qv
