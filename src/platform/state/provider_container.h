#pragma once

// The state container: providers are global objects (their address is their identity); their
// states live in a ProviderContainer, created on first read, rebuilt when something they watch
// changes or when they are invalidated, and disposed with the container or, for auto-dispose
// providers, once nothing listens to them any more. Everything runs on the container's thread
// (the UI thread). The provider kinds are in provider.h.

#include <QObject>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class QThread;

namespace qv {

class ProviderContainer;
class Ref;

// A provider reached itself while building (directly or through others).
class ProviderCycleError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A Ref or notifier was used after its provider was rebuilt, invalidated or disposed.
class ProviderDisposedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A container, Ref, notifier or subscription was used off the container's thread.
class ProviderThreadError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Whether a provider's state is kept for the life of the container (the default) or disposed
// once nothing watches or listens to it and no keep-alive link is open.
enum class Disposal { keepAlive, autoDispose };

namespace detail {

class ProviderElementBase;

// What a dependant follows: the state, or the instance (a new notifier or a new future, which
// happens on every rebuild).
enum class Channel { state, instance };

// Logs and throws ProviderThreadError unless the caller runs on `owner` (the container's thread).
// On in every build: a state touched from two threads corrupts silently.
void requireThread(const QThread* owner, const char* entry);
// The same check for places that cannot throw (destructors): logs and answers false.
bool onThread(const QThread* owner, const char* entry) noexcept;

// One build of an element. Dead once the element is rebuilt, invalidated or disposed; work that
// finishes later checks it and drops its result. It outlives the element, so it keeps what a late
// user needs for its error: the provider's name and the container's thread.
struct BuildLife {
    BuildLife(std::string provider, const QThread* owner) : provider(std::move(provider)), thread(owner) {}
    std::atomic<bool> alive = true;
    const std::string provider;
    const QThread* const thread;
};

class ListenerBase {
public:
    virtual ~ListenerBase() = default;
    Channel channel = Channel::state;
    std::atomic<bool> active = true;
    const QThread* thread = nullptr;  // the container's
    bool typed = false;               // a StateListener<S> that wants the values
    std::function<void()> onChange;   // for untyped listeners
    std::weak_ptr<ProviderElementBase> element;
};

template <class S>
class StateListener : public ListenerBase {
public:
    std::function<void(const std::optional<S>& previous, const S& next)> fn;
};

struct KeepAliveToken {
    bool open = true;
    const QThread* thread = nullptr;  // the container's
    std::weak_ptr<ProviderElementBase> element;
};

void reportCallbackError(const std::string& provider, const char* what, std::exception_ptr error);

}  // namespace detail

// Keeps a listener registered; closing or dropping it stops the notifications.
class [[nodiscard]] ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<detail::ListenerBase> node) : node_(std::move(node)) {}
    ProviderSubscription(ProviderSubscription&&) noexcept = default;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept {
        if (this != &other) {
            release();
            node_ = std::move(other.node_);
        }
        return *this;
    }
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;
    ~ProviderSubscription() { release(); }

    // Throws ProviderThreadError off the container's thread.
    void close();
    bool isActive() const { return node_ && node_->active; }

private:
    // close() for destructors: off the container's thread it only silences the listener.
    void release() noexcept;

    std::shared_ptr<detail::ListenerBase> node_;
};

// Keeps an auto-dispose provider's state while open. Closing it (or a rebuild of the provider)
// lets the state be disposed again once nothing listens. Copies share the same link.
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::shared_ptr<detail::KeepAliveToken> token) : token_(std::move(token)) {}
    void close();
    bool isOpen() const { return token_ && token_->open; }

private:
    std::shared_ptr<detail::KeepAliveToken> token_;
};

// Replaces what a provider (or a family, or one member of a family) computes in one container.
class ProviderOverride {
public:
    explicit ProviderOverride(std::function<void(ProviderContainer&)> apply) : apply_(std::move(apply)) {}
    void applyTo(ProviderContainer& container) const { apply_(container); }

private:
    std::function<void(ProviderContainer&)> apply_;
};

namespace detail {

// The state of one provider (or family member) inside a container: its dependencies, its
// dependants and listeners, and the life cycle of its builds.
class ProviderElementBase : public std::enable_shared_from_this<ProviderElementBase> {
public:
    ProviderElementBase(ProviderContainer& container, std::string name, Disposal disposal);
    virtual ~ProviderElementBase();
    ProviderElementBase(const ProviderElementBase&) = delete;
    ProviderElementBase& operator=(const ProviderElementBase&) = delete;

