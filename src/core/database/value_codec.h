#pragma once

// Conversions of column values between memory and SQL, the text form and the JSON form.
#include "core/database/sql_value.h"
#include "core/text/number_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv {
class Decimal;
class DateTime;
}  // namespace qv

namespace qv::db {
class StatementRow;
}

namespace qv::db::codec {

template <class T>
struct Tag {};

inline SqlValue toSql(const std::string& v) {
    return SqlValue(v);
}
inline SqlValue toSql(std::int64_t v) {
    return SqlValue(v);
}
inline SqlValue toSql(double v) {
    return SqlValue(v);
}
inline SqlValue toSql(bool v) {
    return SqlValue(std::int64_t{v ? 1 : 0});
}
SqlValue toSql(const DateTime& v);  // whole Unix seconds, the fraction dropped
std::int64_t unixSeconds(const DateTime& v);  // the same number
SqlValue toSql(const Decimal& v);   // canonical text
template <class T>
SqlValue toSql(const std::optional<T>& v) {
    return v ? toSql(*v) : SqlValue();
}

// From a non-NULL SQL value; a value of the wrong shape throws RowFormatException.
std::string fromSql(Tag<std::string>, const SqlValue& v);
std::int64_t fromSql(Tag<std::int64_t>, const SqlValue& v);
double fromSql(Tag<double>, const SqlValue& v);
bool fromSql(Tag<bool>, const SqlValue& v);
DateTime fromSql(Tag<DateTime>, const SqlValue& v);  // the instant in local time
Decimal fromSql(Tag<Decimal>, const SqlValue& v);

// The same conversions from a non-NULL column of the row a statement stands on, read in place.
std::string fromColumn(Tag<std::string>, const StatementRow& row, int i);
std::int64_t fromColumn(Tag<std::int64_t>, const StatementRow& row, int i);
double fromColumn(Tag<double>, const StatementRow& row, int i);
bool fromColumn(Tag<bool>, const StatementRow& row, int i);
DateTime fromColumn(Tag<DateTime>, const StatementRow& row, int i);
Decimal fromColumn(Tag<Decimal>, const StatementRow& row, int i);

// Plain text form of a value, as rows and partial rows print it.
inline std::string text(const std::string& v) {
    return v;
}
inline std::string text(std::int64_t v) {
    return intText(v);
}
std::string text(double v);
inline std::string text(bool v) {
    return v ? "true" : "false";
}
std::string text(const DateTime& v);  // "2024-03-05 12:00:00.000Z"
std::string text(const Decimal& v);
template <class T>
std::string text(const std::optional<T>& v) {
    return v ? text(*v) : std::string("null");
}

// Milliseconds since the epoch, for the JSON form.
std::int64_t epochMillis(const DateTime& v);
std::string canonical(const Decimal& v);

std::size_t hashOf(const std::string& v);
std::size_t hashOf(std::int64_t v);
std::size_t hashOf(double v);
std::size_t hashOf(bool v);
std::size_t hashOf(const DateTime& v);
std::size_t hashOf(const Decimal& v);
template <class T>
std::size_t hashOf(const std::optional<T>& v) {
    return v ? hashOf(*v) : 0x9e3779b9u;
}

}  // namespace qv::db::codec
