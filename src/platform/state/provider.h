#pragma once

// Provider kinds. Declare providers as global objects next to the code that computes them:
//
//   inline const Provider<int> answerProvider{"answerProvider", [](Ref&) { return 42; }};
//   inline const FutureProvider<Report> reportProvider{"reportProvider", [](Ref& ref) {
//       return loadReport(ref.watch(databaseProvider));  // QFuture<Report>
//   }};
//   inline const FutureProviderFamily<Metrics, Request> metricsProvider{"metricsProvider",
//       [](Ref& ref, const Request& request) { ... }};        // ref.watch(metricsProvider(request))
//
// Synchronous kinds (Provider, StateProvider, NotifierProvider) hold a value; asynchronous kinds
// (FutureProvider, StreamProvider, AsyncNotifierProvider) hold an AsyncValue and offer future(),
// which follows the next outcome. Family arguments compare by value (std::hash or operator<).

#include "core/async/async_value.h"
#include "core/async/continue_on.h"
#include "core/async/stream.h"
#include "platform/state/provider_container.h"

#include <QFuture>
#include <QFutureInterface>

#include <memory>
#include <optional>

namespace qv {

// The outcome of a QFuture that was cancelled without an exception.
class FutureCanceledError : public std::runtime_error {
public:
    FutureCanceledError() : std::runtime_error("the computation was cancelled") {}
};

// A finished future holding `value`.
template <class T>
QFuture<T> readyFuture(T value) {
    QFutureInterface<T> fi;
    fi.reportStarted();
    fi.reportResult(std::move(value));
    fi.reportFinished();
    return fi.future();
}

// A finished future that failed with `error`.
template <class T>
QFuture<T> failedFuture(std::exception_ptr error) {
    QFutureInterface<T> fi;
    fi.reportStarted();
    fi.reportException(error);
    fi.reportFinished();
    return fi.future();
}

// The outcome of a finished future as an AsyncValue.
template <class T>
AsyncValue<T> asyncValueOf(QFuture<T> future) {
    try {
        future.waitForFinished();  // rethrows what the computation threw
        if (future.isCanceled() || future.resultCount() == 0)
            return AsyncValue<T>::error(std::make_exception_ptr(FutureCanceledError()));
        return AsyncValue<T>::data(future.result());
    } catch (...) {
        return AsyncValue<T>::error(unwrapFutureException(std::current_exception()));
    }
}

class NotifierBase;
template <class T>
class Notifier;
template <class T>
class AsyncNotifier;

namespace detail {

// ---- elements ----

template <class T>
class ValueElement : public StateElement<T> {
public:
    using BuildFn = std::function<T(Ref&)>;
    ValueElement(ProviderContainer& c, std::string name, Disposal d, BuildFn build)
        : StateElement<T>(c, std::move(name), d), build_(std::move(build)) {}

protected:
    void performBuild(Ref& ref) override { this->setState(build_(ref)); }

private:
    BuildFn build_;
};

template <class T>
class AsyncElement : public StateElement<AsyncValue<T>> {
public:
    using ValueType = T;
    using StateElement<AsyncValue<T>>::StateElement;
    ~AsyncElement() override {
        cancelPending();
        replaceFuture(QFutureInterface<T>());
    }

    // Finishes with the next outcome (data or error) of this provider; a rebuild while it is
    // pending does not break it. Cancelled when the provider is disposed first.
    QFuture<T> future() { return future_.future(); }

    // Puts an outcome or a new loading state. An error keeps the data there was.
    void resolve(AsyncValue<T> next) {
        bool newInstance = false;
        if (next.isLoading()) {
            newInstance = startPending();
            this->setState(std::move(next));
        } else {
            if (next.isError()) {
                if (const auto& current = this->currentState()) next = next.withPrevious(*current);
            }
            this->setState(next);
            if (pending_) {
                pending_ = false;
                complete(future_, next);
            } else {
                replaceFuture(QFutureInterface<T>());
                future_.reportStarted();
                complete(future_, next);
                newInstance = true;
            }
        }
        if (newInstance) this->notifyInstance();
    }