    const std::string& name() const { return name_; }
    ProviderContainer& container() const { return *container_; }
    bool isDisposed() const { return disposed_; }
    bool isDirty() const { return dirty_; }

    // Builds on first use and rebuilds when invalidated or when something watched changed, so the
    // state is current. Throws ProviderCycleError when called while this element builds.
    void ensureFresh();
    // Marks the state out of date: `byDependency` when something watched changed, otherwise an
    // explicit invalidation. The current build's late results are dropped from now on.
    void markDirty(bool byDependency);

    void addDependency(ProviderElementBase& on, Channel channel);
    void addListener(const std::shared_ptr<ListenerBase>& listener);
    void removeListener(const ListenerBase* listener);
    bool hasSubscribers() const { return !dependants_.empty() || !listeners_.empty(); }
    bool canAutoDispose() const;

    void addDisposeCallback(std::function<void()> fn) { disposeCallbacks_.push_back(std::move(fn)); }
    void ownSubscription(ProviderSubscription subscription) { ownedSubscriptions_.push_back(std::move(subscription)); }
    KeepAliveLink openKeepAlive();
    void keepAliveClosed();

    const std::shared_ptr<BuildLife>& life() const { return life_; }

    // Used by the container.
    void dispose();
    std::uint64_t sequence = 0;
    std::function<void()> detach;
    bool rebuildScheduled = false;
    bool disposeCheckScheduled = false;
    std::size_t dependantCount() const { return dependants_.size(); }

protected:
    // Computes the state. Exceptions end up in onBuildError().
    virtual void performBuild(Ref& ref) = 0;
    virtual void beforeBuild() {}
    virtual void afterBuild() {}
    virtual void onBuildError(std::exception_ptr error) = 0;
    // Cancels running work (subscriptions, pending futures) of the current build.
    virtual void cancelWork() {}
    // Drops the state and everything it owns at disposal.
    virtual void releaseState() {}

    bool isBuilding() const { return building_; }
    // Whether the current build was caused by a dependency change rather than an invalidation.
    bool buildCausedByDependency() const { return buildByDependency_; }

    void markDependantsDirty(Channel channel);
    std::vector<std::shared_ptr<ListenerBase>> listenersOn(Channel channel) const;
    // Notifies those following the instance (on rebuild this happens once the build ends).
    void notifyInstance();

private:
    void rebuild();
    void tearDownBuild();
    void removeDependant(ProviderElementBase* dependant, Channel channel);

    struct Edge {
        ProviderElementBase* element;
        Channel channel;
    };

    ProviderContainer* container_;
    std::string name_;
    bool autoDispose_;
    bool built_ = false;
    bool dirty_ = false;
    bool building_ = false;
    bool disposed_ = false;
    bool rebuildRequested_ = false;
    bool dirtyByDependency_ = true;
    bool buildByDependency_ = false;
    std::uint64_t verifiedEpoch_ = 0;
    std::shared_ptr<BuildLife> life_;
    std::vector<Edge> dependencies_;
    std::vector<Edge> dependants_;
    std::vector<std::shared_ptr<ListenerBase>> listeners_;
    std::vector<ProviderSubscription> ownedSubscriptions_;
    std::vector<std::function<void()>> disposeCallbacks_;
    std::vector<std::shared_ptr<KeepAliveToken>> keepAlive_;

    friend class qv::ProviderContainer;
};

// An element whose state is a value of type S (for asynchronous kinds S is an AsyncValue).
// A synchronous build that throws leaves an error instead of a state; reading rethrows it.
template <class S>
class StateElement : public ProviderElementBase {
public:
    using State = S;
    using ProviderElementBase::ProviderElementBase;

    const S& requireState() const {
        if (error_) std::rethrow_exception(error_);
        if (!state_) throw std::logic_error("provider " + name() + " has no state");
        return *state_;
    }
    const std::optional<S>& currentState() const { return state_; }

