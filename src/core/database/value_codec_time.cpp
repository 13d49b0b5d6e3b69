// The column conversions of date-times.
#include "core/database/value_codec.h"

#include "core/database/database_error.h"
#include "core/database/statement_row.h"
#include "core/time/date_time.h"

#include <functional>

namespace qv::db::codec {

// Stored as an integer of whole seconds, so microseconds and the UTC flag do not survive a round
// trip through the column.
SqlValue toSql(const DateTime& v) {
    return SqlValue(unixSeconds(v));
}

std::int64_t unixSeconds(const DateTime& v) {
    // Whole seconds, the fraction dropped toward zero: the instant, whatever its zone.
    return static_cast<std::int64_t>(v.microsecondsSinceEpoch() / kMicrosecondsPerSecond);
}

DateTime fromSql(Tag<DateTime>, const SqlValue& v) {
    // Only integer and real values count as seconds; anything else throws, with the offending
    // value quoted in the message.
    if (!v.isInt() && !v.isReal())
        throw RowFormatException("Expected Unix seconds but the column holds \"" + v.toText() + "\"");
    return DateTime::fromUnixSeconds(v.toInt(), false);
}

// An integer cell is decoded straight from the row, with no SqlValue in between. Other types go
// through fromSql, which accepts a real and throws for the rest.
DateTime fromColumn(Tag<DateTime> t, const StatementRow& row, int i) {
    if (row.type(i) == StatementRow::Type::Integer) return DateTime::fromUnixSeconds(row.integer(i), false);
    return fromSql(t, row.value(i));
}

std::string text(const DateTime& v) {
    std::string s = v.toIso8601String();
    // Only the first T changes: 2025-01-31T08:15:02.123456Z becomes 2025-01-31 08:15:02.123456Z.
    if (const auto t = s.find('T'); t != std::string::npos) s[t] = ' ';
    return s;
}

std::int64_t epochMillis(const DateTime& v) {
    return v.millisecondsSinceEpoch();
}

std::size_t hashOf(const DateTime& v) {
    // Hashes the full microseconds, not the stored seconds, and mixes in the UTC flag so that one
    // instant held as UTC and as non-UTC gives different hashes.
    return std::hash<std::int64_t>{}(v.microsecondsSinceEpoch()) ^ (v.isUtc() ? 0x5bd1e995u : 0u);
}

}  // namespace qv::db::codec
