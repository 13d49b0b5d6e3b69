/*
 * Fetches daily bars, latest quotes, search hits and asset profiles over HTTP and turns HttpError
 * into MarketDataException. Quotes, history and probe share fetchChart, which reads the body that
 * fetchChartRaw has checked; search passes its items to mapYahooSearchItem. Only getProfile needs
 * a session: ensureCrumb obtains a cookie and then a crumb, and requestWithCookie sends the cookie
 * to a URL that carries the crumb. The session is kept under sessionMutex_ and reused until a 401
 * drops it. JSON is read through small helpers for which a missing member is null.
 */
#include "core/market_data/provider/yahoo/yahoo_provider.h"

#include "core/market_data/models/instrument_id.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/provider_text.h"
#include "core/market_data/provider/yahoo/yahoo_mapper.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "core/network/http_client.h"
#include "core/network/http_error.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace qv {
namespace {

using json = nlohmann::json;

// One shared null value, so that at can return a reference even when there is nothing to refer to.
const json& emptyJson() {
    static const json value;
    return value;
}

// Anything missing along the way reads as null, so calls can be nested without checks between
// them. The result refers into the object passed in, which must outlive it.
const json& at(const json& object, const char* name) {
    if (!object.is_object()) return emptyJson();
    auto it = object.find(name);
    return it == object.end() ? emptyJson() : *it;
}

std::optional<std::string> textAt(const json& object, const char* name) {
    const json& value = at(object, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// A column shorter than the timestamp list gives none for the bars it does not reach.
std::optional<Decimal> decimalAt(const json& list, std::size_t index) {
    if (!list.is_array() || index >= list.size()) return std::nullopt;
    return jsonDecimal(list[index]);
}

// Whole seconds of a JSON number (the fraction dropped); none for anything else.
std::optional<std::int64_t> wholeSeconds(const json& value) {
    // Unsigned values are tested first because is_number_integer is true for them as well, and one
    // above INT64_MAX would turn negative in the signed read below.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (auto d = jsonDecimal(value)) return d->truncate(0).toInt64();
    return std::nullopt;
}

// An instant of -1.5 seconds gives -1, not -2.
std::string unixSecondsText(const DateTime& instant) {
    return intText(instant.microsecondsSinceEpoch() / kMicrosecondsPerSecond);  // toward zero
}

ProviderTraits yahooTraits() {
    return {
        "YAHOO", 1, RateLimit{2000, 10, std::chrono::milliseconds(25)},
        ProviderCapabilities{.instrumentKinds = {InstrumentKind::equity, InstrumentKind::bond, InstrumentKind::crypto,
                                                 InstrumentKind::fx, InstrumentKind::metal, InstrumentKind::option},
                             .supportsSearch = true,
                             .supportsProfile = true,
                             .supportsDividends = true}};
}

}  // namespace

YahooProvider::YahooProvider(std::shared_ptr<HttpClient> http, std::optional<AppLogger> logger, YahooHosts hosts,
                             const Clock* clock)
    : HttpMarketDataProvider(yahooTraits(), std::move(http), std::move(logger), clock), hosts_(std::move(hosts)) {}

YahooProvider::~YahooProvider() = default;

MarketDataException YahooProvider::failure(MarketDataErrorType type, std::optional<std::string> message) const {
    return MarketDataException(type, id(), std::move(message));
}

// The order matters: 429 and 404 are decided by status before the timeout test, and the rest
// become provider errors, with the status in the message if there is one. The text, a symbol, a
// query or "crumb", is the message only for the first three kinds.
MarketDataException YahooProvider::mapTransportError(const HttpError& e, const std::string& text) const {
    const auto status = e.statusCode();
    if (status == 429) return failure(MarketDataErrorType::rateLimited, text);
    if (status == 404) return failure(MarketDataErrorType::symbolNotFound, text);
    if (isTimeout(e)) return failure(MarketDataErrorType::timeout, text);
    const std::string own = e.message().value_or("");
    if (status) return failure(MarketDataErrorType::providerError, "HTTP " + intText(*status) + " " + own);
    return failure(MarketDataErrorType::providerError, own);
}

// With latestOnly, fetchChart returns a single quote when the answer's meta holds a positive
// price. Otherwise the five-day range supplies daily bars, and the last of them is used.
MarketQuote YahooProvider::getLatestQuote(const QuoteContext& context, const ResolvedInstrument& resolved) {
    ChartQuery query;
    query.range = "5d";
    query.currencyHint = context.quoteCurrency;
    query.latestOnly = true;
    return fetchChart(resolved.symbol, query).back();
}

std::vector<MarketQuote> YahooProvider::getHistoricalQuotes(const QuoteContext& context,
                                                            const ResolvedInstrument& resolved, const DateTime& from,
                                                            const DateTime& to) {
    ChartQuery query;
    query.period1 = from;
    // The period is extended by a day so that a "to" at midnight still takes in that day's own
    // bar.
    query.period2 = to.addSeconds(kSecondsPerDay);
    query.currencyHint = context.quoteCurrency;
    return fetchChart(resolved.symbol, query);
}

// The quotes are thrown away: a normal return means the service answered with a usable chart, and
// failures reach the caller as exceptions.
void YahooProvider::probe() {
    ChartQuery query;
    query.range = "1d";
    fetchChart("AAPL", query);
}

// An empty symbol is refused as well, since the search then finds no other character.
std::string YahooProvider::symbolSegment(const std::string& symbol) const {
    // "." and ".." stay unencoded and would be taken as dot segments, sending the request elsewhere.
    if (symbol.find_first_not_of('.') == std::string::npos) throw failure(MarketDataErrorType::symbolNotFound, symbol);
    return encodePathSegment(symbol);
}

// Returns a body whose "chart" member is an object; an error reported inside that object is left
// to fetchChart. The query carries either a range or a period, and whichever is set goes into the
// URL.
json YahooProvider::fetchChartRaw(const std::string& symbol, const ChartQuery& query) {
    HttpRequest request;
    request.responseType = ResponseType::plain;
    request.path = hosts_.query + "/v8/finance/chart/" + symbolSegment(symbol) + "?interval=1d&includePrePost=false";
    if (query.range) request.path += "&range=" + encodeFormComponent(*query.range);
    if (query.period1) request.path += "&period1=" + unixSecondsText(*query.period1);
    if (query.period2) request.path += "&period2=" + unixSecondsText(*query.period2);
    HttpResponse response;
    try {
        response = http_->fetch(std::move(request));
    } catch (const HttpError& e) {
        throw mapTransportError(e, symbol);
    }
    if (response.rawBody.empty()) throw failure(MarketDataErrorType::providerError, "empty response");
    auto body = readAnswerJson(response.rawBody, id());
    // The body is tested before it is dereferenced, so an answer that gave no JSON fails the same
    // way as one without a chart.
    if (!body || !at(*body, "chart").is_object()) throw failure(MarketDataErrorType::providerError, "missing chart");
    return std::move(*body);
}

std::vector<MarketQuote> YahooProvider::fetchChart(const std::string& symbol, const ChartQuery& query) {
    // The references taken below point into this body, so it has to live until the bars are built.
    const json body = fetchChartRaw(symbol, query);
    const json& chart = at(body, "chart");

    const json& error = at(chart, "error");
    if (error.is_object()) {
        const std::string description = textAt(error, "description").value_or("");
        const std::string lower = toLowerCase(description);
        // The service reports unknown symbols as text inside the answer. The first phrase is
        // matched in its exact case, the other two in any case.
        if (description.find("Data doesn't exist") != std::string::npos ||
            lower.find("not found") != std::string::npos || lower.find("no data") != std::string::npos)
            throw failure(MarketDataErrorType::symbolNotFound, symbol);
        throw failure(MarketDataErrorType::providerError, description);
    }

    const json& results = at(chart, "result");
    if (!results.is_array() || results.empty() || results[0].is_null())
        throw failure(MarketDataErrorType::symbolNotFound, symbol);
    const json& result = results[0];
    const json& meta = at(result, "meta");

    // The currency in the answer wins, then the caller's hint, then USD.
    std::string currency = "USD";
    if (auto fromMeta = textAt(meta, "currency"))
        currency = *fromMeta;
    else if (query.currencyHint)
        currency = *query.currencyHint;

    if (query.latestOnly) {
        auto price = jsonDecimal(at(meta, "regularMarketPrice"));
        // A missing, zero or negative price is not returned as a quote; control goes on to the
        // daily bars instead.
        if (price && price->sign() > 0) {
            MarketQuote quote;
            const auto seconds = wholeSeconds(at(meta, "regularMarketTime"));
            // Without a usable market time the quote is stamped with the current time of the
            // clock.
            quote.time = seconds ? DateTime::fromUnixSeconds(*seconds, true) : clock_->nowUtc();
            quote.close = *price;
            quote.open = jsonDecimal(at(meta, "regularMarketOpen"));
            quote.high = jsonDecimal(at(meta, "regularMarketDayHigh"));
            quote.low = jsonDecimal(at(meta, "regularMarketDayLow"));
            quote.volume = jsonDecimal(at(meta, "regularMarketVolume"));
            quote.currency = currency;
            quote.source = id();
            return {quote};
        }
    }

    // A bar outside the requested period, widened by a day, is no answer to it (a forged or broken timestamp).
    std::optional<DateTime> earliest, latest;
    // With a period from 5 to 11 March, bars from 4 to 12 March are kept. Queries by range set
    // neither limit, so their bars are not filtered.
    if (query.period1) earliest = query.period1->addSeconds(-kSecondsPerDay);
    if (query.period2) latest = query.period2->addSeconds(kSecondsPerDay);

    std::vector<MarketQuote> bars;
    const json& timestamps = at(result, "timestamp");
    const json& quotes = at(at(result, "indicators"), "quote");
    // A missing quote list leaves a null series, which skips the loop and yields no bars.
    const json& series = quotes.is_array() && !quotes.empty() ? quotes[0] : emptyJson();
    if (series.is_object() && timestamps.is_array()) {
        const json& open = at(series, "open");
        const json& high = at(series, "high");
        const json& low = at(series, "low");
        const json& close = at(series, "close");
        const json& volume = at(series, "volume");
        for (std::size_t i = 0; i < timestamps.size(); ++i) {
            // The columns are matched by index, so a bar without a close is skipped as a whole and
            // the others keep their own values.
            auto closeValue = decimalAt(close, i);
            if (!closeValue) continue;
            auto seconds = wholeSeconds(timestamps[i]);
            if (!seconds) continue;
            MarketQuote bar;
            bar.time = DateTime::fromUnixSeconds(*seconds, true);
            // Bars exactly on either limit are kept.
            if ((earliest && bar.time < *earliest) || (latest && *latest < bar.time)) continue;
            bar.close = *closeValue;
            // Only close and time are required; the other values may be absent without losing the
            // bar.
            bar.open = decimalAt(open, i);
            bar.high = decimalAt(high, i);
            bar.low = decimalAt(low, i);
            bar.volume = decimalAt(volume, i);
            bar.currency = currency;
            bar.source = id();
            bars.push_back(std::move(bar));
        }
    }
    return inTimeOrder(std::move(bars));
}

// A failed request throws, while an empty body or an answer without a "quotes" list gives an empty
// result.
std::vector<SearchResult> YahooProvider::search(const std::string& query) {
    if (logger_) logger_->debug("[YAHOO] 搜索请求 | query=" + quotedForLog(query));
    HttpRequest request;
    request.responseType = ResponseType::plain;
    request.path = hosts_.search + "/v1/finance/search?q=" + encodeFormComponent(query) +
                   "&quotesCount=20&newsCount=0&enableFuzzyQuery=true";
    HttpResponse response;
    try {
        response = http_->fetch(std::move(request));
    } catch (const HttpError& e) {
        if (logger_) {
            const auto status = e.statusCode();
            logger_->warning("[YAHOO] 搜索请求失败 | query=" + quotedForLog(query) +
                                 " | status=" + (status ? intText(*status) : std::string("null")),
                             e.toString());
        }
        throw mapTransportError(e, query);
    }
    if (response.rawBody.empty()) {
        if (logger_) logger_->warning("[YAHOO] 搜索响应为空 | query=" + quotedForLog(query));
        return {};
    }
    const json body = readAnswerJson(response.rawBody, id()).value_or(json());
    const json& items = at(body, "quotes");
    std::vector<SearchResult> hits;
    std::set<std::string> seen;
    std::size_t raw = 0;
    if (items.is_array()) {
        // Counts the items as received, before unsuitable ones and duplicates are dropped, so the
        // log shows both numbers.
        raw = items.size();
        for (const json& item : items) {
            if (!item.is_object()) continue;
            auto hit = mapYahooSearchItem(item);
            // The hit is tested before its key is read. Of several hits with the same key the
            // first is kept, which preserves the order of the answer.
            if (!hit || !seen.insert(hit->key()).second) continue;
            hits.push_back(std::move(*hit));
        }
    }
    if (logger_) {
        logger_->debug("[YAHOO] 搜索响应 | query=" + quotedForLog(query) + " | 原始=" + intText(raw) +
                       " | 可用=" + intText(hits.size()));
        if (hits.empty()) logger_->warning("[YAHOO] 搜索无可用结果 | query=" + quotedForLog(query));
    }
    return hits;
}

// Returns a copy of the stored session or builds a new one in two requests: the consent host hands
// out the cookie, and the query host exchanges it for a crumb.
YahooProvider::Session YahooProvider::ensureCrumb() {
    {
        // The lock covers only this look and the store at the end, not the requests, so a slow
        // answer does not hold up other threads. Two threads that both find no session will each
        // fetch one, and the later store stays.
        std::lock_guard lock(sessionMutex_);
        if (session_) return *session_;
    }
    std::optional<Session> session;
    try {
        HttpRequest consent;
        consent.responseType = ResponseType::plain;
        consent.path = hosts_.consent + "/";
        const HttpResponse answer = http_->fetch(std::move(consent));
        const auto header = answer.headers.find("set-cookie");
        // A missing header is passed as an empty text, for which fromSetCookie returns none.
        auto cookie = YahooCookie::fromSetCookie(header == answer.headers.end() ? "" : header->second, hosts_.consent);
        const std::string crumbUrl = hosts_.query + "/v1/test/getcrumb";
        // A cookie that may not go to the query host is as good as none.
        if (!cookie || !cookie->allows(crumbUrl))
            throw failure(MarketDataErrorType::providerError, "missing Yahoo cookie");

        HttpRequest crumb;
        crumb.responseType = ResponseType::plain;
        crumb.path = crumbUrl;
        crumb.headers["Cookie"] = cookie->pair();
        // The crumb must be requested with the same cookie it will later be used with, so the two
        // are stored as a pair.
        session = Session{*cookie, trim(http_->fetch(std::move(crumb)).rawBody)};
        if (session->crumb.empty()) throw failure(MarketDataErrorType::providerError, "missing Yahoo crumb");
    } catch (const HttpError& e) {
        throw mapTransportError(e, "crumb");
    }
    // Reached only when both requests succeeded. A failure above leaves session_ as it was, and
    // the next call can try again.
    std::lock_guard lock(sessionMutex_);
    session_ = session;
    return *session;
}

json YahooProvider::requestWithCookie(const std::string& url, const Session& session, const std::string& symbol) {
    // Checked again for the actual URL, since ensureCrumb tested the cookie only against the crumb
    // address.
    if (!session.cookie.allows(url)) throw failure(MarketDataErrorType::providerError, "missing Yahoo cookie");
    HttpRequest request;
    request.responseType = ResponseType::plain;
    request.path = url;
    request.headers["Cookie"] = session.cookie.pair();
    try {
        // An answer that gives no JSON becomes null, which getProfile then reports as
        // symbolNotFound.
        return readAnswerJson(http_->fetch(std::move(request)).rawBody, id()).value_or(json());
    } catch (const HttpError& e) {
        // A 401 drops the stored session so that the next ensureCrumb builds a new one. This call
        // is not repeated and still throws.
        if (e.statusCode() == 401) {
            std::lock_guard lock(sessionMutex_);
            session_.reset();
        }
        throw mapTransportError(e, symbol);
    }
}

AssetProfile YahooProvider::getProfile(const std::string& nativeSymbol) {
    // Comes before ensureCrumb so that an unusable symbol fails without any request.
    const std::string segment = symbolSegment(nativeSymbol);
    // A copy of its own, so it stays valid when the stored session is reset during the request.
    const Session session = ensureCrumb();
    // The crumb is encoded because a character such as "&" in it would otherwise split the query.
    const std::string url =
        hosts_.query + "/v10/finance/quoteSummary/" + segment +
        "?modules=price,summaryProfile,summaryDetail,topHoldings&crumb=" + encodeFormComponent(session.crumb);
    const json body = requestWithCookie(url, session, nativeSymbol);
    const json& results = at(at(body, "quoteSummary"), "result");
    if (!results.is_array() || results.empty() || !results[0].is_object())
        throw failure(MarketDataErrorType::symbolNotFound, nativeSymbol);
    const json& price = at(results[0], "price");
    const json& summary = at(results[0], "summaryProfile");
    AssetProfile profile;
    // Fields the answer lacks stay empty, and the short name stands in only when there is no long
    // one.
    profile.name = textAt(price, "longName");
    if (!profile.name) profile.name = textAt(price, "shortName");
    profile.sector = textAt(summary, "sector");
    profile.industry = textAt(summary, "industry");
    profile.country = textAt(summary, "country");
    return profile;
}

}  // namespace qv