    // Outside a build: replaces the state and notifies when it differs. Inside: just records it.
    void setState(S next) {
        if (isBuilding()) {
            state_ = std::move(next);
            error_ = nullptr;
            return;
        }
        std::optional<S> previous = std::exchange(state_, std::move(next));
        std::exception_ptr previousError = std::exchange(error_, nullptr);
        if (changed(previous, previousError)) notifyState(previous);
    }

    ProviderSubscription subscribe(std::function<void(const std::optional<S>&, const S&)> fn, bool fireImmediately) {
        auto listener = std::make_shared<StateListener<S>>();
        listener->typed = true;
        listener->fn = std::move(fn);
        addListener(listener);
        if (fireImmediately && state_) {
            try {
                listener->fn(std::nullopt, *state_);
            } catch (...) {
                reportCallbackError(name(), "listener", std::current_exception());
            }
        }
        return ProviderSubscription(listener);
    }

protected:
    // The state of the build before this one, while building (e.g. to keep earlier data).
    const std::optional<S>& previousState() const { return previous_; }

    void beforeBuild() override {
        previous_ = std::exchange(state_, std::nullopt);
        previousError_ = std::exchange(error_, nullptr);
    }
    void afterBuild() override {
        std::optional<S> previous = std::exchange(previous_, std::nullopt);
        std::exception_ptr previousError = std::exchange(previousError_, nullptr);
        if (changed(previous, previousError)) notifyState(previous);
    }
    void onBuildError(std::exception_ptr error) override {
        state_.reset();
        error_ = std::move(error);
    }
    void releaseState() override {
        state_.reset();
        error_ = nullptr;
        previous_.reset();
    }

private:
    bool changed(const std::optional<S>& previous, const std::exception_ptr& previousError) const {
        if (previousError != error_) return true;
        if (previous.has_value() != state_.has_value()) return true;
        if (!state_) return false;
        if constexpr (std::equality_comparable<S>)
            return !(*previous == *state_);
        else
            return true;
    }

    void notifyState(const std::optional<S>& previous) {
        markDependantsDirty(Channel::state);
        auto listeners = listenersOn(Channel::state);
        if (listeners.empty()) return;
        // Listeners may change the state again: hand each the value that caused this round.
        std::optional<S> next = state_;
        for (auto& l : listeners) {
            if (!l->active) continue;
            try {
                if (l->typed) {
                    if (next) static_cast<StateListener<S>&>(*l).fn(previous, *next);
                } else if (l->onChange) {
                    l->onChange();
                }
            } catch (...) {
                reportCallbackError(name(), "listener", std::current_exception());
            }
        }
    }

    std::optional<S> state_;
    std::exception_ptr error_;
    std::optional<S> previous_;
    std::exception_ptr previousError_;
};

template <class A>
concept StdHashable = requires(const A& a) {
    { std::hash<A>{}(a) } -> std::convertible_to<std::size_t>;
};

template <class A, class V>
using FamilyMap = std::conditional_t<StdHashable<A>, std::unordered_map<A, V>, std::map<A, V>>;

using ElementFactory = std::function<std::shared_ptr<ProviderElementBase>(ProviderContainer&)>;

class FamilyStoreBase {
public:
    virtual ~FamilyStoreBase() = default;
    virtual void collect(std::vector<std::shared_ptr<ProviderElementBase>>& out) const = 0;
};

template <class A>
class FamilyStore : public FamilyStoreBase {
public:
    FamilyMap<A, std::shared_ptr<ProviderElementBase>> members;
    FamilyMap<A, ElementFactory> memberOverrides;
    std::function<std::shared_ptr<ProviderElementBase>(ProviderContainer&, const A&)> familyOverride;

    void collect(std::vector<std::shared_ptr<ProviderElementBase>>& out) const override {
        for (const auto& [arg, element] : members) out.push_back(element);
    }
};

}  // namespace detail

// Handed to every build. Copies refer to the same build; once that build is over (the provider
// was rebuilt, invalidated or disposed) every use throws ProviderDisposedError, so work that
// outlives its build cannot touch newer state.
class Ref {
public:
    Ref(detail::ProviderElementBase* element, std::shared_ptr<detail::BuildLife> life)
        : element_(element), life_(std::move(life)) {}
    // The element may be gone once the build is over: only the life is read before checkAlive().

