#include "platform/state/consumer_widget.h"

#include "core/async/async_value.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QVariant>

#include <stdexcept>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(consumerLog, "quenvale.state")
}  // namespace

namespace {
constexpr const char* kContainerProperty = "qvProviderContainer";
}

void ProviderScope::attach(QWidget* root, ProviderContainer* container) {
    root->setProperty(kContainerProperty, QVariant::fromValue(QPointer<ProviderContainer>(container)));
}

ProviderContainer* ProviderScope::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kContainerProperty);
        if (v.isValid()) {
            if (auto* c = v.value<QPointer<ProviderContainer>>().data()) return c;
        }
    }
    return nullptr;
}

ConsumerWidget::ConsumerWidget(QWidget* parent) : QWidget(parent) {}

ConsumerWidget::ConsumerWidget(ProviderContainer* container, QWidget* parent)
    : QWidget(parent), explicitContainer_(container), hasExplicitContainer_(container != nullptr) {}

ConsumerWidget::~ConsumerWidget() {
    // Subscriptions close here; a rebuild already queued is dropped with this object.
    subscriptions_.clear();
}

ProviderContainer* ConsumerWidget::findContainer() const {
    if (hasExplicitContainer_) return explicitContainer_.data();
    return ProviderScope::of(this);
}

ProviderContainer& ConsumerWidget::container() const {
    if (auto* c = findContainer()) return *c;
    throw std::logic_error("ConsumerWidget has no ProviderContainer (no ProviderScope above it)");
}

void ConsumerWidget::ensureBuilt() {
    if (!built_) runBuild();
}

void ConsumerWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensureBuilt();
}

void ConsumerWidget::scheduleRebuild() {
    // What build() reads is current when it reads it; changes seen while building need no
    // second build.
    if (scheduled_ || building_ || !built_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &ConsumerWidget::runBuild, Qt::QueuedConnection);
}

void ConsumerWidget::runBuild() {
    scheduled_ = false;
    if (!findContainer()) {
        // The container went first (application shutdown): there is nothing left to show.
        if (!built_) qCWarning(consumerLog) << metaObject()->className() << "has no ProviderContainer to build from";
        subscriptions_.clear();
        return;
    }
    // The old subscriptions stay until the new build has subscribed, so auto-dispose providers
    // watched by both survive.
    auto previous = std::exchange(subscriptions_, {});
    building_ = true;
    try {
        build();
    } catch (...) {
        qCCritical(consumerLog).noquote() << "build of" << metaObject()->className()
                              << "failed:" << exceptionText(std::current_exception());
    }
    building_ = false;
    built_ = true;
    previous.clear();
}

}  // namespace qv
