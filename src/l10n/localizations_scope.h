#pragma once

#include <QObject>

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "l10n/locale.h"

class QWidget;

namespace qv::l10n {

class LocalizationsDelegateBase;

// Holds the localized resources of one locale for a widget and everything below it.
// Created as a child of its host widget and found from any descendant. Delegates are
// constants that must outlive the scope. UI thread only.
class LocalizationsScope : public QObject {
    Q_OBJECT

public:
    using Delegates = std::vector<const LocalizationsDelegateBase*>;

    // Loads every supported delegate for `locale` now (synchronous delegates complete
    // before this returns). Throws what a delegate's load throws.
    LocalizationsScope(QWidget* host, const Locale& locale, Delegates delegates);
    ~LocalizationsScope() override;

    const Locale& locale() const { return locale_; }
    const Delegates& delegates() const { return delegates_; }

    // Loads everything again for another locale; no-op for the same locale.
    void setLocale(const Locale& locale);
    // Replaces the delegates; a type is loaded again only when it is new or its new
    // delegate asks to reload.
    void setDelegates(Delegates delegates);

    // The nearest scope at or above the widget, or nullptr.
    static LocalizationsScope* find(const QWidget* widget);

    // The scope of the application's window (set by the root view), or nullptr. A widget built
    // before it joins the window (a page under construction) takes its words from here.
    static LocalizationsScope* application();
    static void setApplication(LocalizationsScope* scope);
    // find(), or the application's scope when the widget sits under none.
    static LocalizationsScope* findOrApplication(const QWidget* widget);

    template <class T>
    std::shared_ptr<const T> resource() const {
        return std::static_pointer_cast<const T>(resourceFor(typeid(T)));
    }

    // The resource of type T of the nearest scope above the widget.
    // Throws LocalizationsNotFound when no scope above it holds one.
    template <class T>
    static const T& resourceOf(const QWidget* widget) {
        return *static_cast<const T*>(requireResource(widget, typeid(T), typeid(T).name()));
    }

signals:
    // Emitted after the resources of a new locale (or new delegates) are in place.
    void resourcesChanged();

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<const void> resource;
    };

    std::shared_ptr<const void> resourceFor(std::type_index type) const;
    static const void* requireResource(const QWidget* widget, std::type_index type, const char* typeName);
    void load(const std::vector<Entry>& keep);

    QWidget* host_;
    Locale locale_;
    Delegates delegates_;
    std::vector<Entry> resources_;
    quint64 generation_ = 0;
};

}  // namespace qv::l10n
