#pragma once

#include "app/shell/app_navigation.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace qv {

class BrandMark;
class NavItemButton;

// The side rail of wide windows: the mark, the dashboard group, a divider, the mine group.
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

private:
    QVBoxLayout* items_ = nullptr;
    BrandMark* mark_ = nullptr;
    std::vector<NavItemButton*> buttons_;
    std::vector<QWidget*> extras_;
    bool extended_ = false;
};

}  // namespace qv
