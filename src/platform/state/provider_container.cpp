/*
 * Keeps a graph of lazily built provider elements up to date and frees those no longer used. An
 * invalidation marks an element dirty; it is rebuilt on its next read or, if it has subscribers,
 * by a queued flush on the container's thread. A rebuild tears down the old build, runs the new
 * one through a Ref tied to that build's life, then marks instance dependants dirty and calls
 * listeners. Subscriptions and keep-alive links share small nodes with their element, and closing
 * one queues a check that may dispose it.
 */
#include "platform/state/provider_container.h"

#include "core/async/async_value.h"

#include <QLoggingCategory>
#include <QException>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(stateLog, "quenvale.state")
}  // namespace

// An exception_ptr can only be examined by rethrowing it, hence the throw and catch here. A null
// pointer gives an empty string.
QString exceptionText(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

namespace detail {

void reportCallbackError(const std::string& provider, const char* what, std::exception_ptr error) {
    qCWarning(stateLog).noquote() << "provider" << QString::fromStdString(provider) << what << "failed:" << exceptionText(error);
}

namespace {

std::string offThreadMessage(const char* entry) {
    return std::string(entry) + " called off the container's thread: providers are used only on the UI thread";
}

}  // namespace

// A null owner passes the check. Otherwise a foreign thread is logged before the throw, so the
// misuse leaves a trace even if the caller swallows the exception.
void requireThread(const QThread* owner, const char* entry) {
    if (!owner || QThread::currentThread() == owner) return;
    const auto message = offThreadMessage(entry);
    qCCritical(stateLog).noquote() << QString::fromStdString(message);
    throw ProviderThreadError(message);
}

// Counterpart of requireThread for destructors and noexcept paths: it reports by return value.
// Building the message can itself throw, so that is swallowed, because an exception leaving a
// noexcept function would terminate the program.
bool onThread(const QThread* owner, const char* entry) noexcept {
    if (!owner || QThread::currentThread() == owner) return true;
    try {
        qCCritical(stateLog).noquote() << QString::fromStdString(offThreadMessage(entry));
    } catch (...) {
    }
    return false;
}

// ---- ProviderElementBase ----

ProviderElementBase::ProviderElementBase(ProviderContainer& container, std::string name, Disposal disposal)
    : container_(&container), name_(std::move(name)), autoDispose_(disposal == Disposal::autoDispose) {}

ProviderElementBase::~ProviderElementBase() = default;

// Brings the element up to date before a read, pulling its dependencies first. Example: C reads B,
// B reads A, and A is invalidated. Reading C recurses through B to A; A rebuilds and marks B
// dirty, B rebuilds, and C is dirty only if B notifies it in turn.
void ProviderElementBase::ensureFresh() {
    // Being asked for while still building means the element was reached from its own build. With
    // A building B and B reading A, the stack holds A, B and the message reads "A -> B -> A".
    if (building_) {
        std::string chain;
        auto& stack = container_->buildStack();
        auto from = std::find(stack.begin(), stack.end(), name_);
        for (auto it = from; it != stack.end(); ++it) chain += *it + " -> ";
        chain += name_;
        throw ProviderCycleError("provider dependency cycle: " + chain);
    }
    if (disposed_) throw ProviderDisposedError("provider " + name_ + " was disposed");
    if (!built_) {
        rebuild();
        return;
    }
    // Something this depends on may be out of date: bring it up to date first; if it changed,
    // that marks this element dirty. Nothing can go stale without an invalidation, so a check
    // holds until the next one (which keeps shared dependencies from being walked again).
    if (!dirty_ && verifiedEpoch_ != container_->invalidationEpoch) {
        // Captured before the walk: an invalidation made during it raises the container's epoch
        // past this value, so the next call walks again.
        const auto epoch = container_->invalidationEpoch;
        auto deps = dependencies_;
        for (const auto& edge : deps) {
            edge.element->ensureFresh();
            // Once dirty, the element rebuilds anyway, and the new build may not read the
            // remaining old dependencies at all.
            if (dirty_) break;
        }
        if (!dirty_) verifiedEpoch_ = epoch;
    }
    if (dirty_) rebuild();
}

void ProviderElementBase::markDirty(bool byDependency) {
    if (disposed_) return;
    // A running build cannot be restarted from inside itself, so the request is remembered and
    // rebuild() acts on it once the build has ended.
    if (building_) {
        rebuildRequested_ = true;
        return;
    }
    if (dirty_) {
        // An explicit invalidation wins over a dependency change for how the reload is shown.
        if (!byDependency) dirtyByDependency_ = false;
        return;
    }
    dirty_ = true;
    dirtyByDependency_ = byDependency;
    // Only the change from clean to dirty raises the epoch, which makes every element's earlier
    // freshness check expire.
    ++container_->invalidationEpoch;
    // The Ref of the outdated build stops working now, not at the rebuild, so late work from that
    // build gets an exception from it.
    if (life_) life_->alive = false;
    // Without subscribers nothing is queued; the element stays dirty until someone reads it.
    if (hasSubscribers()) container_->scheduleRebuild(*this);
}

void ProviderElementBase::rebuild() {
    tearDownBuild();
    dirty_ = false;
    // False for a first build, and false when an explicit invalidation was among the causes.
    buildByDependency_ = built_ && dirtyByDependency_;
    dirtyByDependency_ = true;
    rebuildRequested_ = false;
    life_ = std::make_shared<BuildLife>(name_, container_->thread());
    building_ = true;
    const auto epoch = container_->invalidationEpoch;
    container_->buildStack().push_back(name_);
    beforeBuild();
    Ref ref(this, life_);
    try {
        performBuild(ref);
    } catch (...) {
        // A failed build still counts as built, so later reads do not run it again until something
        // marks the element dirty.
        onBuildError(std::current_exception());
    }
    container_->buildStack().pop_back();
    building_ = false;
    built_ = true;
    verifiedEpoch_ = epoch;  // every watch refreshed what it read (unless invalidated since)
    afterBuild();
    // Must come after building_ is cleared, since notifyInstance returns at once during a build.
    notifyInstance();
    if (rebuildRequested_) {
        rebuildRequested_ = false;
        markDirty(false);
    }
}

// Ends the current build, before a rebuild or on disposal. The life is ended first, so a dispose
// callback that uses its Ref throws and is logged. Lists are moved out before being walked, so a
// callback that changes the members cannot disturb the loops.
void ProviderElementBase::tearDownBuild() {
    if (life_) life_->alive = false;
    cancelWork();
    auto callbacks = std::exchange(disposeCallbacks_, {});
    for (auto& fn : callbacks) {
        try {
            fn();
        } catch (...) {
            reportCallbackError(name_, "onDispose", std::current_exception());
        }
    }
    ownedSubscriptions_.clear();
    for (auto& token : std::exchange(keepAlive_, {})) token->open = false;
    auto deps = std::exchange(dependencies_, {});
    // This only queues a disposal check on the dependency. If the coming build watches it again,
    // the edge is back before the flush runs and the dependency survives.
    for (const auto& edge : deps) edge.element->removeDependant(this, edge.channel);
}

// Records the edge on both sides, which must stay in step. Watching the same element twice on one
// channel adds one edge; watching it on two channels adds two.
void ProviderElementBase::addDependency(ProviderElementBase& on, Channel channel) {
    for (const auto& edge : dependencies_)
        if (edge.element == &on && edge.channel == channel) return;
    dependencies_.push_back({&on, channel});
    on.dependants_.push_back({this, channel});
}

void ProviderElementBase::removeDependant(ProviderElementBase* dependant, Channel channel) {
    auto it = std::find_if(dependants_.begin(), dependants_.end(),
                           [&](const Edge& e) { return e.element == dependant && e.channel == channel; });
    if (it != dependants_.end()) dependants_.erase(it);
    container_->scheduleDisposeCheck(*this);
}

void ProviderElementBase::addListener(const std::shared_ptr<ListenerBase>& listener) {
    // A weak reference: a subscription does not keep its element alive by ownership, only by
    // counting as a listener.
    listener->element = weak_from_this();
    listener->thread = container_->thread();
    listeners_.push_back(listener);
}

void ProviderElementBase::removeListener(const ListenerBase* listener) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [&](const std::shared_ptr<ListenerBase>& l) { return l.get() == listener; });
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    container_->scheduleDisposeCheck(*this);
}

