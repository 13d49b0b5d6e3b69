#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qv {
class Decimal;
class DateTime;
}  // namespace qv

namespace qv::db {

// How a column's value is held in memory and stored.
enum class ColumnKind : std::uint8_t { Text, Integer, Real, Bool, DateTime, Decimal };

// The ON DELETE action of a foreign key.
enum class OnDelete : std::uint8_t { None, Restrict, Cascade, SetNull };

// One column of a table description. Built at compile time from the column list of a table.
struct ColumnDef {
    ColumnKind kind{};
    bool nullable = false;
    bool requiredOnInsert = false;
    const char* field = nullptr;    // camelCase: field, JSON key, validation name
    const char* sqlName = nullptr;  // snake_case; derived from field unless given
    const char* defaultSql = nullptr;
    int minLength = -1;
    int maxLength = -1;
    const char* refTable = nullptr;
    const char* refColumn = "id";
    OnDelete onDelete = OnDelete::None;
    bool rowidKey = false;  // an INTEGER key SQLite assigns when absent

    template <class Tag>
    static constexpr ColumnDef of(const char* field, bool required) {
        ColumnDef c;
        c.kind = Tag::kind;
        c.nullable = Tag::nullable;
        c.requiredOnInsert = required;
        c.field = field;
        return c;
    }
    // Length bounds of a text, in UTF-16 code units, checked before writing.
    constexpr ColumnDef len(int lo, int hi) const {
        auto c = *this;
        c.minLength = lo;
        c.maxLength = hi;
        return c;
    }
    // An SQL literal: 'text' (quotes doubled), 0, 1, 42.
    constexpr ColumnDef dflt(const char* sql) const {
        auto c = *this;
        c.defaultSql = sql;
        return c;
    }
    constexpr ColumnDef ref(const char* table, OnDelete action, const char* column = "id") const {
        auto c = *this;
        c.refTable = table;
        c.onDelete = action;
        c.refColumn = column;
        return c;
    }
    constexpr ColumnDef named(const char* sql) const {
        auto c = *this;
        c.sqlName = sql;
        return c;
    }
    constexpr ColumnDef rowid() const {
        auto c = *this;
        c.rowidKey = true;
        return c;
    }
};

inline constexpr OnDelete Restrict = OnDelete::Restrict;
inline constexpr OnDelete Cascade = OnDelete::Cascade;
inline constexpr OnDelete SetNull = OnDelete::SetNull;

// A column is required on insert exactly when it is NOT NULL without a default.
template <std::size_t N>
constexpr bool checkColumns(const ColumnDef (&cols)[N]) {
    for (const auto& c : cols) {
        const bool expected = !c.nullable && c.defaultSql == nullptr && !c.rowidKey;
        if (c.requiredOnInsert != expected) return false;
        if (c.minLength >= 0 && c.kind != ColumnKind::Text) return false;
    }
    return true;
}

// Column kind tags used in table descriptions: Field is the row's member type, Base the value type.
namespace col {
#define QV_DB_KIND(Name, T, K)                            \
    struct Name {                                         \
        using Base = T;                                   \
        using Field = T;                                  \
        static constexpr ColumnKind kind = ColumnKind::K; \
        static constexpr bool nullable = false;           \
    };                                                    \
    struct Opt##Name {                                    \
        using Base = T;                                   \
        using Field = std::optional<T>;                   \
        static constexpr ColumnKind kind = ColumnKind::K; \
        static constexpr bool nullable = true;            \
    };
QV_DB_KIND(Text, std::string, Text)
QV_DB_KIND(Int, std::int64_t, Integer)
QV_DB_KIND(Real, double, Real)
QV_DB_KIND(Bool, bool, Bool)
QV_DB_KIND(Time, ::qv::DateTime, DateTime)
QV_DB_KIND(Dec, ::qv::Decimal, Decimal)
#undef QV_DB_KIND
}  // namespace col

// A member of a partial row: absent, present with NULL, or present with a value.
template <class T>
class Value {
public:
    Value() = default;
    Value(std::nullopt_t) : state_(State::Null) {}
    Value(const std::optional<T>& v) : state_(v ? State::Present : State::Null) {
        if (v) value_ = *v;
    }
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Value> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>) Value(U&& v)
        : state_(State::Present), value_(std::forward<U>(v)) {}

    static Value absent() { return Value(); }
    static Value null() { return Value(std::nullopt); }

    bool present() const { return state_ != State::Absent; }
    bool isNull() const { return state_ == State::Null; }
    bool hasValue() const { return state_ == State::Present; }
    const T& value() const { return *value_; }

    bool operator==(const Value&) const = default;

private:
    enum class State : std::uint8_t { Absent, Null, Present };
    State state_ = State::Absent;
    std::optional<T> value_;
};

}  // namespace qv::db
