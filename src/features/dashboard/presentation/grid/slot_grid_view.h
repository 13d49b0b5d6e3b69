#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScrollArea>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QTimer;

namespace qv {

class SlotGridModel;

// Shows a SlotGridModel on square cells in a vertically scrolling area. In edit mode the items' content
// takes no pointer input: a long press drags an item, the corner handle resizes it onto an allowed extent,
// a tap on an empty slot is reported, and each item carries its overlay. A gesture changes the model and
// reports once, on release.
class SlotGridView : public QScrollArea {
    Q_OBJECT
public:
    // An int property of an item's overlay: the strip at the top of the item that the overlay's own controls
    // take while editing; the item's widget is placed below it.
    static constexpr const char* kHeaderRoomProperty = "qv.headerRoom";

    // Free space below the last row (the page asks for it where floating controls cover the grid's end).
    Q_INVOKABLE void setBottomRoom(int room);

    struct Geometry {
        double padding = 16;
        double gap = 12;
        int maxWidth = 0;  // 0: the full width; else capped and centred
    };
    static constexpr int kLongPressMs = 350;
    static constexpr int kHandleExtent = 20;

    SlotGridView(SlotGridModel& model, Geometry geometry, QWidget* parent = nullptr);

    // The content widgets by item id (reparented into the grid; ids without one show nothing).
    void setItemWidget(const std::string& id, QWidget* widget);
    void clearItemWidgets();
    // Built per item while in edit mode, over the whole item.
    void setOverlayBuilder(std::function<QWidget*(const std::string& id, QWidget* parent)> builder);
    void setEditing(bool editing);
    bool isEditing() const { return editing_; }
    void setGeometrySpec(Geometry geometry);
    // After the model changed from outside (an import): place everything again.
    void relayout();

    // A gesture changed the model (once per drag or resize, on release).
    std::function<void()> onChanged;
    // In edit mode, a tap on a cell no item covers.
    std::function<void(int column, int row)> onEmptySlotTapped;

    // Pixel geometry, for tests and painting.
    double cellExtent() const;
    QRect cellRect(int column, int row, int w = 1, int h = 1) const;
    std::optional<std::pair<int, int>> cellAt(QPoint canvasPoint) const;
    QWidget* canvas() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Canvas;
    enum class Gesture { none, pressed, dragging, resizing };

    void updateCanvasSize();
    void placeItems();
    void rebuildOverlays();
    void press(QPoint at);
    void moveTo(QPoint at);
    void release(QPoint at);
    // The nearest extent the policy allows to (w, h), or none.
    std::optional<std::pair<int, int>> snap(const std::string& id, double w, double h) const;

    SlotGridModel& model_;
    Geometry geometry_;
    int bottomRoom_ = 0;
    Canvas* canvas_ = nullptr;
    QTimer* longPress_ = nullptr;
    bool editing_ = false;
    std::map<std::string, QPointer<QWidget>> widgets_;
    std::map<std::string, QPointer<QWidget>> overlays_;
    std::function<QWidget*(const std::string&, QWidget*)> overlayBuilder_;

    Gesture gesture_ = Gesture::none;
    std::string activeId_;
    QPoint pressAt_;
    QPoint grabOffset_;
    QRect ghost_;  // the cells the active item would take, in canvas pixels
    QPoint ghostCell_;  // the top-left cell of a drag's drop place
    friend class Canvas;
};

}  // namespace qv
