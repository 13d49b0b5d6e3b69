/*
 * Reads currency rates from static JSON files, one per base currency and version, where the
 * version is a day or the newest. Both quote calls split the symbol first and then go through
 * fetchRate, which asks the mirrors in order and returns the first usable rate. History makes one
 * such lookup for each day from monthlyDates and uses the mirror flags that fetchRate fills in to
 * tell a missing day from silent mirrors.
 */
#include "core/market_data/provider/currency_api/currency_api_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/provider_text.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/exact_json.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qv {
namespace {

using json = nlohmann::json;

// Bounds the requests for a long range: 60 firsts and the end day make at most 61 days, each of
// which may go to every mirror.
constexpr std::size_t kMaxMonthlyDays = 60;

// Accepts ASCII lower case and digits only, so the case must be lowered first: "EUR" fails.
bool isPlainCode(const std::string& code) {
    return !code.empty() && std::all_of(code.begin(), code.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

ProviderTraits currencyApiTraits() {
    return {"CURRENCY_API", 4, RateLimit{120, 4, std::chrono::milliseconds(100)},
            ProviderCapabilities{.instrumentKinds = {InstrumentKind::fx}}};
}

}  // namespace

CurrencyApiProvider::CurrencyApiProvider(std::shared_ptr<HttpClient> http, CurrencyApiSettings settings,
                                         const Clock* clock)
    : HttpMarketDataProvider(currencyApiTraits(), std::move(http), std::nullopt, clock),
      settings_(std::move(settings)) {}

CurrencyApiProvider::~CurrencyApiProvider() = default;

std::pair<std::string, std::string> CurrencyApiProvider::splitPair(const std::string& symbol) const {
    const auto parts = splitOn(symbol, '/');
    if (parts.size() != 2) throw MarketDataException(MarketDataErrorType::symbolNotFound, id(), symbol);
    std::string base = toLowerCase(parts[0]);
    // The base becomes part of the file path: nothing but letters and digits may reach it.
    if (!isPlainCode(base)) throw MarketDataException(MarketDataErrorType::symbolNotFound, id(), symbol);
    // The quote is not checked, since it serves as a JSON key and never enters the path.
    return {std::move(base), toLowerCase(parts[1])};
}

Decimal CurrencyApiProvider::fetchRate(const std::string& base, const std::string& quote,
                                       const std::optional<DateTime>& day, MirrorFailures* failures) {
    // Repeated here because probe calls this without splitPair.
    if (!isPlainCode(base)) throw MarketDataException(MarketDataErrorType::symbolNotFound, id(), base + "/" + quote);
    const std::string version = day ? "@" + calendarDateText(*day) : std::string("@latest");
    const std::string path = "/npm/" + settings_.packageName + version + "/v1/currencies/" + base + ".min.json";
    // Both flags start true and are cleared by the first mirror that disproves them. An empty
    // mirror list leaves them true, which is why the history also checks for one.
    MirrorFailures seen;
    std::string failure = "no mirror";
    for (const std::string& mirror : settings_.mirrors) {
        HttpRequest request;
        request.path = mirror + path;
        request.responseType = ResponseType::plain;
        std::string body;
        try {
            body = http_->fetch(std::move(request)).rawBody;
        } catch (const HttpError& e) {
            failure = e.message().value_or("");
            // A status code means the mirror did answer, even if only with 404.
            if (e.statusCode()) seen.allUnanswered = false;
            if (!isTimeout(e)) seen.allTimedOut = false;
            continue;
        }
        // A body arrived, so the mirror counts as answering even when the rate turns out to be
        // missing.
        seen.allUnanswered = seen.allTimedOut = false;
        ExactJsonFailure unreadable;
        // Fractions stay text so that a rate like 1.0876543210987654321 keeps all its digits
        // instead of being rounded to a double.
        if (auto answer = parseExactJson(body, ExactJsonFractions::asText, &unreadable);
            answer && answer->is_object()) {
            auto rates = answer->find(base);
            if (rates != answer->end() && rates->is_object()) {
                auto rate = rates->find(quote);
                if (rate != rates->end() && (rate->is_number() || rate->is_string())) {
                    if (auto value = jsonDecimal(*rate)) return *value;
                }
            }
        }
        // Each mirror overwrites this, so the exception carries the reason of the last one.
        failure = unreadable.tooDeep ? unreadable.reason : "missing " + base + "/" + quote;
    }
    if (failures) *failures = seen;
    throw MarketDataException(MarketDataErrorType::providerError, id(), failure);
}

MarketQuote CurrencyApiProvider::getLatestQuote(const QuoteContext&, const ResolvedInstrument& resolved) {
    const auto [base, quote] = splitPair(resolved.symbol);
    MarketQuote result;
    result.close = fetchRate(base, quote, std::nullopt);
    // The time of reading, not the date given in the file.
    result.time = clock_->nowUtc();
    result.currency = toUpperCase(quote);
    result.source = id();
    return result;
}

std::vector<MarketQuote> CurrencyApiProvider::getHistoricalQuotes(const QuoteContext&,
                                                                  const ResolvedInstrument& resolved,
                                                                  const DateTime& from, const DateTime& to) {
    // Stands outside the try below, so symbolNotFound reaches the caller instead of passing for a
    // missing day.
    const auto [base, quote] = splitPair(resolved.symbol);
    std::vector<MarketQuote> quotes;
    for (const DateTime& day : monthlyDates(from, to)) {
        MirrorFailures failures{false, false};  // filled in only when every mirror failed
        try {
            MarketQuote q;
            q.close = fetchRate(base, quote, day, &failures);
            q.time = day.addSeconds(16 * 3600);
            q.currency = toUpperCase(quote);
            q.source = id();
            quotes.push_back(std::move(q));
        } catch (const MarketDataException& e) {
            // A day that no mirror has is left out. When no mirror answered at all, the next days would
            // only wait as long again: the call ends here, as a failure the breaker counts.
            if (failures.allUnanswered && !settings_.mirrors.empty())
                throw MarketDataException(
                    failures.allTimedOut ? MarketDataErrorType::timeout : MarketDataErrorType::providerError, id(),
                    e.message());
        }
    }
    // If every day was missing, the empty list ends in noDataForRange here.
    return inTimeOrder(std::move(quotes));
}

void CurrencyApiProvider::probe() {
    fetchRate("usd", "cny", std::nullopt);
}

std::vector<DateTime> CurrencyApiProvider::monthlyDates(const DateTime& from, const DateTime& to) {
    std::vector<DateTime> days;
    const CivilDate start = from.date();
    std::int64_t year = start.year;
    int month = start.month;
    // Sampling starts on the first of the month, so the earliest day may lie before `from`.
    DateTime s = DateTime::utc(year, month, 1);
    // Compares instants, while the end day below uses to's own date fields. For 08:00 on 1 April
    // in Tokyo, 1 April UTC is still ahead and the loop stops at March; the end day then adds 1
    // April.
    while (!s.isAfter(to) && days.size() < kMaxMonthlyDays) {
        days.push_back(s);
        if (++month > 12) {
            month = 1;
            ++year;
        }
        s = DateTime::utc(year, month, 1);
    }
    const DateTime end = DateTime::fromCivil(to.date(), true);
    // Skips the end day when it is itself the last first of a month. When `from` is after `to`, it
    // is the only day returned.
    if (days.empty() || days.back() != end) days.push_back(end);
    return days;
}

}  // namespace qv
