/*
 * Turns asset rows and search hits into request contexts and hands these to the registry, which
 * picks the provider. Asset rows and hits are mapped by separate rules: a row gives a context in
 * all cases, while a hit may give none. Fetching a price for a hit tries two routes, the hit's own
 * provider and then the registry's failover, and logs the outcome of both. Log text passes through
 * three small helpers that do nothing without a logger. Priorities are parsed by a static
 * function, so they can be read before a client is built.
 */
#include "core/market_data/market_data_client.h"

#include "core/database/tables/asset_records.h"
#include "core/error/exception_text.h"
#include "core/market_data/models/exchange_metadata.h"
#include "core/market_data/models/log_text.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/market_data/provider/currency_api/currency_api_provider.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/sina/sina_provider.h"
#include "core/market_data/provider/tencent/tencent_provider.h"
#include "core/market_data/provider/yahoo/yahoo_provider.h"
#include "core/market_data/registry/provider_registry.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <charconv>
#include <limits>

namespace qv {

namespace {

// The match is exact and case-sensitive, so "Crypto" would end up as equity. Search hits don't
// come through here: contextForSearchResult lower-cases the type and tells fewer kinds apart.
InstrumentKind instrumentKind(const std::string& instrumentType) {
    if (instrumentType == "crypto") return InstrumentKind::crypto;
    if (instrumentType == "fx") return InstrumentKind::fx;
    if (instrumentType == "bond") return InstrumentKind::bond;
    if (instrumentType == "metal") return InstrumentKind::metal;
    if (instrumentType == "option") return InstrumentKind::option;
    return InstrumentKind::equity;  // etf, fund, private_equity, precious_metal and the rest
}

// "EUR/USD" → {"EUR", "USD"}; none unless there are exactly two parts.
std::optional<std::pair<std::string, std::string>> splitPair(const std::string& symbol) {
    const auto slash = symbol.find('/');
    // The second find starts after the first slash, so "A/B/C" is refused. Empty halves are not:
    // "EUR/" gives {"EUR", ""}.
    if (slash == std::string::npos || symbol.find('/', slash + 1) != std::string::npos) return std::nullopt;
    return std::make_pair(symbol.substr(0, slash), symbol.substr(slash + 1));
}

std::string orNull(const std::optional<std::string>& text) {
    return text ? *text : std::string("null");
}
std::string orDash(const std::optional<std::string>& text) {
    return text ? *text : std::string("-");
}

std::string quoted(const std::string& query) {
    return "\"" + query + "\"";
}

// A decimal integer with an optional sign, blanks around it allowed.
std::optional<int> parseInteger(std::string_view text) {
    text = trimView(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A digit must follow the sign taken off above. from_chars accepts a minus itself, so without
    // this test "+-1" would be read as -1.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Parsing must reach the end of the text, which refuses "1.5"; a number too large for long
    // long is reported through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const long long value = negative ? -magnitude : magnitude;
    // 99999999999 fits in long long but not in int, so it is refused here instead of being cut
    // down by the cast.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

MarketDataClient::Providers buildProviders(const std::optional<AppLogger>& logger) {
    auto child = [&](const char* id) { return logger ? std::optional<AppLogger>(logger->child(id)) : std::nullopt; };
    MarketDataClient::Providers providers;
    providers.push_back(std::make_shared<YahooProvider>(createMarketHttp(), child("YAHOO")));
    providers.push_back(std::make_shared<TencentProvider>(createMarketHttp(), child("TENCENT")));
    providers.push_back(std::make_shared<SinaProvider>(createMarketHttp(), child("SINA")));
    providers.push_back(std::make_shared<CurrencyApiProvider>(createMarketHttp()));
    return providers;
}

}  // namespace

// The logger is copied, not moved, into the delegated call: buildProviders reads it in the same
// argument list, and the order in which arguments are evaluated is not fixed.
MarketDataClient::MarketDataClient(std::map<std::string, int> priorities, std::optional<AppLogger> logger,
                                   const Clock& clock)
    : MarketDataClient(buildProviders(logger), std::move(priorities), logger, clock) {}

// Members are initialised in the order the header declares them, and the later ones depend on it:
// health_ reads providers_, registry_ reads both, and the logger parameter is moved from only
// after both have received it. Reordering the declarations would hand over members that are not
// yet built.
MarketDataClient::MarketDataClient(Providers providers, std::map<std::string, int> priorities,
                                   std::optional<AppLogger> logger, const Clock& clock)
    : providers_(std::move(providers)),
      health_(std::make_shared<ProviderHealthService>(providers_, clock, logger)),
      registry_(std::make_unique<ProviderRegistry>(std::move(priorities), health_, logger, providers_, clock)),
      logger_(std::move(logger)) {}

// Defined here because the header only forward-declares ProviderRegistry, and unique_ptr needs the
// complete type to delete it.
MarketDataClient::~MarketDataClient() = default;

// Messages carry text from outside, such as the search query, so they are reduced to a single
// line: a query "apple\nforged" is logged as "appleforged" and cannot start a record of its own.
void MarketDataClient::debug(const std::string& message) const {
    if (logger_) logger_->debug(singleLineForLog(message));
}
void MarketDataClient::warning(const std::string& message) const {
    if (logger_) logger_->warning(singleLineForLog(message));
}
void MarketDataClient::error(const std::string& message, const std::string& errorText) const {
    if (logger_) logger_->error(singleLineForLog(message), singleLineForLog(errorText));
}

std::map<std::string, int> MarketDataClient::prioritiesFromKeyValues(const std::map<std::string, std::string>& rows) {
    static const std::string prefix = "provider.priority.";
    std::map<std::string, int> priorities;
    for (const auto& [key, value] : rows) {
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        if (key.rfind(prefix, 0) != 0) continue;
        // A value that doesn't parse leaves no entry, rather than a priority of 0. The id is kept
        // as written, so "sina" and "SINA" are different keys, and a key that is just the prefix
        // gives an empty id.
        if (auto priority = parseInteger(value)) priorities[key.substr(prefix.size())] = *priority;
    }
    return priorities;
}

QuoteContext MarketDataClient::contextForAsset(const AssetRecord& asset) const {
    const InstrumentKind kind = instrumentKind(asset.instrumentType);
    std::string symbol = asset.symbol;
    std::string currency = asset.quoteCurrency;
    if (kind == InstrumentKind::fx) {
        // The pair overrides the row's own currency: "USD/CNY" quoted in HKD becomes symbol USD
        // with currency CNY. If the symbol doesn't split, both values from the row stay.
        if (auto pair = splitPair(asset.symbol)) std::tie(symbol, currency) = *pair;
    }
    QuoteContext context;
    context.instrument = InstrumentId{kind, symbol, asset.exchangeMic, currency, asset.instrumentType};
    debug("[行情] 资产映射 | " + asset.symbol + " | kind=" + instrumentKindName(kind) + " | mic=" +
          orNull(asset.exchangeMic) + " | ccy=" + currency + " | provider=" + asset.preferredProvider.value_or("auto"));
    context.quoteCurrency = currency;
    context.preferredProvider = asset.preferredProvider;
    context.providerSymbol = asset.providerSymbol;
    return context;
}

std::vector<MarketQuote> MarketDataClient::history(const AssetRecord& asset, const DateTime& from, const DateTime& to) {
    return registry_->fetchHistorical(contextForAsset(asset), from, to);
}

std::optional<QuoteContext> MarketDataClient::contextForSearchResult(const SearchResult& hit) const {
    const std::string type = toLowerCase(hit.type);
    // The hit's own currency wins; otherwise the exchange decides, so XSHG gives CNY. It stays
    // empty if the exchange is blank or unlisted.
    const std::optional<std::string> currency = hit.currency ? hit.currency : currencyForMic(hit.mic);
    std::optional<InstrumentId> instrument;
    if (type == "crypto") {
        // A crypto hit needs a currency of exactly three characters: USDT or a missing one leaves
        // the instrument empty, and the hit is refused below. The hit's exchange is not passed on.
        if (currency && currency->size() == 3)
            instrument = InstrumentId{InstrumentKind::crypto, hit.symbol, std::nullopt, currency, std::nullopt};
    } else if (type == "fx") {
        // Unlike an asset row, an fx hit that doesn't split is refused, even when it names a
        // currency.
        if (auto pair = splitPair(hit.symbol))
            instrument = InstrumentId{InstrumentKind::fx, pair->first, std::nullopt, pair->second, std::nullopt};
    } else if (type == "bond") {
        instrument = InstrumentId{InstrumentKind::bond, hit.symbol, hit.mic, currency, std::string("bond")};
    } else {
        // Any other type counts as equity, but its lower-cased name is kept in the instrument, so
        // "ETF" stays recognisable as "etf".
        instrument = InstrumentId{InstrumentKind::equity, hit.symbol, hit.mic, currency, type};
    }
    if (!instrument) {
        warning("[行情] 无法映射搜索结果 | " + hit.symbol + " | type=" + hit.type + " | ccy=" + orDash(hit.currency));
        return std::nullopt;
    }
    debug("[行情] 搜索结果映射 | " + hit.symbol + " | kind=" + instrumentKindName(instrument->kind) +
          " | mic=" + orDash(instrument->mic) + " | ccy=" + orDash(currency) + " | 来源=" + hit.providerId);
    QuoteContext context;
    context.instrument = std::move(*instrument);
    // For an fx hit this may differ from the instrument: "EUR/USD" without a currency or exchange
    // has USD in the instrument and none here.
    context.quoteCurrency = currency;
    context.preferredProvider = hit.providerId;
    return context;
}

MarketQuote MarketDataClient::latestForSearchResult(const SearchResult& hit) {
    const auto context = contextForSearchResult(hit);
    // Thrown before any request, with the hit's symbol as the detail.
    if (!context) throw MarketDataException(MarketDataErrorType::resolutionFailed, std::nullopt, hit.symbol);
    // The direct route needs both the provider and its native symbol; if either is empty, the
    // failover is the only attempt.
    if (!hit.providerId.empty() && !hit.nativeSymbol.empty()) {
        try {
            MarketQuote quote = registry_->fetchLatestFromProvider(*context, hit.providerId, hit.nativeSymbol);
            debug("[行情] 搜索结果直连取价成功 | " + hit.symbol + " | 来源=" + hit.providerId +
                  " | 原生代码=" + hit.nativeSymbol + " | 价格=" + quote.close.toString() + " " + quote.currency);
            return quote;
        } catch (...) {
            warning("[行情] 搜索结果直连取价失败，回退 | " + hit.symbol + " | 来源=" + hit.providerId +
                    " | 原生代码=" + hit.nativeSymbol + " | " + describeException(std::current_exception()));
        }
    }
    // The failover may ask the hit's provider again, this time with a symbol derived from the
    // instrument, so it can succeed where the native symbol failed.
    try {
        MarketQuote quote = registry_->fetchLatest(*context);
        debug("[行情] 搜索结果回退取价成功 | " + hit.symbol + " | 来源=" + quote.source +
              " | 价格=" + quote.close.toString() + " " + quote.currency);
        return quote;
    } catch (...) {
        error("[行情] 搜索结果取价失败 | " + hit.symbol + " | 来源=" + hit.providerId,
              describeException(std::current_exception()));
        // Rethrows the exception being handled with its type intact, so callers can still catch
        // MarketDataException.
        throw;
    }
}

std::vector<SearchResult> MarketDataClient::search(const std::string& query) {
    debug("[行情] 搜索开始 | 关键词=" + quoted(query) + " | 指定源=自动");
    try {
        auto results = registry_->search(query);
        debug("[行情] 搜索返回 | 关键词=" + quoted(query) + " | 结果=" + intText(results.size()));
        return results;
    } catch (...) {
        error("[行情] 搜索失败 | 关键词=" + quoted(query) + " | 指定源=自动",
              describeException(std::current_exception()));
        throw;
    }
}

ProviderHealthService::Results MarketDataClient::probe(bool force) {
    return health_->check(force);
}

}  // namespace qv
