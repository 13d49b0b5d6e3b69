#include "core/database/value_codec.h"

#include "core/database/database_error.h"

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
    if (v.isBlob()) return std::string(v.blob().begin(), v.blob().end());
    return v.toText();
}

std::int64_t fromSql(Tag<std::int64_t>, const SqlValue& v) {
    if (v.isInt()) return v.toInt();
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

std::string text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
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