    // Reads a provider and rebuilds this one when it changes.
    template <class H>
    typename H::Value watch(const H& handle) const;
    // Reads without depending on it.
    template <class H>
    typename H::Value read(const H& handle) const;
    // Calls fn(previous, next) on every change of the provider's state while this build lives.
    template <class H, class F>
    void listen(const H& handle, F&& fn, bool fireImmediately = false) const;
    // Runs when this build ends: on rebuild, invalidation or disposal.
    void onDispose(std::function<void()> fn) const;
    // Marks a provider, a family member or a whole family out of date.
    template <class H>
    void invalidate(const H& handle) const;
    void invalidateSelf() const;
    // Keeps an auto-dispose provider alive until the link is closed or this build ends.
    KeepAliveLink keepAlive() const;

    // True while this build is the current one.
    bool mounted() const { return life_ && life_->alive; }
    // Throws ProviderThreadError off the container's thread.
    void checkThread(const char* entry) const;
    ProviderContainer& container() const;
    // The context object for continuations (continueOn, whenFinished): they do not run once the
    // container is gone.
    QObject* context() const;

private:
    void checkAlive(const char* entry) const;

    detail::ProviderElementBase* element_;
    std::shared_ptr<detail::BuildLife> life_;
};

class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {}, QObject* parent = nullptr);
    // Disposes every state, dependants before what they depend on.
    ~ProviderContainer() override;

    // Every public entry point calls this: throws ProviderThreadError off the container's thread.
    void checkThread(const char* entry) const;

    // The current value of a provider, creating its state if needed.
    template <class H>
    typename H::Value read(const H& handle);
    // Calls fn(previous, next) on every change of the provider's state until the subscription ends.
    template <class H, class F>
    ProviderSubscription listen(const H& handle, F&& fn, bool fireImmediately = false);
    // Subscribes to changes without values (any change, errors included) and returns the value.
    template <class H>
    typename H::Value watchWith(const H& handle, std::function<void()> onChange, ProviderSubscription& out);
    // Marks a provider, a family member or a whole family out of date. Those that are listened to
    // rebuild on the next turn of the event loop; the others when next read.
    template <class H>
    void invalidate(const H& handle) {
        checkThread("invalidate");
        handle.invalidateIn(*this);
    }
    // Whether the provider (or family member) has a state in this container.
    template <class H>
    bool contains(const H& handle) const {
        checkThread("contains");
        return handle.findIn(*this) != nullptr;
    }
    // Runs the pending rebuilds and disposals now instead of on the next turn of the event loop.
    void flush();

    // ---- Used by the provider kinds (provider.h); application code does not call these. ----
    detail::ProviderElementBase* findPlain(const void* key) const;
    template <class E, class Make>
    E& obtainPlain(const void* key, Make&& makeDefault);
    template <class A>
    detail::ProviderElementBase* findMember(const void* family, const A& arg) const;
    template <class E, class A, class Make>
    E& obtainMember(const void* family, const A& arg, Make&& makeDefault);
    void invalidatePlain(const void* key);
    template <class A>
    void invalidateMember(const void* family, const A& arg) {
        checkThread("invalidate");
        if (auto* e = findMember(family, arg)) e->markDirty(false);
    }
    void invalidateFamily(const void* family);
    void setPlainOverride(const void* key, detail::ElementFactory factory);
    template <class A>
    detail::FamilyStore<A>& familyStore(const void* family);

    void scheduleRebuild(detail::ProviderElementBase& element);
    void scheduleDisposeCheck(detail::ProviderElementBase& element);
    bool isDisposing() const { return disposing_; }

    // The names of the elements building now, outermost first (for cycle reports).
    std::vector<std::string>& buildStack() { return buildStack_; }
    // Grows whenever a state is marked out of date.
    std::uint64_t invalidationEpoch = 0;

private:
    void registerElement(const std::shared_ptr<detail::ProviderElementBase>& element, std::function<void()> detach);
    void disposeElement(detail::ProviderElementBase& element);
    void scheduleFlush();

    std::unordered_map<const void*, std::shared_ptr<detail::ProviderElementBase>> plain_;
    std::unordered_map<const void*, detail::ElementFactory> plainOverrides_;
    std::unordered_map<const void*, std::unique_ptr<detail::FamilyStoreBase>> families_;
    std::vector<std::weak_ptr<detail::ProviderElementBase>> rebuildQueue_;
    std::vector<std::weak_ptr<detail::ProviderElementBase>> disposeQueue_;
    std::vector<std::string> buildStack_;
    std::uint64_t nextSequence_ = 0;
    bool flushScheduled_ = false;
    bool disposing_ = false;
};

