#pragma once

#include "core/money/decimal.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// GBK bytes as UTF-8; every malformed or unmapped sequence becomes U+FFFD, so an answer never
// fails on its bytes. Empty input gives the empty text.
std::string decodeGbk(std::string_view bytes);

// Text from a remote answer made fit for one log line: control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators are removed.
std::string logSafe(std::string_view text);

// A JSON number as the exact decimal of its source text (the exact reader keeps fractions as
// text), a text through the strict decimal reader; anything else is absent. Never via double.
std::optional<Decimal> jsonDecimal(const nlohmann::json& value);

// The text form of a JSON value: a text as itself, anything else as its JSON writing.
std::string jsonText(const nlohmann::json& value);

// The text between the first and the last double quote; absent without two of them.
std::optional<std::string_view> betweenQuotes(std::string_view text);

// Splits at every occurrence of the separator (empty fields kept).
std::vector<std::string> splitOn(std::string_view text, char separator);

}  // namespace qv
