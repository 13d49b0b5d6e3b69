#pragma once

// The JSON of the dashboard documents (workspace, backup, merge base). Documents are stored and synced
// byte for byte, so key order is kept (ordered JSON) and a number with a fraction or an exponent, or an
// integer beyond 64 bits, keeps its source text: it is held as a "raw number" (a binary value of our own
// subtype, which no JSON text can produce) and written back exactly as it was read. Always write these
// values with dashboardJsonText, never with nlohmann's dump(), which does not know raw numbers.

#include "core/time/date_time.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

using DashboardJson = nlohmann::ordered_json;

// Documents nesting deeper than this are not read.
inline constexpr int kDashboardJsonMaxDepth = 256;

// The document, or none when the text is not one JSON document or nests deeper than the limit.
std::optional<DashboardJson> parseDashboardJson(std::string_view text);

// A number kept as its source text (which must be a valid JSON number).
DashboardJson dashboardRawNumber(std::string_view text);
bool isDashboardRawNumber(const DashboardJson& value);
// The source text of a raw number; empty for anything else.
std::string dashboardRawNumberText(const DashboardJson& value);
// Any JSON number (raw included) as a double; none for other values.
std::optional<double> dashboardJsonDouble(const DashboardJson& value);

// The compact JSON text (no spaces), raw numbers as their text.
std::string dashboardJsonText(const DashboardJson& value);
void appendDashboardJsonText(std::string& out, const DashboardJson& value);

// The compact text of the canonical form: object members sorted by name in UTF-16 code-unit order and
// every member named "updatedAt" left out, at every depth; lists keep their order.
std::string dashboardFingerprint(const DashboardJson& value);

// The pieces of the writers, for the typed writers of the workspace.
void appendDashboardJsonString(std::string& out, std::string_view text);
void appendDashboardCanonical(std::string& out, const DashboardJson& value);

// The value's text form: a text as it is, a number as written, true/false, null, a container compact.
std::string dashboardJsonTextOf(const DashboardJson& value);

// Lenient readers shared by the workspace and the backup document.
// An integer as it is, another number truncated toward zero, a text parsed as an integer (sign, white
// space around it, 0x for hexadecimal); beyond 64 bits the nearest end of the range; else the default.
std::int64_t dashboardLenientInt(const DashboardJson* value, std::int64_t fallback);
// The value's text as an ISO-8601 date-time in UTC (no zone: local time); the epoch when unreadable.
DateTime dashboardLenientDate(const DashboardJson* value);
// None for absent or null; else the text trimmed, none when empty.
std::optional<std::string> dashboardStringOrNull(const DashboardJson* value);
// An object as it is; anything else an empty object.
DashboardJson dashboardStringMap(const DashboardJson* value);
// The member, or nullptr when the value is not an object or lacks it.
const DashboardJson* dashboardMember(const DashboardJson& object, std::string_view name);
// The object's members other than the interpreted names, in order.
DashboardJson dashboardExtra(const DashboardJson& object, std::initializer_list<std::string_view> interpreted);
// A date-time in the stored form: UTC, milliseconds, microseconds when not zero, "Z".
std::string dashboardTimeText(const DateTime& value);

}  // namespace qv
