#pragma once

#include "app/shell/app_navigation.h"
#include "app/shell/nav_item_button.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace qv {

class BrandMark;

// The side rail of wide windows: the mark, the dashboard group, a divider, the mine group. Up and
// Down (and Home, End) move the focus between the items.
class GroupedNavRail : public QWidget {
    Q_OBJECT
public:
    explicit GroupedNavRail(QWidget* parent = nullptr);

    void setData(const NavEntries& entries, std::optional<std::string> selectedId, bool extended, int badgeCount);
    bool isExtended() const { return extended_; }
    NavItemButton* item(const std::string& id) const;
    // Ids in the order shown.
    std::vector<std::string> itemIds() const;

    std::function<void(const AppNavEntry&)> onTap;

    static constexpr int kExtendedWidth = 244;
    static constexpr int kCompactWidth = 88;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The button of an entry: the one that already shows it, or a new one. Buttons live as long as their
    // entry does, so focus survives route changes and resizes.
    NavItemButton* buttonFor(const AppNavEntry& entry, NavItemButton::Style style);
    void moveFocus(NavItemButton* from, int step);

    QVBoxLayout* items_ = nullptr;
    BrandMark* mark_ = nullptr;
    QWidget* head_ = nullptr;
    QLabel* brandName_ = nullptr;
    QWidget* dividerBox_ = nullptr;
    QHBoxLayout* dividerRow_ = nullptr;
    QHBoxLayout* headRow_ = nullptr;
    std::vector<NavItemButton*> buttons_;
    std::map<std::string, NavItemButton*> byId_;
    bool extended_ = false;
};

}  // namespace qv
