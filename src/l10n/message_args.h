#pragma once

#include <QString>
#include <QStringView>

#include <concepts>
#include <string_view>

#include "l10n/catalog_table.h"

namespace qv::l10n {

// An integer in plain decimal digits: a leading '-' when negative, no grouping, ASCII
// digits whatever the locale. Lives on the caller's stack.
class IntText {
public:
    explicit IntText(qint64 value);
    IntText(const IntText&) = delete;
    IntText& operator=(const IntText&) = delete;
    QStringView view() const { return QStringView(buffer_ + start_, kCapacity - start_); }

private:
    static constexpr int kCapacity = 20;  // "-9223372036854775808"
    char16_t buffer_[kCapacity];
    int start_ = kCapacity;
};

// An argument shown by its text form: texts as they are, integers as IntText does,
// floating-point values in their shortest round-trip form, UTF-8 byte strings decoded.
class AnyArg {
public:
    AnyArg(QStringView text) : view_(text) {}
    AnyArg(const QString& text) : view_(text) {}
    AnyArg(const char16_t* text) : view_(text) {}
    AnyArg(const char* utf8) : owned_(QString::fromUtf8(utf8)), view_(owned_) {}
    AnyArg(std::string_view utf8)
        : owned_(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))), view_(owned_) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) AnyArg(T value)
        : view_(formatInteger(static_cast<qint64>(value))) {}
    AnyArg(double value);
    AnyArg(bool value) : view_(value ? u"true" : u"false") {}

    AnyArg(const AnyArg&) = delete;
    AnyArg& operator=(const AnyArg&) = delete;

    QStringView view() const { return view_; }

private:
    QStringView formatInteger(qint64 value);

    // Declared first: formatInteger writes it while view_ is being initialised.
    char16_t digits_[20];
    QString owned_;
    QStringView view_;
};

// Joins literal segments from the pool and argument slots, allocating once.
QString composeMessage(const TextSpan* segments, std::uint32_t count, const QStringView* args);

}  // namespace qv::l10n