    // Puts data. The value moves into this provider's future and the state shares it from there, so that
    // a large value is not copied twice on its way to the readers of both. Whoever lets go of it last (a
    // state replaced on the UI thread, mostly), the value is freed on the release thread.
    void resolveData(T value) {
        bool newInstance = false;
        if (!pending_) {
            replaceFuture(QFutureInterface<T>());
            future_.reportStarted();
            newInstance = true;
        }
        pending_ = false;
        std::shared_ptr<QFutureInterface<T>> held(new QFutureInterface<T>(future_), [](QFutureInterface<T>* fi) {
            releaseAside(fi, &destroyInterface);
        });
        // A future that a reader cancelled takes no result; the state then keeps its own copy.
        if (held->reportResult(std::move(value))) {
            const T& stored = held->resultReference(0);
            this->setState(AsyncValue<T>::shared(std::shared_ptr<const T>(held, &stored)));
        } else {
            this->setState(AsyncValue<T>::data(std::move(value)));
        }
        // Listeners of the state run before the future's own continuations, as with any outcome.
        held->reportFinished();
        if (newInstance) this->notifyInstance();
    }

    // Resolves from `future` when it finishes, unless this build is over by then.
    void follow(QFuture<T> future) {
        if (future.isFinished()) {
            settle(future);
            return;
        }
        std::weak_ptr<BuildLife> life = this->life();
        std::weak_ptr<ProviderElementBase> self = this->weak_from_this();
        // The outcome of a build that is over by then is dropped: it must not be freed here either.
        whenFinishedReleasingAside(future, &this->container(), [life, self](QFuture<T> done) {
            auto l = life.lock();
            auto element = self.lock();
            if (!l || !l->alive || !element) return;
            static_cast<AsyncElement&>(*element).settle(done);
        });
    }

    // A callback that resolves only while the current build lives.
    std::function<void(AsyncValue<T>)> deliverer() {
        std::weak_ptr<BuildLife> life = this->life();
        std::weak_ptr<ProviderElementBase> self = this->weak_from_this();
        return [life, self](AsyncValue<T> value) {
            auto l = life.lock();
            auto element = self.lock();
            if (!l || !l->alive || !element) return;
            static_cast<AsyncElement&>(*element).resolve(std::move(value));
        };
    }

protected:
    // The loading state at the start of a build, keeping what the last build left.
    void startLoading() {
        auto loading = AsyncValue<T>::loading();
        if (const auto& previous = this->previousState())
            loading = loading.withPrevious(*previous, this->buildCausedByDependency());
        this->setState(std::move(loading));
        startPending();
    }
    void onBuildError(std::exception_ptr error) override {
        if (!this->currentState()) startLoading();
        resolve(AsyncValue<T>::error(std::move(error)));
    }
    void releaseState() override {
        cancelPending();
        StateElement<AsyncValue<T>>::releaseState();
    }

private:
    // The outcome of a finished future.
    void settle(const QFuture<T>& done) {
        std::optional<T> value;
        try {
            QFuture<T> future = done;
            future.waitForFinished();  // rethrows what the computation threw
            if (future.isCanceled() || future.resultCount() == 0)
                return resolve(AsyncValue<T>::error(std::make_exception_ptr(FutureCanceledError())));
            value.emplace(future.result());
        } catch (...) {
            return resolve(AsyncValue<T>::error(unwrapFutureException(std::current_exception())));
        }
        resolveData(std::move(*value));
    }
    bool startPending() {
        if (pending_) return false;
        replaceFuture(QFutureInterface<T>());
        future_.reportStarted();
        pending_ = true;
        return true;
    }
    void cancelPending() {
        if (!pending_) return;
        pending_ = false;
        future_.reportCanceled();
        future_.reportFinished();
    }
    static void destroyInterface(const void* fi) { delete static_cast<const QFutureInterface<T>*>(fi); }
    // The future it held may be the last holder of an earlier value: that goes to the release thread.
    void replaceFuture(QFutureInterface<T> next) {
        auto* old = new QFutureInterface<T>(future_);
        future_ = std::move(next);
        releaseAside(old, &destroyInterface);
    }
    static void complete(QFutureInterface<T>& fi, const AsyncValue<T>& value) {
        if (value.isError()) {
            auto error = value.error();
            if (!error) error = std::make_exception_ptr(std::runtime_error(value.errorText().toStdString()));
            fi.reportException(error);
        } else {
            fi.reportResult(*value.valueOrNull());
        }
        fi.reportFinished();
    }

