#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <vector>

class QWidget;

namespace qv {

// The in-window overlay of an area (the root view's content layer): dialogs and toasts are its
// entries, child widgets of the area kept above the area's other children and placed on every
// resize. Because entries live inside the area, layers stacked above the area (the maintenance
// overlay, the lock gate) cover them. UI thread only.
class OverlayHost : public QObject {
    Q_OBJECT
public:
    // Computes an entry's geometry inside the area.
    using Placement = std::function<QRect(const QRect& area, const QWidget& entry)>;

    explicit OverlayHost(QWidget* area);
    ~OverlayHost() override;

    QWidget* area() const { return area_; }

    // Shows `entry` above everything in the area; the host owns it from now on.
    void insert(QWidget* entry, Placement placement);
    // Removes and deletes the entry; false when it is no longer in the overlay.
    bool remove(QWidget* entry);
    bool contains(const QWidget* entry) const;
    // Puts the entries back on top of the area's other children (after something else was raised).
    void raiseEntries();
    int entryCount() const;

    // Space the keyboard takes at the bottom (0 when none) and the bottom safe-area inset.
    int keyboardInset() const { return keyboardInset_; }
    int safeAreaBottom() const { return safeAreaBottom_; }
    void setInsets(int keyboardInset, int safeAreaBottom);

    // The root overlay of the context: the outermost host at or above it; nullptr when none.
    static OverlayHost* of(const QWidget* context);
    // The host of exactly this area, or nullptr.
    static OverlayHost* onArea(const QWidget* area);
    // The root overlay, or a new one over the context's window when there is none.
    static OverlayHost* ensure(QWidget* context);

signals:
    void entriesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> widget;
        Placement placement;
    };
    void relayout();
    void prune();

    QWidget* area_;
    std::vector<Entry> entries_;
    int keyboardInset_ = 0;
    int safeAreaBottom_ = 0;
};

}  // namespace qv
