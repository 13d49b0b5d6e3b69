#pragma once

#include "core/market_data/models/market_quote.h"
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

// Text from a remote answer made fit for one log line (singleLineForLog).
std::string logSafe(std::string_view text);

// A query or name for a log line: logSafe and in double quotes.
std::string quotedForLog(std::string_view text);

// A JSON number as the exact decimal of its source text (the exact reader keeps fractions as
// text), a text through the strict decimal reader; anything else is absent. Never via double.
std::optional<Decimal> jsonDecimal(const nlohmann::json& value);

// The text form of a JSON value: a text as itself, a number, true, false or null as its JSON writing.
// An array or object gives the empty text: nothing reads a value from one, and writing it out would
// walk outside input recursively.
std::string jsonText(const nlohmann::json& value);

// A provider's answer through the exact JSON reader; none when it is not one JSON document. An answer
// that nests deeper than the reader allows is no answer a service gives: it fails as `providerError`
// of the provider, with the reader's reason.
std::optional<nlohmann::json> readAnswerJson(std::string_view body, const std::string& providerId);

// The quote line's quote with its close, currency and source; none without a positive close.
std::optional<MarketQuote> pricedQuote(MarketQuote quote, const std::optional<Decimal>& close,
                                       const std::string& currency, const std::string& source);

// The text between the first and the last double quote; absent without two of them.
std::optional<std::string_view> betweenQuotes(std::string_view text);

// Splits at every occurrence of the separator (empty fields kept).
std::vector<std::string> splitOn(std::string_view text, char separator);

// Adds a search hit unless an earlier kept hit has the same symbol, type and currency and a MIC that
// is equal or absent on either side. Such a duplicate takes the earlier hit's place only when it
// brings a MIC the earlier one lacks.
void addDistinctHit(std::vector<SearchResult>& hits, SearchResult hit);

// The text left-padded with "0" to `width` characters.
std::string padZeros(const std::string& text, std::size_t width);

// The currency of a Hong Kong counter by its padded code and name: USD counters are named …-U, CNH
// counters (codes 8xxxx) end in R; everything else trades in HKD.
std::string hongKongCounterCurrency(std::string_view paddedCode, std::string_view name);

// A date-time text (ISO 8601, a text without zone being local time) as a UTC instant; none when
// it does not parse.
std::optional<DateTime> parseUtcDateTime(std::string_view text);

// The calendar date of a date-time's own fields: year (unpadded) + "-" + MM + "-" + dd.
std::string calendarDateText(const DateTime& t);

}  // namespace qv