bool ProviderElementBase::canAutoDispose() const {
    return autoDispose_ && !building_ && !hasSubscribers() && keepAlive_.empty();
}

KeepAliveLink ProviderElementBase::openKeepAlive() {
    auto token = std::make_shared<KeepAliveToken>();
    token->element = weak_from_this();
    token->thread = container_->thread();
    keepAlive_.push_back(token);
    return KeepAliveLink(token);
}

void ProviderElementBase::keepAliveClosed() {
    // Relies on the closing link having set its token's open flag to false before calling.
    std::erase_if(keepAlive_, [](const std::shared_ptr<KeepAliveToken>& t) { return !t->open; });
    container_->scheduleDisposeCheck(*this);
}

void ProviderElementBase::markDependantsDirty(Channel channel) {
    auto dependants = dependants_;
    for (const auto& edge : dependants)
        if (edge.channel == channel) edge.element->markDirty(true);
}

// Returns a copy holding shared pointers, so callbacks may add or close listeners while the caller
// iterates.
std::vector<std::shared_ptr<ListenerBase>> ProviderElementBase::listenersOn(Channel channel) const {
    std::vector<std::shared_ptr<ListenerBase>> out;
    for (const auto& l : listeners_)
        if (l->channel == channel) out.push_back(l);
    return out;
}

