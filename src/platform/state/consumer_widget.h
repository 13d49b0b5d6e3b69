#pragma once

#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace qv {

// Puts a container on a widget so that every ConsumerWidget below it finds it.
class ProviderScope {
public:
    static void attach(QWidget* root, ProviderContainer* container);
    // The container of the nearest widget (this one or an ancestor) that has one; nullptr if none.
    static ProviderContainer* of(const QWidget* widget);
};

// A widget that builds from providers. build() runs first when the widget is shown (or on
// ensureBuilt()), and again on the UI thread whenever something it watched changed; changes
// within one turn of the event loop lead to one rebuild. Nothing runs after destruction.
class ConsumerWidget : public QWidget {
    Q_OBJECT
public:
    // Uses the container of the nearest ProviderScope above it.
    explicit ConsumerWidget(QWidget* parent = nullptr);
    explicit ConsumerWidget(ProviderContainer* container, QWidget* parent = nullptr);
    ~ConsumerWidget() override;

    // Builds now when it has not built yet.
    void ensureBuilt();
    // The explicit container, or the one of the nearest ProviderScope; throws std::logic_error if none.
    ProviderContainer& container() const;

protected:
    // Reads providers with watch() and updates the child widgets.
    virtual void build() = 0;

    // Reads a provider and rebuilds this widget when it changes (use inside build()).
    template <class H>
    typename H::Value watch(const H& handle) {
        ProviderSubscription subscription;
        struct Keep {
            std::vector<ProviderSubscription>& into;
            ProviderSubscription& s;
            ~Keep() {
                if (s.isActive()) into.push_back(std::move(s));
            }
        } keep{subscriptions_, subscription};
        return container().watchWith(
            handle, [this] { scheduleRebuild(); }, subscription);
    }
    template <class H>
    typename H::Value read(const H& handle) {
        return container().read(handle);
    }
    // Calls fn(previous, next) on every change until the next build or destruction (use inside build()).
    template <class H, class F>
    void listen(const H& handle, F&& fn) {
        subscriptions_.push_back(container().listen(handle, std::forward<F>(fn)));
    }

    void showEvent(QShowEvent* event) override;
    // Asks for a build after a change of the widget's own state (one that no provider holds).
    void scheduleRebuild();

private:
    void runBuild();
    ProviderContainer* findContainer() const;

    QPointer<ProviderContainer> explicitContainer_;
    bool hasExplicitContainer_ = false;
    std::vector<ProviderSubscription> subscriptions_;
    bool built_ = false;
    bool building_ = false;
    bool scheduled_ = false;
};

}  // namespace qv
