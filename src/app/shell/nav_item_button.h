#pragma once

#include "app/shell/app_navigation.h"
#include "core/widgets/hover_repaint.h"

#include <QAbstractButton>

namespace qv {

// One navigation entry as the bar or the rail draws it.
class NavItemButton : public HoverTracked<QAbstractButton> {
    Q_OBJECT
public:
    enum class Style { bar, railCompact, railExtended };

    NavItemButton(const AppNavEntry& entry, Style style, QWidget* parent = nullptr);

    const AppNavEntry& entry() const { return entry_; }
    // Takes a new label, icons or group (same id): the button, and the focus on it, stay.
    void setEntry(const AppNavEntry& entry);
    void setStyle(Style style);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    void setBadgeCount(int count);
    int badgeCount() const { return badge_; }
    void setItemWidth(int width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyStyle();
    void updateFocusShape();
    // The pill the item draws, in its own coordinates.
    QRectF pill() const;

    AppNavEntry entry_;
    Style style_;
    bool selected_ = false;
    int badge_ = 0;
    int width_ = 64;
};

}  // namespace qv
