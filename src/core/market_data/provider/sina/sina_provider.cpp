/*
 * Serves latest quotes, US daily history and symbol search from Sina's hosts. Requests go through
 * the inherited fetchText with the configured referer; quote and search texts are then handed to
 * the Sina mapper, while history rows are read here from JSON. Symbols keep their search form,
 * such as usAAPL, until toSinaSymbol rewrites them for the quote request. An unusable quote or
 * history answer is raised as a MarketDataException carrying this provider's id.
 */
#include "core/market_data/provider/sina/sina_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/logged_search.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/provider_text.h"
#include "core/market_data/provider/sina/sina_mapper.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {
namespace {

using json = nlohmann::json;

// A member's text: the empty text when missing, the JSON writing of any other kind.
std::string memberText(const json& row, const char* name) {
    auto it = row.find(name);
    return it == row.end() ? std::string() : jsonText(*it);
}

// Takes the date from the value's own fields and drops the time of day, so 2024-03-05 14:30
// becomes midnight of 2024-03-05. Bars and range limits both pass through here, which makes them
// comparable by day.
DateTime utcMidnightOf(const DateTime& t) {
    const CivilDate d = t.date();
    return DateTime::fromCivil(d, true);
}

ProviderTraits sinaTraits() {
    return {"SINA", 2, RateLimit{300, 4, std::chrono::milliseconds(150)},
            ProviderCapabilities{.instrumentKinds = {InstrumentKind::equity, InstrumentKind::bond, InstrumentKind::fx},
                                 .supportsSearch = true}};
}

}  // namespace

SinaProvider::SinaProvider(std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger, SinaHosts hosts,
                           const Clock* clock)
    : HttpMarketDataProvider(sinaTraits(), std::move(http), std::move(logger), clock), hosts_(std::move(hosts)) {}

SinaProvider::~SinaProvider() = default;

// Turns usAAPL into gb_aapl, the form whose prefix selects the US field layout in
// parseSinaLatestQuote. Other symbols are returned unchanged, with their case kept.
std::string SinaProvider::toSinaSymbol(const std::string& symbol) {
    const std::string lower = toLowerCase(symbol);
    if (lower.starts_with("us")) return "gb_" + lower.substr(2);
    return symbol;
}

std::optional<std::string> SinaProvider::currencyFor(const std::string& sinaSymbol) {
    const std::string s = toLowerCase(sinaSymbol);
    if (s.starts_with("hk")) return "HKD";
    if (s.starts_with("gb_") || s.starts_with("us")) return "USD";
    if (s.starts_with("sh") || s.starts_with("sz") || s.starts_with("bj") || s.starts_with("of")) return "CNY";
    // Currency pairs end here, since their prefix does not tell the currency; the caller has to
    // supply it.
    return std::nullopt;
}

MarketQuote SinaProvider::getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) {
    const std::string symbol = toSinaSymbol(resolved.symbol);
    const std::string text = fetchText(hosts_.quote + "/list=" + encodeFormComponent(symbol), true, hosts_.referer);
    // The currency asked for by the context wins, then the one implied by the prefix, then CNY. It
    // just labels the quote: no amount is converted.
    const std::string currency = context.quoteCurrency ? *context.quoteCurrency : currencyFor(symbol).value_or("CNY");
    auto quote = parseSinaLatestQuote(currency, symbol, text, clock_->now());
    // The mapper gives none for a missing body, too few fields or a close that is not positive,
    // and all of these are reported as an unknown symbol.
    if (!quote) throw MarketDataException(MarketDataErrorType::symbolNotFound, id(), resolved.symbol);
    return *quote;
}

std::vector<MarketQuote> SinaProvider::getHistoricalQuotes(const QuoteContext&, const ResolvedInstrument& resolved,
                                                           const DateTime& from, const DateTime& to) {
    const std::string lower = toLowerCase(resolved.symbol);
    // The test runs on the resolved symbol before any rewriting, so usAAPL is accepted and the gb_
    // form is refused.
    if (!lower.starts_with("us")) throw MarketDataException(MarketDataErrorType::notSupported, id(), "historical");
    return fetchUsHistory(lower.substr(2), from, to);
}

std::vector<MarketQuote> SinaProvider::fetchUsHistory(const std::string& ticker, const DateTime& from,
                                                      const DateTime& to) {
    const std::string text = fetchText(hosts_.usHistory + "/usstock/api/json_v2.php/US_MinKService.getDailyK?symbol=" +
                                           encodeFormComponent(toUpperCase(ticker)) + "&___qn=3",
                                       false, hosts_.referer);
    const auto body = readAnswerJson(text, id());
    // Text that is not JSON and JSON that is not an array both count as no data. An empty array
    // passes and gives an empty list without an error.
    if (!body || !body->is_array()) throw MarketDataException(MarketDataErrorType::noDataForRange, id());
    // Both limits are cut to midnight and both days are included: a range starting on 2024-03-05
    // at 14:30 still contains that day's bar.
    const DateTime first = utcMidnightOf(from);
    const DateTime last = utcMidnightOf(to);
    std::vector<MarketQuote> bars;
    for (const json& row : *body) {
        if (!row.is_object()) continue;
        const auto date = DateTime::tryParse(memberText(row, "d"));
        const auto close = Decimal::parse(memberText(row, "c"));
        // A row needs a date and a close to be a bar. The other prices and the volume may be
        // absent, so a gap there does not cost the row.
        if (!date || !close) continue;
        MarketQuote bar;
        bar.time = utcMidnightOf(*date);
        // The bar's time is already set to midnight at this point; comparing the raw time could
        // drop a bar on the last day.
        if (bar.time < first || bar.time > last) continue;
        bar.close = *close;
        bar.open = Decimal::parse(memberText(row, "o"));
        bar.high = Decimal::parse(memberText(row, "h"));
        bar.low = Decimal::parse(memberText(row, "l"));
        bar.volume = Decimal::parse(memberText(row, "v"));
        bar.currency = "USD";
        bar.source = id();
        bars.push_back(std::move(bar));
    }
    return inTimeOrder(std::move(bars));
}

std::vector<SearchResult> SinaProvider::search(const std::string& query) {
    return loggedSearch(
        logger_, "SINA", query,
        [&] {
            // The callback name changes with the clock's milliseconds. parseSinaSearch reads just
            // what is between the quotes, so it need not know the name.
            const std::string callback = "suggestdata_" + intText(clock_->now().millisecondsSinceEpoch());
            return fetchText(hosts_.suggest + "/suggest/type=&key=" + encodeFormComponent(query) +
                                 "&name=" + encodeFormComponent(callback),
                             true, hosts_.referer);
        },
        parseSinaSearch);
}

void SinaProvider::probe() {
    const std::string text = fetchText(hosts_.quote + "/list=fx_susdcny", true, hosts_.referer);
    // Looks for the variable name alone, so an answer with an empty quote body still passes; the
    // probe does not check for a price.
    if (text.find("hq_str_") == std::string::npos)
        throw MarketDataException(MarketDataErrorType::providerError, id(), "probe returned no data");
}

}  // namespace qv