    QFutureInterface<T> future_;
    bool pending_ = false;
};

template <class T>
class FutureElement : public AsyncElement<T> {
public:
    using BuildFn = std::function<QFuture<T>(Ref&)>;
    FutureElement(ProviderContainer& c, std::string name, Disposal d, BuildFn build)
        : AsyncElement<T>(c, std::move(name), d), build_(std::move(build)) {}

protected:
    void performBuild(Ref& ref) override {
        this->startLoading();
        this->follow(build_(ref));
    }

private:
    BuildFn build_;
};

template <class T>
class StreamElement : public AsyncElement<T> {
public:
    using BuildFn = std::function<Stream<T>(Ref&)>;
    StreamElement(ProviderContainer& c, std::string name, Disposal d, BuildFn build)
        : AsyncElement<T>(c, std::move(name), d), build_(std::move(build)) {}

protected:
    void performBuild(Ref& ref) override {
        this->startLoading();
        Stream<T> stream = build_(ref);
        auto deliver = this->deliverer();
        std::weak_ptr<BuildLife> life = this->life();
        std::weak_ptr<ProviderElementBase> self = this->weak_from_this();
        subscription_ = stream.listen(
            [life, self](const T& value) {
                auto l = life.lock();
                auto element = self.lock();
                if (!l || !l->alive || !element) return;
                static_cast<StreamElement&>(*element).resolveData(value);
            },
            [deliver](std::exception_ptr e) { deliver(AsyncValue<T>::error(e)); });
    }
    void cancelWork() override { subscription_.cancel(); }

private:
    BuildFn build_;
    Subscription subscription_;
};

struct NotifierAccess;

// What the element of a notifier provider adds to `Base` (a state or an async element): it makes the
// notifier on each build and drops it with the state.
template <class N, class Base>
class NotifierElementOf : public Base {
public:
    using Factory = std::function<std::shared_ptr<N>()>;
    NotifierElementOf(ProviderContainer& c, std::string name, Disposal d, Factory factory)
        : Base(c, std::move(name), d), factory_(std::move(factory)) {}
    std::shared_ptr<N> notifier() const { return notifier_; }

protected:
    // A new notifier, attached to this element.
    N& makeNotifier(Ref& ref);
    void releaseState() override {
        notifier_.reset();
        Base::releaseState();
    }

private:
    Factory factory_;
    std::shared_ptr<N> notifier_;
};

template <class N>
class NotifierElement : public NotifierElementOf<N, StateElement<typename N::State>> {
public:
    using NotifierElementOf<N, StateElement<typename N::State>>::NotifierElementOf;

protected:
    void performBuild(Ref& ref) override;
};

template <class N>
class AsyncNotifierElement : public NotifierElementOf<N, AsyncElement<typename N::ValueType>> {
public:
    using NotifierElementOf<N, AsyncElement<typename N::ValueType>>::NotifierElementOf;

protected:
    void performBuild(Ref& ref) override;
};

// ---- handles ----

class ProviderHandleBase {
public:
    ProviderHandleBase(const char* name, Disposal disposal) : name_(name), disposal_(disposal) {}
    ProviderHandleBase(const ProviderHandleBase&) = delete;  // identity is the address
    ProviderHandleBase& operator=(const ProviderHandleBase&) = delete;
    const char* name() const { return name_; }
    Disposal disposal() const { return disposal_; }
    ProviderElementBase* findIn(const ProviderContainer& c) const { return c.findPlain(this); }
    void invalidateIn(ProviderContainer& c) const { c.invalidatePlain(this); }

private:
    const char* name_;
    Disposal disposal_;
};

// Watching `provider.future()` gives a QFuture of the next outcome; the dependant rebuilds when the
// provider starts over (and, for streams, on every new event), not on every state change.
template <class H>
class FutureSelector {
public:
    using Element = typename H::Element;
    using Value = QFuture<typename Element::ValueType>;
    static constexpr Channel channel = Channel::instance;
    explicit FutureSelector(const H& h) : h_(hold(h)) {}
    Element& obtain(ProviderContainer& c) const { return base().obtain(c); }
    static Value get(Element& e) { return e.future(); }

private:
    static constexpr bool kCopy = std::is_copy_constructible_v<H>;
    static auto hold(const H& h) {
        if constexpr (kCopy)
            return h;
        else
            return &h;
    }
    const H& base() const {
        if constexpr (kCopy)
            return h_;
        else
            return *h_;
    }
    std::conditional_t<kCopy, H, const H*> h_;
};

// Reading `provider.notifier()` gives the live notifier; watching it rebuilds when the provider
// is rebuilt (which makes a new notifier).
template <class H>
class NotifierSelector {
public:
    using Element = typename H::Element;
    using Value = decltype(std::declval<Element&>().notifier());
    static constexpr Channel channel = Channel::instance;
    explicit NotifierSelector(const H& h) : h_(&h) {}
    Element& obtain(ProviderContainer& c) const { return h_->obtain(c); }
    static Value get(Element& e) { return e.notifier(); }

private:
    const H* h_;
};

template <class T>
struct ValueKind {
    using Element = ValueElement<T>;
    using Value = T;
    using Result = T;
    using Constant = T;
    using BuildFn = std::function<T(Ref&)>;
    static constexpr bool isAsync = false;
    static BuildFn constant(T v) {
        return [v = std::move(v)](Ref&) { return v; };
    }
};

template <class T>
struct FutureKind {
    using Element = FutureElement<T>;
    using Value = AsyncValue<T>;
    using Result = QFuture<T>;
    using Constant = T;
    using BuildFn = std::function<QFuture<T>(Ref&)>;
    static constexpr bool isAsync = true;
    static BuildFn constant(T v) {
        return [v = std::move(v)](Ref&) { return readyFuture<T>(v); };
    }
};

template <class T>
struct StreamKind {
    using Element = StreamElement<T>;
    using Value = AsyncValue<T>;
    using Result = Stream<T>;
    using Constant = T;
    using BuildFn = std::function<Stream<T>(Ref&)>;
    static constexpr bool isAsync = true;
    static BuildFn constant(T v) {
        return [v = std::move(v)](Ref&) { return Stream<T>::value(v); };
    }
};

template <class Kind>
std::shared_ptr<typename Kind::Element> makeElement(ProviderContainer& c, const char* name, Disposal d,
                                                    typename Kind::BuildFn build) {
    return std::make_shared<typename Kind::Element>(c, name ? name : "provider", d, std::move(build));
}

template <class Kind>
class BasicProvider : public ProviderHandleBase {
public:
    using Element = typename Kind::Element;
    using Value = typename Kind::Value;
    using BuildFn = typename Kind::BuildFn;
    static constexpr Channel channel = Channel::state;

