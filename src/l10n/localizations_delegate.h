#pragma once

#include <QFuture>

#include <memory>
#include <typeindex>

namespace qv::l10n {

class Locale;

// Loads one type of localized resources for a locale. Delegates are long-lived constants;
// a scope keeps pointers to them.
class LocalizationsDelegateBase {
public:
    virtual ~LocalizationsDelegateBase() = default;

    virtual std::type_index type() const = 0;
    virtual bool isSupported(const Locale& locale) const = 0;
    // True when a scope that switches from `old` to this delegate must load again.
    virtual bool shouldReload(const LocalizationsDelegateBase& old) const = 0;
    virtual QFuture<std::shared_ptr<const void>> loadErased(const Locale& locale) const = 0;
};

template <class T>
class LocalizationsDelegate : public LocalizationsDelegateBase {
public:
    std::type_index type() const final { return typeid(T); }

    // May throw for an unsupported locale, before any future exists.
    virtual QFuture<std::shared_ptr<const T>> load(const Locale& locale) const = 0;

    QFuture<std::shared_ptr<const void>> loadErased(const Locale& locale) const final {
        return load(locale).then(
            [](std::shared_ptr<const T> loaded) { return std::shared_ptr<const void>(std::move(loaded)); });
    }
};

}  // namespace qv::l10n
