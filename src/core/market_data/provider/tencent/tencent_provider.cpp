/*
 * Fetches quotes, daily history and search answers from three Tencent hosts and turns them into
 * the program's own types. Quotes and search hand the text to the mapper, while the history JSON
 * is read here, row by row. A request goes out through the inherited fetchText, and an answer
 * without usable data ends in a MarketDataException whose type tells an unknown symbol, an empty
 * range and a broken payload apart.
 */
#include "core/market_data/provider/tencent/tencent_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/logged_search.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/provider_text.h"
#include "core/market_data/provider/tencent/tencent_mapper.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {
namespace {

using json = nlohmann::json;

// The seven coverage codes are the same strings the search mapper writes into a hit's mic, BSE
// included, so the spelling has to stay equal in both places.
ProviderTraits tencentTraits() {
    return {"TENCENT", 3, RateLimit{600, 6, std::chrono::milliseconds(80)},
            ProviderCapabilities{
                .instrumentKinds = {InstrumentKind::equity, InstrumentKind::bond},
                .coverage = Coverage{std::set<std::string>{"XSHG", "XSHE", "XHKG", "XNAS", "XNYS", "XASE", "BSE"}},
                .supportsSearch = true}};
}

}  // namespace

TencentProvider::TencentProvider(std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger, TencentHosts hosts,
                                 const Clock* clock)
    : HttpMarketDataProvider(tencentTraits(), std::move(http), std::move(logger), clock), hosts_(std::move(hosts)) {}

TencentProvider::~TencentProvider() = default;

std::string TencentProvider::currencyFor(const std::string& symbol) {
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    if (symbol.rfind("hk", 0) == 0) return "HKD";
    if (symbol.rfind("us", 0) == 0) return "USD";
    return "CNY";
}

// The conversion comes first, so midnight of 2 January in Shanghai gives 2024-01-01.
std::string TencentProvider::dateText(const DateTime& instant) {
    return calendarDateText(instant.toUtc());
}

MarketQuote TencentProvider::getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) {
    const std::string& symbol = resolved.symbol;
    // The flag is true for the GBK answers, quote lines and search, and false for the history
    // JSON.
    const std::string text = fetchText(hosts_.quote + "/q=" + encodeFormComponent(symbol), true);
    const std::string currency = context.quoteCurrency ? *context.quoteCurrency : currencyFor(symbol);
    auto quote = parseTencentLatestQuote(currency, symbol, text, clock_->now());
    if (!quote) throw MarketDataException(MarketDataErrorType::symbolNotFound, id(), symbol);
    return *quote;
}

std::vector<MarketQuote> TencentProvider::getHistoricalQuotes(const QuoteContext& context,
                                                              const ResolvedInstrument& resolved, const DateTime& from,
                                                              const DateTime& to) {
    const std::string& symbol = resolved.symbol;
    // Built as one comma-separated value and encoded as a whole, so the commas travel as %2C.
    const std::string param = symbol + ",day," + dateText(from) + "," + dateText(to) + ",640,";
    std::string text = fetchText(hosts_.kline + "/appstock/app/fqkline/get?param=" + encodeFormComponent(param), false);
    // An empty body is treated as an answer without data, so it ends as noDataForRange below and
    // not as a broken payload.
    if (text.empty()) text = "{}";
    const auto body = readAnswerJson(text, id());
    if (!body || !body->is_object())
        throw MarketDataException(MarketDataErrorType::providerError, id(), "unexpected history payload");

    const auto data = body->find("data");
    if (data == body->end() || !data->is_object()) throw MarketDataException(MarketDataErrorType::noDataForRange, id());
    // The key must equal the requested symbol letter for letter; SH600519 does not answer
    // sh600519.
    const auto series = data->find(symbol);
    if (series == data->end() || !series->is_object())
        throw MarketDataException(MarketDataErrorType::noDataForRange, id());
    // Points into body, which must stay alive until the loop below is done.
    const json* rows = nullptr;
    // The first name that holds an array wins, even an empty one, so qfqday is used when day is
    // missing or is no array.
    for (const char* name : {"day", "qfqday"}) {
        auto it = series->find(name);
        if (it != series->end() && it->is_array()) {
            rows = &*it;
            break;
        }
    }

    const std::string currency = context.quoteCurrency ? *context.quoteCurrency : currencyFor(symbol);
    // Days outside the requested range, widened by a day, are no answer to it.
    const DateTime earliest = DateTime::fromCivil(from.toUtc().date(), true).addSeconds(-kSecondsPerDay);
    // For a range that ends on 2024-03-05 at 23:00 UTC this is 2024-03-06 00:00, and a bar of the
    // 6th is still kept.
    const DateTime latest = DateTime::fromCivil(to.toUtc().date(), true).addSeconds(kSecondsPerDay);
    std::vector<MarketQuote> bars;
    if (rows) {
        for (const json& row : *rows) {
            // Six elements are needed because the volume is read from index 5; further elements
            // are ignored.
            if (!row.is_array() || row.size() < 6) continue;
            // The close comes before the high and the low in a row: date, open, close, high, low,
            // volume. Without a close or a date there is no bar, while the other values may be
            // empty.
            const auto close = Decimal::parse(jsonText(row[2]));
            const auto date = DateTime::tryParse(jsonText(row[0]));
            if (!close || !date) continue;
            MarketQuote bar;
            // Takes the day as the row writes it and stamps it as UTC midnight. Converting the
            // local time to UTC instead would move a Shanghai bar to the day before.
            bar.time = DateTime::fromCivil(date->date(), true);
            if (bar.time < earliest || latest < bar.time) continue;
            bar.close = *close;
            bar.open = Decimal::parse(jsonText(row[1]));
            bar.high = Decimal::parse(jsonText(row[3]));
            bar.low = Decimal::parse(jsonText(row[4]));
            bar.volume = Decimal::parse(jsonText(row[5]));
            bar.currency = currency;
            bar.source = id();
            bars.push_back(std::move(bar));
        }
    }
    return inTimeOrder(std::move(bars));
}

std::vector<SearchResult> TencentProvider::search(const std::string& query) {
    // The fetch is passed as a function, so loggedSearch can log the request before it runs and a
    // failure when it throws.
    return loggedSearch(
        logger_, "TENCENT", query,
        [&] { return fetchText(hosts_.smartBox + "/s3/?q=" + encodeFormComponent(query) + "&t=all", true); },
        parseTencentSearch);
}

void TencentProvider::probe() {
    const std::string text = fetchText(hosts_.quote + "/q=sh600000", true);
    // An unknown symbol also gets a non-empty answer, v_pv_none_match, so the probe looks for the
    // variable name of the share it asked for.
    if (text.find("v_sh600000") == std::string::npos)
        throw MarketDataException(MarketDataErrorType::providerError, id(), "probe returned no data");
}

}  // namespace qv
