#pragma once

#include "app/shell/app_navigation.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qv {

class NavItemButton;

// The floating bottom bar of narrow windows: two pill-shaped clusters, the group heads and the
// tabs of the side shown. Items stay alive while their entry is shown; Left and Right move the focus.
class GroupedNavBar : public QWidget {
    Q_OBJECT
public:
    struct Data {
        AppNavEntry primary;
        AppNavEntry secondary;
        std::vector<AppNavEntry> tabs;
        AppNavSide side = AppNavSide::mine;
        std::optional<std::string> selectedId;
        int badgeCount = 0;
    };

    explicit GroupedNavBar(QWidget* parent = nullptr);

    // Rebuilds the items; `windowWidth` decides the tab width.
    void setData(Data data, int windowWidth);
    const Data& data() const { return data_; }
    NavItemButton* item(const std::string& id) const;
    // Ids of the left cluster, then of the right one.
    std::vector<std::string> leftIds() const;
    std::vector<std::string> rightIds() const;

    std::function<void(const AppNavEntry&)> onHeadTap;
    std::function<void(const AppNavEntry&)> onTabTap;

    static constexpr int kMaxWidth = 560;
    static constexpr int kHeight = 64;
    // Transparent space around the clusters, where their shadows fall.
    static constexpr int kShadowMargin = 12;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Cluster;
    NavItemButton* buttonFor(const AppNavEntry& entry, bool head, QWidget* cluster);

    Data data_;
    Cluster* left_ = nullptr;
    Cluster* right_ = nullptr;
    std::vector<NavItemButton*> leftItems_;
    std::vector<NavItemButton*> rightItems_;
    std::map<std::string, NavItemButton*> byId_;
    std::map<const NavItemButton*, bool> isHead_;
};

}  // namespace qv