    BasicProvider(const char* name, BuildFn build, Disposal disposal = Disposal::keepAlive)
        : ProviderHandleBase(name, disposal), build_(std::move(build)) {}

    Element& obtain(ProviderContainer& c) const {
        return c.obtainPlain<Element>(this, [&] { return makeElement<Kind>(c, name(), disposal(), build_); });
    }
    static Value get(Element& e) { return e.requireState(); }

    ProviderOverride overrideWith(BuildFn build) const {
        const void* key = this;
        const char* n = name();
        Disposal d = disposal();
        return ProviderOverride([key, n, d, build](ProviderContainer& c) {
            c.setPlainOverride(key,
                               [n, d, build](ProviderContainer& c2) { return makeElement<Kind>(c2, n, d, build); });
        });
    }
    // For asynchronous kinds: data with this value.
    ProviderOverride overrideWithValue(typename Kind::Constant value) const {
        return overrideWith(Kind::constant(std::move(value)));
    }
    FutureSelector<BasicProvider> future() const requires Kind::isAsync { return FutureSelector<BasicProvider>(*this); }

private:
    BuildFn build_;
};

template <class Kind, class A>
class Family {
public:
    using BuildFn = std::function<typename Kind::Result(Ref&, const A&)>;

    class Member {
    public:
        using Element = typename Kind::Element;
        using Value = typename Kind::Value;
        static constexpr Channel channel = Channel::state;

