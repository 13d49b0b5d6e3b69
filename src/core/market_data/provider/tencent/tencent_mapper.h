#pragma once

#include "core/market_data/models/market_quote.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// One quote line (v_X="f0~f1~…";) of `symbol`; none without a positive close. `now` stands in for a
// time the line lacks or that does not parse.
std::optional<MarketQuote> parseTencentLatestQuote(const std::string& currency, const std::string& symbol,
                                                   std::string_view text, const DateTime& now);

// The smart-box answer (v_hint="e1^e2^…") as hits, duplicates merged.
std::vector<SearchResult> parseTencentSearch(std::string_view text);

// Helpers of the mapper, visible for tests.
namespace tencent_mapper {

// yyyyMMddHHmmss… read as a UTC time exactly as written; `now` (UTC) otherwise.
DateTime parseTencentTime(std::optional<std::string_view> text, const DateTime& now);
// An ISO date or date-time (no zone: local time) in UTC; `now` (UTC) otherwise.
DateTime parseDate(std::optional<std::string_view> text, const DateTime& now);
// aapl.oq → (AAPL, XNAS); brk.b → (BRK.B, none).
std::optional<std::pair<std::string, std::optional<std::string>>> parseUsCode(std::string_view code);

}  // namespace tencent_mapper
}  // namespace qv
