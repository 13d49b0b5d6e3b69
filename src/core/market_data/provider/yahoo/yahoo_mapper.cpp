/*
 * Turns one element of a Yahoo search answer into a SearchResult, choosing the path by quoteType.
 * Crypto and currency symbols are split into base and quote, and one that does not split gives no
 * hit. Equities, ETFs, funds and bonds go through canonicalizeEquity, where a known symbol suffix
 * decides the MIC and the exchange code's table entry serves otherwise. The functions share no
 * mutable state.
 */
#include "core/market_data/provider/yahoo/yahoo_mapper.h"

#include "core/market_data/models/exchange_metadata.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/text/strings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace qv {
namespace {

// Keys are upper case because yahooExchangeToMic upper-cases the code before comparing. Keep the
// count equal to the number of rows: a larger one would add empty entries, and an empty exchange
// code would then match one and yield an empty MIC instead of none.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kExchangeMics{{
    {"NMS", "XNAS"}, {"NGM", "XNAS"},  {"NCM", "XNAS"}, {"NAS", "XNAS"}, {"NYQ", "XNYS"}, {"ASE", "XASE"},
    {"PCX", "ARCX"}, {"BATS", "BATS"}, {"TOR", "XTSE"}, {"VAN", "XTSX"}, {"LSE", "XLON"}, {"GER", "XETR"},
    {"FRA", "XFRA"}, {"PAR", "XPAR"},  {"AMS", "XAMS"}, {"BRU", "XBRU"}, {"LIS", "XLIS"}, {"SWX", "XSWX"},
    {"TYO", "XTKS"}, {"ASX", "XASX"},  {"KRX", "XKRX"}, {"KSC", "XKOS"}, {"SES", "XSGX"}, {"SHH", "XSHG"},
    {"SHZ", "XSHE"}, {"HKG", "XHKG"},  {"TAI", "XTAE"}, {"IST", "XIST"}, {"WSE", "XWAR"}, {"OSL", "XOSL"},
    {"STO", "XSTO"}, {"HEL", "XHEL"},  {"CPH", "XCPH"},
}};

// True for an empty text as well, so callers also check the length.
bool isUpperLetters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A member as text; absent when missing or not a text.
std::optional<std::string> member(const nlohmann::json& item, const char* name) {
    auto it = item.find(name);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Missing, non-text and blank members all come back as an empty string.
std::string trimmedMember(const nlohmann::json& item, const char* name) {
    auto value = member(item, name);
    return value ? trim(*value) : std::string();
}

}  // namespace

