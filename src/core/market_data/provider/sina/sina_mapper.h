#pragma once

#include "core/market_data/models/market_quote.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// One quote line (var hq_str_X="f0,f1,…";) of the Sina symbol `sinaSymbol`; none without a positive
// close. `now` stands in for a time the line lacks or that does not parse.
std::optional<MarketQuote> parseSinaLatestQuote(const std::string& currency, const std::string& sinaSymbol,
                                                std::string_view text, const DateTime& now);

// The suggest answer (var suggestdata_…="e1;e2;…";) as hits, duplicates merged.
std::vector<SearchResult> parseSinaSearch(std::string_view text);

// Helpers of the mapper, visible for tests.
namespace sina_mapper {

// (BASE, QUOTE) of a six-letter pair of two known currencies.
std::optional<std::pair<std::string, std::string>> parseFxPair(std::string_view code);
std::string exchangeName(std::string_view marketCode);

}  // namespace sina_mapper
}  // namespace qv