// ---- templates ----

template <class H>
typename H::Value Ref::watch(const H& handle) const {
    checkAlive("Ref::watch");
    auto& element = handle.obtain(container());
    element.ensureFresh();
    element_->addDependency(element, H::channel);
    return H::get(element);
}

template <class H>
typename H::Value Ref::read(const H& handle) const {
    checkAlive("Ref::read");
    return container().read(handle);
}

template <class H, class F>
void Ref::listen(const H& handle, F&& fn, bool fireImmediately) const {
    checkAlive("Ref::listen");
    static_assert(H::channel == detail::Channel::state, "listen follows a provider's state");
    auto& element = handle.obtain(container());
    element.ensureFresh();
    element_->ownSubscription(element.subscribe(std::forward<F>(fn), fireImmediately));
}

template <class H>
void Ref::invalidate(const H& handle) const {
    checkAlive("Ref::invalidate");
    container().invalidate(handle);
}

template <class H>
typename H::Value ProviderContainer::read(const H& handle) {
    checkThread("read");
    auto& element = handle.obtain(*this);
    element.ensureFresh();
    scheduleDisposeCheck(element);
    return H::get(element);
}

template <class H, class F>
ProviderSubscription ProviderContainer::listen(const H& handle, F&& fn, bool fireImmediately) {
    checkThread("listen");
    static_assert(H::channel == detail::Channel::state, "listen follows a provider's state");
    auto& element = handle.obtain(*this);
    element.ensureFresh();
    return element.subscribe(std::forward<F>(fn), fireImmediately);
}

template <class H>
typename H::Value ProviderContainer::watchWith(const H& handle, std::function<void()> onChange,
                                               ProviderSubscription& out) {
    checkThread("watch");
    auto& element = handle.obtain(*this);
    element.ensureFresh();
    auto listener = std::make_shared<detail::ListenerBase>();
    listener->channel = H::channel;
    listener->onChange = std::move(onChange);
    element.addListener(listener);
    out = ProviderSubscription(listener);
    return H::get(element);
}

template <class E, class Make>
E& ProviderContainer::obtainPlain(const void* key, Make&& makeDefault) {
    if (auto it = plain_.find(key); it != plain_.end()) return static_cast<E&>(*it->second);
    if (disposing_) throw ProviderDisposedError("provider read while its container is disposed");
    std::shared_ptr<detail::ProviderElementBase> element;
    if (auto o = plainOverrides_.find(key); o != plainOverrides_.end())
        element = o->second(*this);
    else
        element = makeDefault();
    plain_.emplace(key, element);
    registerElement(element, [this, key] { plain_.erase(key); });
    return static_cast<E&>(*element);
}

template <class A>
detail::FamilyStore<A>& ProviderContainer::familyStore(const void* family) {
    auto& slot = families_[family];
    if (!slot) slot = std::make_unique<detail::FamilyStore<A>>();
    return static_cast<detail::FamilyStore<A>&>(*slot);
}

template <class A>
detail::ProviderElementBase* ProviderContainer::findMember(const void* family, const A& arg) const {
    auto it = families_.find(family);
    if (it == families_.end()) return nullptr;
    const auto& store = static_cast<const detail::FamilyStore<A>&>(*it->second);
    auto m = store.members.find(arg);
    return m == store.members.end() ? nullptr : m->second.get();
}

template <class E, class A, class Make>
E& ProviderContainer::obtainMember(const void* family, const A& arg, Make&& makeDefault) {
    auto& store = familyStore<A>(family);
    if (auto it = store.members.find(arg); it != store.members.end()) return static_cast<E&>(*it->second);
    if (disposing_) throw ProviderDisposedError("provider read while its container is disposed");
    std::shared_ptr<detail::ProviderElementBase> element;
    if (auto o = store.memberOverrides.find(arg); o != store.memberOverrides.end())
        element = o->second(*this);
    else if (store.familyOverride)
        element = store.familyOverride(*this, arg);
    else
        element = makeDefault();
    store.members.emplace(arg, element);
    registerElement(element, [&store, arg] { store.members.erase(arg); });
    return static_cast<E&>(*element);
}

}  // namespace qv