namespace yahoo_mapper {

bool isThreeLetterCurrency(std::string_view text) {
    return text.size() == 3 && std::all_of(text.begin(), text.end(),
                                           [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The case of the letters is kept, so GBp comes back as GBp and not as GBP.
std::optional<std::string> validCurrency(std::string_view text) {
    std::string trimmed = trim(text);
    if (!isThreeLetterCurrency(trimmed)) return std::nullopt;
    return trimmed;
}

// Pads all-digit codes with leading zeros, so 700 on XHKG becomes 00700. For other markets the
// width stays 0, which makes the size test true and returns the code unchanged; codes with letters
// or of full length are left alone too.
std::string normalizeDigitsForMic(const std::string& code, std::string_view mic) {
    const bool digits =
        !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::size_t width = 0;
    if (mic == "XHKG") width = 5;
    if (mic == "XSHG" || mic == "XSHE" || mic == "BSE") width = 6;
    if (!digits || code.size() >= width) return code;
    return std::string(width - code.size(), '0') + code;
}

std::pair<std::string, std::optional<std::string>> canonicalizeEquity(std::string_view symbol,
                                                                      std::optional<std::string> mic) {
    const std::string upper = toUpperCase(symbol);
    const auto dot = upper.rfind('.');
    // A dot at position 0 would leave no code in front of the suffix, so such a symbol is kept
    // whole.
    if (dot != std::string::npos && dot > 0) {
        // The suffix is looked up with its dot, as ".HK", and its MIC replaces the one passed in.
        if (auto suffixMic = micForYahooSuffix(std::string_view(upper).substr(dot)))
            return {normalizeDigitsForMic(upper.substr(0, dot), *suffixMic), *suffixMic};
    }
    // Without a known suffix any dot stays in the symbol, and no zeros are added even when the
    // passed MIC is XHKG.
    return {upper, std::move(mic)};
}

std::optional<std::pair<std::string, std::string>> parseFxSymbol(std::string_view symbol) {
    std::string upper = toUpperCase(symbol);
    if (upper.size() >= 2 && upper.compare(upper.size() - 2, 2, "=X") == 0) upper.resize(upper.size() - 2);
    // "=X" alone leaves an empty text, which passes here and is turned down by the length tests
    // below.
    if (!isUpperLetters(upper)) return std::nullopt;
    if (upper.size() == 6) return std::make_pair(upper.substr(0, 3), upper.substr(3));
    if (upper.size() == 3) return std::make_pair(std::string("USD"), upper);
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parseCryptoSymbol(std::string_view symbol) {
    const std::string upper = toUpperCase(symbol);
    const auto first = upper.find('-');
    if (first == std::string::npos || first == 0) return std::nullopt;
    // The quote follows the last hyphen and the base precedes the first, so A-B-USD gives (A,
    // USD). BTC-USDT gives none because its quote has four letters.
    const std::string last = upper.substr(upper.rfind('-') + 1);
    if (last.size() != 3 || !isUpperLetters(last)) return std::nullopt;
    return std::make_pair(upper.substr(0, first), last);
}

}  // namespace yahoo_mapper

std::optional<std::string> yahooExchangeToMic(std::optional<std::string_view> code) {
    if (!code) return std::nullopt;
    const std::string key = toUpperCase(*code);
    for (const auto& [exchange, mic] : kExchangeMics)
        if (exchange == key) return std::string(mic);
    return std::nullopt;
}

std::optional<SearchResult> mapYahooSearchItem(const nlohmann::json& item) {
    using namespace yahoo_mapper;
    if (!item.is_object()) return std::nullopt;
    const auto rawSymbol = member(item, "symbol");
    if (!rawSymbol) return std::nullopt;
    const std::string symbol = trim(*rawSymbol);
    if (symbol.empty()) return std::nullopt;

    const std::string quoteType = toUpperCase(trimmedMember(item, "quoteType"));
    const std::string exchange = trimmedMember(item, "exchange");
    const std::string display = trimmedMember(item, "exchDisp");
    const std::string currencyText = trimmedMember(item, "currency");
    // An empty exchange code equals no table key, so it gives no MIC.
    const std::optional<std::string> exchangeMic = yahooExchangeToMic(exchange);

    SearchResult hit;
    hit.name = trimmedMember(item, "longname");
    // The symbol is known to be non-empty here, so a hit always ends up with a name.
    if (hit.name.empty()) hit.name = trimmedMember(item, "shortname");
    if (hit.name.empty()) hit.name = symbol;
    hit.exchange = exchange;
    hit.exchangeDisplay = display.empty() ? exchange : display;
    hit.nativeSymbol = symbol;
    hit.providerId = "YAHOO";

    // Crypto and currency hits take their currency from the symbol itself; the item's own currency
    // member is not used, and no MIC is set.
    if (quoteType == "CRYPTOCURRENCY") {
        auto pair = parseCryptoSymbol(symbol);
        if (!pair) return std::nullopt;
        hit.symbol = pair->first;
        hit.type = "crypto";
        hit.currency = pair->second;
        return hit;
    }
    if (quoteType == "CURRENCY") {
        auto pair = parseFxSymbol(symbol);
        if (!pair) return std::nullopt;
        hit.symbol = pair->first + "/" + pair->second;
        hit.type = "fx";
        hit.currency = pair->second;
        return hit;
    }
    // A missing quoteType is an empty string by now and ends in the last branch, which gives no
    // hit.
    if (quoteType == "EQUITY")
        hit.type = "equity";
    else if (quoteType == "ETF")
        hit.type = "etf";
    else if (quoteType == "MUTUALFUND")
        hit.type = "fund";
    else if (quoteType == "BOND")
        hit.type = "bond";
    else
        return std::nullopt;
    auto [canonical, mic] = canonicalizeEquity(symbol, exchangeMic);
    hit.symbol = std::move(canonical);
    hit.mic = std::move(mic);
    hit.currency = validCurrency(currencyText);
    // Falls back to the MIC as canonicalizeEquity left it, so a symbol suffix can decide the
    // currency too.
    if (!hit.currency)
        hit.currency = currencyForMic(hit.mic ? std::optional<std::string_view>(*hit.mic) : std::nullopt);
    return hit;
}

}  // namespace qv