void ProviderElementBase::notifyInstance() {
    if (building_) return;  // the end of the build notifies
    // Dependants are marked before listeners run, so a listener that reads one gets a rebuilt
    // value, not the old one.
    markDependantsDirty(Channel::instance);
    for (auto& l : listenersOn(Channel::instance)) {
        // Checked per call, because an earlier listener in this loop may have closed a later one.
        if (!l->active || !l->onChange) continue;
        try {
            l->onChange();
        } catch (...) {
            reportCallbackError(name_, "listener", std::current_exception());
        }
    }
}

void ProviderElementBase::dispose() {
    if (disposed_) return;
    tearDownBuild();
    disposed_ = true;
    dirty_ = false;
    // Only a container going away disposes elements that others still follow.
    auto dependants = std::exchange(dependants_, {});
    // Edges are raw pointers, so the followers must forget this element before it is freed.
    for (const auto& edge : dependants)
        std::erase_if(edge.element->dependencies_, [&](const Edge& e) { return e.element == this; });
    for (auto& l : std::exchange(listeners_, {})) l->active = false;
    releaseState();
}

}  // namespace detail

// ---- handles ----

void ProviderSubscription::close() {
    // An explicit close from a foreign thread throws before anything changes; the release path
    // only logs.
    if (node_) detail::requireThread(node_->thread, "ProviderSubscription::close");
    release();
}

void ProviderSubscription::release() noexcept {
    if (!node_) return;
    // Clearing the member first makes a second release do nothing.
    auto node = std::exchange(node_, nullptr);
    node->active = false;
    // Off its thread the element cannot be touched: the silenced listener goes with the element.
    if (!detail::onThread(node->thread, "ProviderSubscription destructor")) return;
    try {
        if (auto element = node->element.lock()) element->removeListener(node.get());
    } catch (...) {
        detail::reportCallbackError("subscription", "close", std::current_exception());
    }
}

void KeepAliveLink::close() {
    // A rebuild or disposal of the element closes its tokens too, so a link that outlives its
    // build ends here.
    if (!token_ || !token_->open) return;
    detail::requireThread(token_->thread, "KeepAliveLink::close");
    token_->open = false;
    if (auto element = token_->element.lock()) element->keepAliveClosed();
}

// ---- Ref ----

void Ref::checkThread(const char* entry) const {
    if (life_) detail::requireThread(life_->thread, entry);
}

void Ref::checkAlive(const char* entry) const {
    if (!life_) throw ProviderDisposedError(std::string(entry) + " on a Ref without a build");
    checkThread(entry);
    // The element may have been freed (an auto-disposed provider): the message comes from the life.
    if (!life_->alive)
        throw ProviderDisposedError("Ref of provider " + life_->provider +
                                    " used after it was rebuilt, invalidated or disposed");
}

void Ref::onDispose(std::function<void()> fn) const {
    checkAlive("Ref::onDispose");
    element_->addDisposeCallback(std::move(fn));
}

void Ref::invalidateSelf() const {
    checkAlive("Ref::invalidateSelf");
    element_->markDirty(false);
}

KeepAliveLink Ref::keepAlive() const {
    checkAlive("Ref::keepAlive");
    return element_->openKeepAlive();
}

ProviderContainer& Ref::container() const {
    checkAlive("Ref::container");
    return element_->container();
}

QObject* Ref::context() const {
    checkAlive("Ref::context");
    return &element_->container();
}

// ---- ProviderContainer ----

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides, QObject* parent) : QObject(parent) {
    for (const auto& o : overrides) o.applyTo(*this);
}

