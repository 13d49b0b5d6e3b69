/*
 * Holds the localized resources loaded for a host widget and finds them for widgets below it.
 * Construction, a new locale and new delegates all go through load, which swaps in a complete set
 * of resources and then emits resourcesChanged. Lookups climb the parent chain through a registry
 * keyed by host, and findOrApplication falls back to one application-wide scope.
 */
#include "l10n/localizations_scope.h"

#include "core/async/continue_on.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <string>

#include "l10n/localization_error.h"
#include "l10n/localizations_delegate.h"

namespace qv::l10n {

namespace {

// Host widget → its scope. The UI thread is the only user.
QHash<const QWidget*, LocalizationsScope*>& registry() {
    static QHash<const QWidget*, LocalizationsScope*> scopes;
    return scopes;
}

// QPointer turns null when the scope is destroyed, so application() then returns null and not a
// dangling pointer.
QPointer<LocalizationsScope>& applicationScope() {
    static QPointer<LocalizationsScope> scope;
    return scope;
}

}  // namespace

LocalizationsScope::LocalizationsScope(QWidget* host, const Locale& locale, Delegates delegates)
    : QObject(host), host_(host), locale_(locale), delegates_(std::move(delegates)) {
    if (host_ == nullptr) throw LocalizationError("A localizations scope needs a host widget");
    load({});
    // Registered last: if load throws, the destructor does not run, and an earlier insert would
    // leave a dangling entry behind.
    registry().insert(host_, this);
}

LocalizationsScope::~LocalizationsScope() {
    auto it = registry().find(host_);
    // A later scope on the same host replaces the entry, so a scope removes only its own. host_
    // serves purely as a key here and is not dereferenced.
    if (it != registry().end() && it.value() == this) registry().erase(it);
}

void LocalizationsScope::setLocale(const Locale& locale) {
    if (locale == locale_) return;
    locale_ = locale;
    load({});
}

// Carries over resources whose delegate need not reload. This must happen before delegates_ is
// replaced, because each new delegate is compared with the old ones. A type with no resource yet
// is not kept, so load fetches it.
void LocalizationsScope::setDelegates(Delegates delegates) {
    std::vector<Entry> keep;
    for (const LocalizationsDelegateBase* next : delegates) {
        for (const LocalizationsDelegateBase* old : delegates_) {
            if (old->type() == next->type() && !next->shouldReload(*old)) {
                if (auto kept = resourceFor(next->type())) keep.push_back({next->type(), kept});
                break;
            }
        }
    }
    delegates_ = std::move(delegates);
    load(keep);
}

void LocalizationsScope::load(const std::vector<Entry>& keep) {
    // Identifies this load. If load 2 is still waiting when load 3 starts, the callbacks of load 2
    // find 2 != 3 and drop their results.
    const quint64 generation = ++generation_;
    struct Loading {
        std::type_index type;
        QFuture<std::shared_ptr<const void>> future;
    };
    std::vector<Entry> loaded = keep;
    std::vector<Loading> pending;
    for (const LocalizationsDelegateBase* delegate : delegates_) {
        if (!delegate->isSupported(locale_)) continue;
        bool seen = false;  // the first delegate of a type wins
        // Kept entries count as seen too, which is what spares them a second load.
        for (const Entry& e : loaded) seen = seen || e.type == delegate->type();
        for (const Loading& p : pending) seen = seen || p.type == delegate->type();
        if (seen) continue;
        QFuture<std::shared_ptr<const void>> future = delegate->loadErased(locale_);
        // A result that is already there is taken at once, so when no delegate has to wait, the
        // new resources are in place before load returns.
        if (future.isFinished()) {
            loaded.push_back({delegate->type(), future.result()});
        } else {
            pending.push_back({delegate->type(), std::move(future)});
        }
    }
    if (pending.empty()) {
        resources_ = std::move(loaded);
        emit resourcesChanged();
        return;
    }
    // Asynchronous delegates: the screens keep the old resources until all are in, and a
    // newer load supersedes this one.
    auto state = std::make_shared<std::pair<std::vector<Entry>, std::size_t>>(std::move(loaded), pending.size());
    // The callbacks share one state: the entries gathered so far and the number still outstanding.
    // With two pending, the first arrival lowers it to 1 and the second to 0, which publishes the
    // set.
    for (Loading& p : pending) {
        const std::type_index type = p.type;
        // Not QFuture::then(context): on Qt 6.4 that breaks when the scope goes away first.
        whenFinished(p.future, this, [this, state, type, generation](const QFuture<std::shared_ptr<const void>>& f) {
            if (generation != generation_ || f.isCanceled() || f.resultCount() == 0) return;
            std::shared_ptr<const void> resource = f.result();
            state->first.push_back({type, std::move(resource)});
            if (--state->second == 0) {
                resources_ = std::move(state->first);
                emit resourcesChanged();
            }
        });
    }
}

std::shared_ptr<const void> LocalizationsScope::resourceFor(std::type_index type) const {
    for (const Entry& e : resources_) {
        if (e.type == type) return e.resource;
    }
    return nullptr;
}

LocalizationsScope* LocalizationsScope::find(const QWidget* widget) {
    const auto& scopes = registry();
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        auto it = scopes.constFind(w);
        if (it != scopes.constEnd()) return it.value();
    }
    return nullptr;
}

LocalizationsScope* LocalizationsScope::application() {
    return applicationScope().data();
}

void LocalizationsScope::setApplication(LocalizationsScope* scope) {
    applicationScope() = scope;
}

LocalizationsScope* LocalizationsScope::findOrApplication(const QWidget* widget) {
    if (LocalizationsScope* scope = widget ? find(widget) : nullptr) return scope;
    return application();
}

// Returns a plain pointer that shares no ownership: the scope keeps the resource alive only until
// a load replaces its set, so fetch it again after resourcesChanged. The application scope is not
// consulted.
const void* LocalizationsScope::requireResource(const QWidget* widget, std::type_index type, const char* typeName) {
    // Nested scopes: the nearest one that holds the type answers.
    for (const QWidget* w = widget; w != nullptr;) {
        LocalizationsScope* scope = find(w);
        if (scope == nullptr) break;
        if (auto resource = scope->resourceFor(type)) return resource.get();
        // Continues above the host, since searching from the host again would find the same scope
        // forever.
        w = scope->host_->parentWidget();
    }
    throw LocalizationsNotFound(std::string("No localizations scope above this widget holds ") + typeName +
                                "; install a LocalizationsScope on an ancestor first");
}

}  // namespace qv::l10n