        Member(const Family* family, A arg) : family_(family), arg_(std::move(arg)) {}
        const A& argument() const { return arg_; }

        Element& obtain(ProviderContainer& c) const {
            return c.obtainMember<Element, A>(family_, arg_, [&] {
                return makeElement<Kind>(c, family_->name(), family_->disposal(), bind(family_->build_, arg_));
            });
        }
        static Value get(Element& e) { return e.requireState(); }
        ProviderElementBase* findIn(const ProviderContainer& c) const { return c.findMember(family_, arg_); }
        void invalidateIn(ProviderContainer& c) const { c.invalidateMember(family_, arg_); }

        ProviderOverride overrideWith(typename Kind::BuildFn build) const {
            const void* key = family_;
            const char* n = family_->name();
            Disposal d = family_->disposal();
            A arg = arg_;
            return ProviderOverride([key, n, d, build, arg](ProviderContainer& c) {
                c.familyStore<A>(key).memberOverrides[arg] = [n, d, build](ProviderContainer& c2) {
                    return makeElement<Kind>(c2, n, d, build);
                };
            });
        }
        ProviderOverride overrideWithValue(typename Kind::Constant value) const {
            return overrideWith(Kind::constant(std::move(value)));
        }
        FutureSelector<Member> future() const requires Kind::isAsync { return FutureSelector<Member>(*this); }

    private:
        const Family* family_;
        A arg_;
    };

    Family(const char* name, BuildFn build, Disposal disposal = Disposal::keepAlive)
        : name_(name), disposal_(disposal), build_(std::move(build)) {}
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    Member operator()(A arg) const { return Member(this, std::move(arg)); }
    const char* name() const { return name_; }
    Disposal disposal() const { return disposal_; }
    // Invalidates every member.
    void invalidateIn(ProviderContainer& c) const { c.invalidateFamily(this); }

    // Replaces the computation of every member.
    ProviderOverride overrideWith(BuildFn build) const {
        const void* key = this;
        const char* n = name_;
        Disposal d = disposal_;
        return ProviderOverride([key, n, d, build](ProviderContainer& c) {
            c.familyStore<A>(key).familyOverride = [n, d, build](ProviderContainer& c2, const A& arg) {
                return makeElement<Kind>(c2, n, d, bind(build, arg));
            };
        });
    }

private:
    static typename Kind::BuildFn bind(const BuildFn& build, const A& arg) {
        return [build, arg](Ref& ref) { return build(ref, arg); };
    }

