#pragma once

#include <string>
#include <string_view>

namespace qv {

class DateTime;

// The text without control characters (C0, DEL, C1) and Unicode line or paragraph separators, so that
// names and queries that came from outside cannot break or forge log lines.
std::string singleLineForLog(std::string_view text);

// A date-time as market-data log lines print it: "2024-03-05 00:00:00.000Z".
std::string logDateTime(const DateTime& time);

}  // namespace qv
