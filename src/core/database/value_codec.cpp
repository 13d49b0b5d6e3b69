/*
 * Converts non-NULL SQL values to strings, integers, doubles and booleans, and gives such values a
 * text form and a hash. fromColumn reads the expected storage type straight from the statement's
 * row and hands anything else to fromSql, which accepts related types or throws through
 * wrongShape. Both paths must agree on the types they share.
 */
#include "core/database/value_codec.h"

#include "core/database/database_error.h"
#include "core/database/statement_row.h"

#include <charconv>
#include <cmath>
#include <functional>

namespace qv::db::codec {

namespace {
[[noreturn]] void wrongShape(const SqlValue& v, const char* expected) {
    throw RowFormatException("Expected " + std::string(expected) + " but the column holds \"" + v.toText() + "\"");
}
}  // namespace

std::string fromSql(Tag<std::string>, const SqlValue& v) {
    if (v.isText()) return v.text();
    // Blob bytes are copied as they are, without a look at their encoding.
    if (v.isBlob()) return std::string(v.blob().begin(), v.blob().end());
    return v.toText();
}

std::int64_t fromSql(Tag<std::int64_t>, const SqlValue& v) {
    if (v.isInt()) return v.toInt();
    // The cast cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (v.isReal()) return static_cast<std::int64_t>(v.toReal());
    wrongShape(v, "an integer");
}

double fromSql(Tag<double>, const SqlValue& v) {
    if (v.isReal() || v.isInt()) return v.toReal();
    wrongShape(v, "a number");
}

bool fromSql(Tag<bool>, const SqlValue& v) {
    if (v.isInt()) return v.toInt() != 0;  // 0 is false, anything else true
    if (v.isReal()) return v.toReal() != 0;
    wrongShape(v, "a boolean");
}

// The common shapes are read in place; any other goes through the generic value, with its errors.
std::string fromColumn(Tag<std::string> t, const StatementRow& row, int i) {
    if (row.type(i) == StatementRow::Type::Text) return std::string(row.text(i));
    return fromSql(t, row.value(i));
}

std::int64_t fromColumn(Tag<std::int64_t> t, const StatementRow& row, int i) {
    if (row.type(i) == StatementRow::Type::Integer) return row.integer(i);
    return fromSql(t, row.value(i));
}

double fromColumn(Tag<double> t, const StatementRow& row, int i) {
    switch (row.type(i)) {
    case StatementRow::Type::Real:
        return row.real(i);
    case StatementRow::Type::Integer:
        return static_cast<double>(row.integer(i));
    default:
        return fromSql(t, row.value(i));
    }
}

bool fromColumn(Tag<bool> t, const StatementRow& row, int i) {
    if (row.type(i) == StatementRow::Type::Integer) return row.integer(i) != 0;
    return fromSql(t, row.value(i));
}

std::string text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
    // Marks whole numbers as real: 3 becomes "3.0", while "1e+30" already has an e and stays.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

std::size_t hashOf(const std::string& v) {
    return std::hash<std::string>{}(v);
}
std::size_t hashOf(std::int64_t v) {
    return std::hash<std::int64_t>{}(v);
}
std::size_t hashOf(double v) {
    return std::hash<double>{}(v);
}
std::size_t hashOf(bool v) {
    return v ? 1231 : 1237;
}

}  // namespace qv::db::codec