    const char* name_;
    Disposal disposal_;
    BuildFn build_;
};

}  // namespace detail

// ---- the kinds ----

// A value computed from others: rebuilt when what it watched changes.
template <class T>
class Provider : public detail::BasicProvider<detail::ValueKind<T>> {
public:
    using detail::BasicProvider<detail::ValueKind<T>>::BasicProvider;
};

// A QFuture computation; its state is loading, then data or error.
template <class T>
class FutureProvider : public detail::BasicProvider<detail::FutureKind<T>> {
public:
    using detail::BasicProvider<detail::FutureKind<T>>::BasicProvider;
};

// A stream subscription, cancelled when the provider is rebuilt or disposed; its state is the
// latest event (loading before the first).
template <class T>
class StreamProvider : public detail::BasicProvider<detail::StreamKind<T>> {
public:
    using detail::BasicProvider<detail::StreamKind<T>>::BasicProvider;
};

template <class T, class A>
class ProviderFamily : public detail::Family<detail::ValueKind<T>, A> {
public:
    using detail::Family<detail::ValueKind<T>, A>::Family;
};

template <class T, class A>
class FutureProviderFamily : public detail::Family<detail::FutureKind<T>, A> {
public:
    using detail::Family<detail::FutureKind<T>, A>::Family;
};

template <class T, class A>
class StreamProviderFamily : public detail::Family<detail::StreamKind<T>, A> {
public:
    using detail::Family<detail::StreamKind<T>, A>::Family;
};

// ---- notifiers ----

// Base of the objects behind notifier providers. A rebuild of the provider makes a new notifier;
// the old one is no longer mounted and its state changes are ignored.
class NotifierBase : public std::enable_shared_from_this<NotifierBase> {
public:
    virtual ~NotifierBase() = default;
    bool mounted() const { return ref_ && ref_->mounted(); }

protected:
    // The Ref of the build that made this notifier.
    Ref& ref() const {
        if (!ref_) throw ProviderDisposedError("notifier used before its provider built it");
        return *ref_;
    }
    void requireMounted(const char* entry) const {
        checkThread(entry);
        if (!mounted()) throw ProviderDisposedError("notifier used after its provider was rebuilt or disposed");
    }
    // Throws ProviderThreadError off the container's thread (once built; before, nothing is shared).
    void checkThread(const char* entry) const {
        if (ref_) ref_->checkThread(entry);
    }

private:
    friend struct detail::NotifierAccess;
    mutable std::optional<Ref> ref_;
};

// A synchronous state with change notification. Subclasses implement build() (which may watch
// other providers through ref()) and change the state with setState().
template <class T>
class Notifier : public NotifierBase {
public:
    using State = T;
    virtual T build() = 0;
    // The current state; throws ProviderDisposedError once this notifier is no longer mounted.
    const T& state() const {
        requireMounted("Notifier::state");
        return element_->requireState();
    }

protected:
    // Replaces the state (listeners and dependants hear of it when it differs). Ignored once
    // this notifier is no longer mounted.
    void setState(T next) {
        checkThread("Notifier::setState");
        if (!mounted()) return;
        element_->setState(std::move(next));
    }

private:
    friend struct detail::NotifierAccess;
    detail::StateElement<T>* element_ = nullptr;
};

// An asynchronous state: build() returns a QFuture; the state is an AsyncValue.
template <class T>
class AsyncNotifier : public NotifierBase {
public:
    using ValueType = T;
    virtual QFuture<T> build() = 0;
    const AsyncValue<T>& state() const {
        requireMounted("AsyncNotifier::state");
        return element_->requireState();
    }
    // The next outcome of this provider.
    QFuture<T> future() const {
        requireMounted("AsyncNotifier::future");
        return element_->future();
    }

protected:
    // Ignored once this notifier is no longer mounted. An error keeps the data there was.
    void setState(AsyncValue<T> next) {
        checkThread("AsyncNotifier::setState");
        if (!mounted()) return;
        element_->resolve(std::move(next));
    }
    // Loading (keeping the current data) until `work` finishes, then its data or error. A later
    // call, a rebuild or a disposal makes the outcome of an earlier one be dropped.
    void track(QFuture<T> work) {
        checkThread("AsyncNotifier::track");
        if (!mounted()) return;
        const auto serial = ++trackSerial_;
        if (work.isFinished()) {
            setState(asyncValueOf(work));
            return;
        }
        setState(AsyncValue<T>::loading().withPrevious(state()));
        std::weak_ptr<NotifierBase> weak = weak_from_this();
        auto deliver = [weak, serial](AsyncValue<T> value) {
            auto self = std::static_pointer_cast<AsyncNotifier>(weak.lock());
            if (!self || self->trackSerial_ != serial) return;
            self->setState(std::move(value));
        };
        whenFinished(work, ref().context(), [deliver](QFuture<T> done) { deliver(asyncValueOf(done)); });
    }

private:
    friend struct detail::NotifierAccess;
    detail::AsyncElement<T>* element_ = nullptr;
    std::uint64_t trackSerial_ = 0;
};

namespace detail {

struct NotifierAccess {
    template <class N, class E>
    static void attach(N& notifier, E* element, const Ref& ref) {
        notifier.element_ = element;
        static_cast<NotifierBase&>(notifier).ref_ = ref;
    }
};

template <class N, class Base>
N& NotifierElementOf<N, Base>::makeNotifier(Ref& ref) {
    notifier_ = factory_();
    NotifierAccess::attach(*notifier_, static_cast<Base*>(this), ref);
    return *notifier_;
}

template <class N>
void NotifierElement<N>::performBuild(Ref& ref) {
    this->setState(this->makeNotifier(ref).build());
}

template <class N>
void AsyncNotifierElement<N>::performBuild(Ref& ref) {
    this->startLoading();
    this->follow(this->makeNotifier(ref).build());
}

template <class N, class E>
class BasicNotifierProvider : public ProviderHandleBase {
public:
    using Element = E;
    using Value = typename E::State;
    using Factory = std::function<std::shared_ptr<N>()>;
    static constexpr Channel channel = Channel::state;

