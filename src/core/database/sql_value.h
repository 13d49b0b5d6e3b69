#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qv::db {

using Blob = std::vector<std::uint8_t>;

// One SQL value as SQLite holds it.
class SqlValue {
public:
    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(std::int64_t v) : v_(v) {}
    SqlValue(int v) : v_(std::int64_t{v}) {}
    SqlValue(double v) : v_(v) {}
    SqlValue(std::string v) : v_(std::move(v)) {}
    SqlValue(const char* v) : v_(std::string(v)) {}
    SqlValue(std::string_view v) : v_(std::string(v)) {}
    SqlValue(Blob v) : v_(std::move(v)) {}
    // A text type that turns into a std::string and a std::string_view alike (a shared text, say) is
    // stored as its string.
    template <class T>
        requires(!std::is_same_v<T, std::string> && !std::is_convertible_v<const T&, const char*> &&
                 std::is_convertible_v<const T&, const std::string&> &&
                 std::is_convertible_v<const T&, std::string_view>)
    SqlValue(const T& v) : v_(std::string(static_cast<const std::string&>(v))) {}

    bool isNull() const { return v_.index() == 0; }
    bool isInt() const { return v_.index() == 1; }
    bool isReal() const { return v_.index() == 2; }
    bool isText() const { return v_.index() == 3; }
    bool isBlob() const { return v_.index() == 4; }

    // Lenient accessors in SQLite's own way: a number read as text gives its digits, and so on.
    std::int64_t toInt() const;
    double toReal() const;
    std::string toText() const;
    const Blob& blob() const { return std::get<Blob>(v_); }
    const std::string& text() const { return std::get<std::string>(v_); }

    bool operator==(const SqlValue&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, Blob> v_;
};

using SqlArgs = std::vector<SqlValue>;

}  // namespace qv::db
