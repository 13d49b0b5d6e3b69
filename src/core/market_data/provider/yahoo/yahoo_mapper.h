#pragma once

#include "core/market_data/models/market_quote.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// One element of the search answer's "quotes" list as a hit; none for kinds we do not hold
// (indices, futures, options) and for currency or crypto symbols that do not parse.
std::optional<SearchResult> mapYahooSearchItem(const nlohmann::json& item);

// The MIC of one of the service's exchange codes (NMS → XNAS); none when unlisted.
std::optional<std::string> yahooExchangeToMic(std::optional<std::string_view> code);

// Helpers of the mapper, visible for tests.
namespace yahoo_mapper {

bool isThreeLetterCurrency(std::string_view text);
std::optional<std::string> validCurrency(std::string_view text);
// (symbol, MIC): a known exchange suffix moves into the MIC (0700.HK → 00700, XHKG).
std::pair<std::string, std::optional<std::string>> canonicalizeEquity(std::string_view symbol,
                                                                      std::optional<std::string> mic);
std::string normalizeDigitsForMic(const std::string& code, std::string_view mic);
// EURUSD=X → (EUR, USD); JPY=X → (USD, JPY).
std::optional<std::pair<std::string, std::string>> parseFxSymbol(std::string_view symbol);
// BTC-USD → (BTC, USD).
std::optional<std::pair<std::string, std::string>> parseCryptoSymbol(std::string_view symbol);

}  // namespace yahoo_mapper
}  // namespace qv
