/*
 * Keeps a list of entry widgets on top of an area and places them again whenever the area resizes.
 * The host is a child of the area and records itself in a dynamic property there, which the static
 * lookups read while walking up the parents. Entries are held by QPointer, so one deleted
 * elsewhere leaves a null slot until `prune` drops it.
 */
#include "core/widgets/overlay_host.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace qv {

namespace {
constexpr const char* kHostProperty = "qv.overlayHost";
}

OverlayHost::OverlayHost(QWidget* area) : QObject(area), area_(area) {
    area_->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    area_->installEventFilter(this);
}

OverlayHost::~OverlayHost() {
    // Clears the property only if it still names this host, so another host registered on the same
    // area stays findable.
    if (area_ && area_->property(kHostProperty).value<QObject*>() == this) area_->setProperty(kHostProperty, {});
}

void OverlayHost::insert(QWidget* entry, Placement placement) {
    // Reparenting hides a widget, hence the explicit show() below.
    entry->setParent(area_);
    entries_.push_back(Entry{entry, std::move(placement)});
    entry->setGeometry(entries_.back().placement(area_->rect(), *entry));
    entry->show();
    entry->raise();
    emit entriesChanged();
}

bool OverlayHost::remove(QWidget* entry) {
    // Dropping null slots first also keeps a null `entry` from matching one of them.
    prune();
    auto it = std::find_if(entries_.begin(), entries_.end(), [entry](const Entry& e) { return e.widget == entry; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    entry->hide();
    // Deferred deletion lets an entry ask for its own removal from inside one of its handlers, as
    // PinDialog::finish does.
    entry->deleteLater();
    emit entriesChanged();
    return true;
}

bool OverlayHost::contains(const QWidget* entry) const {
    return std::any_of(entries_.begin(), entries_.end(), [entry](const Entry& e) { return e.widget == entry; });
}

int OverlayHost::entryCount() const {
    return static_cast<int>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.widget.isNull(); }));
}

void OverlayHost::setInsets(int keyboardInset, int safeAreaBottom) {
    keyboardInset_ = std::max(0, keyboardInset);
    safeAreaBottom_ = std::max(0, safeAreaBottom);
    // Placements receive only the area and the entry; one that depends on the insets has to read
    // them from the host, and this call makes it run again.
    relayout();
}

void OverlayHost::prune() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.widget.isNull(); }),
                   entries_.end());
}

void OverlayHost::relayout() {
    prune();
    for (const Entry& e : entries_) e.widget->setGeometry(e.placement(area_->rect(), *e.widget));
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_) {
        if (event->type() == QEvent::Resize) {
            relayout();
        } else if (event->type() == QEvent::ChildAdded) {
            // A child added after the entries (a page shown later) must not cover them.
            raiseEntries();
        }
    }
    return QObject::eventFilter(watched, event);
}

void OverlayHost::raiseEntries() {
    for (const Entry& e : entries_)
        if (e.widget) e.widget->raise();
}

OverlayHost* OverlayHost::onArea(const QWidget* area) {
    if (!area) return nullptr;
    return qobject_cast<OverlayHost*>(area->property(kHostProperty).value<QObject*>());
}

OverlayHost* OverlayHost::of(const QWidget* context) {
    // Does not stop at the first hit: a host further up overwrites a nearer one, so the outermost
    // wins.
    OverlayHost* found = nullptr;
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kHostProperty);
        if (v.isValid())
            if (auto* host = qobject_cast<OverlayHost*>(v.value<QObject*>())) found = host;
    }
    return found;
}

OverlayHost* OverlayHost::ensure(QWidget* context) {
    if (OverlayHost* host = of(context)) return host;
    if (!context) return nullptr;
    return new OverlayHost(context->window());
}

}  // namespace qv