    // The notifier made with its default constructor, or by `factory`.
    explicit BasicNotifierProvider(const char* name, Disposal disposal = Disposal::keepAlive)
        : BasicNotifierProvider(
              name, [] { return std::make_shared<N>(); }, disposal) {}
    BasicNotifierProvider(const char* name, Factory factory, Disposal disposal = Disposal::keepAlive)
        : ProviderHandleBase(name, disposal), factory_(std::move(factory)) {}

    Element& obtain(ProviderContainer& c) const {
        return c.obtainPlain<Element>(this, [&] { return make(c, name(), disposal(), factory_); });
    }
    static Value get(Element& e) { return e.requireState(); }
    NotifierSelector<BasicNotifierProvider> notifier() const { return NotifierSelector<BasicNotifierProvider>(*this); }

    // Another notifier (a fake in tests, or one holding given values).
    ProviderOverride overrideWith(Factory factory) const {
        const void* key = this;
        const char* n = name();
        Disposal d = disposal();
        return ProviderOverride([key, n, d, factory](ProviderContainer& c) {
            c.setPlainOverride(key, [n, d, factory](ProviderContainer& c2) { return make(c2, n, d, factory); });
        });
    }

private:
    static std::shared_ptr<Element> make(ProviderContainer& c, const char* name, Disposal d, Factory f) {
        return std::make_shared<Element>(c, name ? name : "provider", d, std::move(f));
    }
    Factory factory_;
};

}  // namespace detail

// A provider whose state is held and changed by a Notifier<T> subclass N.
template <class N>
class NotifierProvider : public detail::BasicNotifierProvider<N, detail::NotifierElement<N>> {
public:
    using detail::BasicNotifierProvider<N, detail::NotifierElement<N>>::BasicNotifierProvider;
};

// A provider whose AsyncValue state is held and changed by an AsyncNotifier<T> subclass N.
template <class N>
class AsyncNotifierProvider : public detail::BasicNotifierProvider<N, detail::AsyncNotifierElement<N>> {
public:
    using detail::BasicNotifierProvider<N, detail::AsyncNotifierElement<N>>::BasicNotifierProvider;
    detail::FutureSelector<AsyncNotifierProvider> future() const {
        return detail::FutureSelector<AsyncNotifierProvider>(*this);
    }
};

// The notifier of a StateProvider: a plain value that anyone may set.
template <class T>
class StateController : public Notifier<T> {
public:
    explicit StateController(std::function<T(Ref&)> initial) : initial_(std::move(initial)) {}
    T build() override { return initial_(this->ref()); }
    void set(T value) { this->setState(std::move(value)); }
    template <class F>
    void update(F&& f) {
        this->checkThread("StateController::update");
        if (this->mounted()) this->setState(f(this->state()));
    }

private:
    std::function<T(Ref&)> initial_;
};

// A plain value, initially what `initial` gives; changed through
// `container.read(provider.notifier())->set(value)`.
template <class T>
class StateProvider : public NotifierProvider<StateController<T>> {
public:
    StateProvider(const char* name, std::function<T(Ref&)> initial, Disposal disposal = Disposal::keepAlive)
        : NotifierProvider<StateController<T>>(
              name, [initial] { return std::make_shared<StateController<T>>(initial); }, disposal) {}
    ProviderOverride overrideWithValue(T value) const {
        return this->overrideWith(
            [value] { return std::make_shared<StateController<T>>([value](Ref&) { return value; }); });
    }
};

}  // namespace qv
