/*
 * Wraps the market data client's search and pricing calls in log lines that share one tag, and
 * times the search with the injected clock. Both public methods describe a hit with the same
 * helper and write through one logging method, which does nothing when there is no logger. They
 * part ways on failure: a search logs the exception and rethrows it, while a price lookup logs it
 * and returns an empty optional.
 */
#include "portfolio/data/asset_search_service.h"

#include "core/error/exception_text.h"
#include "core/logging/log_level.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/log_text.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

#include <algorithm>

namespace qv {

namespace {

// An absent MIC or currency prints as "-", but an empty provider id or native code leaves its
// field blank.
std::string describe(const SearchResult& hit) {
    return hit.symbol + "/" + hit.name + " | 来源=" + hit.providerId + " | 原生代码=" + hit.nativeSymbol +
           " | MIC=" + hit.mic.value_or("-") + " | 币种=" + hit.currency.value_or("-");
}

// The distinct provider ids in order of first appearance.
std::string sourcesOf(const std::vector<SearchResult>& hits) {
    // A linear scan rather than a set, so the order of the hits survives: SINA, empty, YAHOO, SINA
    // gives "SINA,YAHOO".
    std::vector<std::string> seen;
    for (const auto& hit : hits)
        if (!hit.providerId.empty() && std::find(seen.begin(), seen.end(), hit.providerId) == seen.end())
            seen.push_back(hit.providerId);
    if (seen.empty()) return "未知";
    std::string out;
    for (const auto& id : seen) out += (out.empty() ? "" : ",") + id;
    return out;
}

std::string quoted(const std::string& query) {
    return "\"" + query + "\"";
}

}  // namespace

AssetSearchService::AssetSearchService(std::shared_ptr<MarketDataClient> client, std::optional<AppLogger> logger,
                                       const Clock& clock)
    : client_(std::move(client)), logger_(std::move(logger)), clock_(clock) {}

void AssetSearchService::log(int level, const std::string& message, std::optional<std::string> error) const {
    if (!logger_) return;
    // Queries and exception texts can hold line breaks, so both the message and the error are
    // flattened before they reach the logger.
    if (error) error = singleLineForLog(*error);
    logger_->log(level, singleLineForLog(message), std::move(error));
}

std::vector<SearchResult> AssetSearchService::search(const std::string& query) {
    const DateTime start = clock_.now();
    log(log_level::kInfo, "[标的搜索] 开始 | 关键词=" + quoted(query) + " | 指定源=自动");
    try {
        auto results = client_->search(query);
        // The difference is in microseconds: 37000 / 1000 gives "37ms".
        const std::string elapsed = intText(clock_.now().difference(start) / 1000) + "ms";
        if (!results.empty()) {
            log(log_level::kInfo, "[标的搜索] 完成 | 关键词=" + quoted(query) +
                                      " | 结果=" + intText(results.size()) + " | 耗时=" + elapsed +
                                      " | 来源=" + sourcesOf(results));
            std::string first;
            for (size_t i = 0; i < results.size() && i < 3; ++i) first += (i ? " ; " : "") + describe(results[i]);
            log(log_level::kFine, "[标的搜索] 前几条 | " + first);
        } else {
            log(log_level::kWarning, "[标的搜索] 无结果 | 关键词=" + quoted(query) + " | 耗时=" + elapsed);
        }
        return results;
    } catch (...) {
        log(log_level::kSevere, "[标的搜索] 失败 | 关键词=" + quoted(query) + " | 指定源=自动",
            describeException(std::current_exception()));
        // A bare throw passes on the original exception with its type, so callers can still catch
        // MarketDataException.
        throw;
    }
}

std::optional<MarketQuote> AssetSearchService::latest(const SearchResult& hit) {
    const std::string d = describe(hit);
    log(log_level::kFine, "[标的搜索] 取价开始 | " + d);
    try {
        MarketQuote quote = client_->latestForSearchResult(hit);
        log(log_level::kInfo, "[标的搜索] 取价成功 | " + d + " | 价格=" + quote.close.toString() + " " +
                                  quote.currency + " | 来源=" + quote.source);
        return quote;
    } catch (const MarketDataException& e) {
        // A typed market data failure is only a warning, with its text in the message; the handler
        // below logs other exceptions as severe, with the text in the error field.
        log(log_level::kWarning, "[标的搜索] 取价失败 | " + d + " | " + e.toString());
    } catch (...) {
        log(log_level::kSevere, "[标的搜索] 取价异常 | " + d, describeException(std::current_exception()));
    }
    return std::nullopt;
}

}  // namespace qv