ProviderContainer::~ProviderContainer() {
    detail::onThread(thread(), "ProviderContainer destructor");
    // Stops the teardown below from queuing rebuilds, disposal checks or flushes on a container
    // that is going away.
    disposing_ = true;
    std::vector<std::shared_ptr<detail::ProviderElementBase>> all;
    for (const auto& [key, element] : plain_) all.push_back(element);
    for (const auto& [key, store] : families_) store->collect(all);
    // Newest first, and never before what still depends on it.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->sequence > b->sequence; });
    // Example: elements numbered 3, 2, 1, where 2 depends on 3. Element 3 is skipped at first, 2
    // is disposed and drops its edge, then 3 goes, then 1.
    while (!all.empty()) {
        auto it = std::find_if(all.begin(), all.end(), [](const auto& e) { return e->dependantCount() == 0; });
        if (it == all.end()) it = all.begin();  // a cycle: dispose the newest
        auto element = *it;
        all.erase(it);
        element->dispose();
    }
    plain_.clear();
    families_.clear();
}

void ProviderContainer::checkThread(const char* entry) const {
    detail::requireThread(thread(), entry);
}

detail::ProviderElementBase* ProviderContainer::findPlain(const void* key) const {
    auto it = plain_.find(key);
    return it == plain_.end() ? nullptr : it->second.get();
}

void ProviderContainer::invalidatePlain(const void* key) {
    checkThread("invalidate");
    // An element that was never created is left alone; it will be built on its first read anyway.
    if (auto* e = findPlain(key)) e->markDirty(false);
}

void ProviderContainer::invalidateFamily(const void* family) {
    checkThread("invalidate");
    auto it = families_.find(family);
    if (it == families_.end()) return;
    std::vector<std::shared_ptr<detail::ProviderElementBase>> members;
    it->second->collect(members);
    for (auto& m : members) m->markDirty(false);
}

void ProviderContainer::setPlainOverride(const void* key, detail::ElementFactory factory) {
    plainOverrides_[key] = std::move(factory);
}

void ProviderContainer::registerElement(const std::shared_ptr<detail::ProviderElementBase>& element,
                                        std::function<void()> detach) {
    element->sequence = nextSequence_++;
    element->detach = std::move(detach);
}

void ProviderContainer::scheduleFlush() {
    if (flushScheduled_ || disposing_) return;
    flushScheduled_ = true;
    // Queued, so invalidations made in one turn of the event loop share a single flush, and Qt
    // drops the call if the container is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { flush(); }, Qt::QueuedConnection);
}

void ProviderContainer::scheduleRebuild(detail::ProviderElementBase& element) {
    if (disposing_ || element.rebuildScheduled) return;
    element.rebuildScheduled = true;
    rebuildQueue_.push_back(element.weak_from_this());
    scheduleFlush();
}

void ProviderContainer::scheduleDisposeCheck(detail::ProviderElementBase& element) {
    if (disposing_ || element.disposeCheckScheduled || !element.canAutoDispose()) return;
    element.disposeCheckScheduled = true;
    disposeQueue_.push_back(element.weak_from_this());
    scheduleFlush();
}

void ProviderContainer::disposeElement(detail::ProviderElementBase& element) {
    // Detaching may release the last other owner, so this reference keeps the element alive until
    // the function returns.
    auto keep = element.shared_from_this();
    element.dispose();
    if (element.detach) std::exchange(element.detach, nullptr)();
}

void ProviderContainer::flush() {
    checkThread("flush");
    // Cleared before the work, so that anything scheduled from here on can post another flush.
    flushScheduled_ = false;
    // Rebuilds can make more work (dependants, disposals); a provider that keeps invalidating
    // itself must not hold the event loop, so the rest waits for the next turn.
    constexpr int kMaxRounds = 100;
    for (int round = 0; round < kMaxRounds && (!rebuildQueue_.empty() || !disposeQueue_.empty()); ++round) {
        // Takes the whole batch; elements queued while it runs wait for the next round.
        for (auto& weak : std::exchange(rebuildQueue_, {})) {
            auto element = weak.lock();
            if (!element) continue;
            // Cleared before the rebuild, so an invalidation during it can queue the element
            // again.
            element->rebuildScheduled = false;
            // A read may have rebuilt the element since it was queued, or its last subscriber may
            // have left.
            if (element->isDisposed() || !element->isDirty() || !element->hasSubscribers()) continue;
            try {
                element->ensureFresh();
            } catch (...) {
                detail::reportCallbackError(element->name(), "rebuild", std::current_exception());
            }
        }
        for (auto& weak : std::exchange(disposeQueue_, {})) {
            auto element = weak.lock();
            if (!element) continue;
            element->disposeCheckScheduled = false;
            // Asked again at flush time: an element that lost its listener and gained a new one in
            // the same turn is kept.
            if (!element->isDisposed() && element->canAutoDispose()) disposeElement(*element);
        }
    }
    if (!rebuildQueue_.empty() || !disposeQueue_.empty()) scheduleFlush();
}

}  // namespace qv
