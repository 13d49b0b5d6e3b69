#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace qv {

// One member of a closed vocabulary: its value, its member name and the text it is stored under.
template <typename E>
struct EnumEntry {
    E value;
    std::string_view member;
    std::string_view stored;
};

// A member's names alone; its value is its position in the list.
struct EnumNames {
    std::string_view member;
    std::string_view stored;
};

namespace enum_table {

// The entries of a list given in declared order.
template <typename E, std::size_t N>
constexpr std::array<EnumEntry<E>, N> inOrder(const EnumNames (&names)[N]) {
    std::array<EnumEntry<E>, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = {static_cast<E>(i), names[i].member, names[i].stored};
    return out;
}

constexpr std::size_t count(std::initializer_list<int> members) {
    return members.size();
}

// Exact match (case-sensitive, untrimmed) against the stored strings in declared order.
template <typename E, std::size_t N>
constexpr std::optional<E> find(const std::array<EnumEntry<E>, N>& table, std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    for (const auto& entry : table)
        if (entry.stored == *text) return entry.value;
    return std::nullopt;
}

template <typename E, std::size_t N>
constexpr const EnumEntry<E>& entry(const std::array<EnumEntry<E>, N>& table, E value) {
    return table[static_cast<std::size_t>(value)];
}

// True when every entry sits at its member's position, which `entry` relies on.
template <typename E, std::size_t N>
constexpr bool inDeclaredOrder(const std::array<EnumEntry<E>, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(table[i].value) != i) return false;
    return true;
}

// The members of a table, in its order.
template <typename E, std::size_t N>
constexpr std::array<E, N> values(const std::array<EnumEntry<E>, N>& table) {
    std::array<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].value;
    return out;
}

// "TypeName.member", the form used in log and debug texts.
inline std::string textForm(std::string_view typeName, std::string_view member) {
    std::string out;
    out.reserve(typeName.size() + 1 + member.size());
    out.append(typeName).append(".").append(member);
    return out;
}

}  // namespace enum_table
}  // namespace qv

// A closed vocabulary is listed once, as a macro taking X(member, "stored text"):
//
//   #define QV_COST_BASIS_METHODS(X) X(fifo, "fifo") X(lifo, "lifo")
//
// QV_STORED_ENUM in the header declares the enum and what QV_ENUM_TABLE defines; QV_STORED_ENUM_TABLE
// in the .cpp defines them over a table of the list (for the file's own look-ups).
#define QV_STORED_ENUM_MEMBER(member, stored) member,
#define QV_STORED_ENUM_ONE(member, stored) 0,
#define QV_STORED_ENUM_NAMES(member, stored) {#member, stored},

#define QV_STORED_ENUM(E, LIST, allName, storedName)                                     \
    enum class E : std::uint8_t { LIST(QV_STORED_ENUM_MEMBER) };                         \
    const std::array<E, ::qv::enum_table::count({LIST(QV_STORED_ENUM_ONE)})>& allName(); \
    std::string_view storedName(E value);                                                \
    std::string_view memberName(E value);                                                \
    std::string toString(E value); /* "E.member" */

#define QV_STORED_ENUM_TABLE(E, LIST, table, allName, storedName)                      \
    namespace {                                                                        \
    constexpr auto table = ::qv::enum_table::inOrder<E>({LIST(QV_STORED_ENUM_NAMES)}); \
    }                                                                                  \
    QV_ENUM_TABLE(E, table, allName, storedName)

// Defines, over a table whose entries stand in declared order, `allName()` (the members in order),
// `storedName(E)` (the stored text), `memberName(E)` and `toString(E)` ("E.member").
#define QV_ENUM_TABLE(E, table, allName, storedName)                     \
    static_assert(::qv::enum_table::inDeclaredOrder(table));             \
    const std::array<E, std::tuple_size_v<decltype(table)>>& allName() { \
        static constexpr auto all = ::qv::enum_table::values(table);     \
        return all;                                                      \
    }                                                                    \
    std::string_view storedName(E value) {                               \
        return ::qv::enum_table::entry(table, value).stored;             \
    }                                                                    \
    std::string_view memberName(E value) {                               \
        return ::qv::enum_table::entry(table, value).member;             \
    }                                                                    \
    std::string toString(E value) {                                      \
        return ::qv::enum_table::textForm(#E, memberName(value));        \
    }
