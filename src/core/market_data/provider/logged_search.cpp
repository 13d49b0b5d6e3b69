/*
 * Wraps a provider's search in uniform log lines. The text from `fetch` goes to `parse`, and the
 * hits are returned unchanged; the logger may be absent, which silences the lines but changes
 * nothing else.
 */
#include "core/market_data/provider/logged_search.h"

#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/provider_text.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

namespace qv {

std::vector<SearchResult> loggedSearch(const std::optional<AppLogger>& logger, const std::string& tag,
                                       const std::string& query, const std::function<std::string()>& fetch,
                                       const std::function<std::vector<SearchResult>(const std::string&)>& parse) {
    const std::string head = "[" + tag + "] ";
    if (logger) logger->debug(head + "搜索请求 | query=" + quotedForLog(query));
    try {
        const std::string text = fetch();
        auto hits = parse(text);
        if (logger) {
            logger->debug(head + "搜索响应 | query=" + quotedForLog(query) +
                          " | 长度=" + intText(utf16Length(text)) + " | 可用=" + intText(hits.size()));
            // No hits is worth a warning but is not a failure: the caller still receives the empty
            // list.
            if (hits.empty()) logger->warning(head + "搜索无可用结果 | query=" + quotedForLog(query));
        }
        return hits;
    } catch (const MarketDataException& e) {
        // Just MarketDataException is logged; other exceptions pass through without a failure
        // line. The bare throw keeps the original exception object.
        if (logger) logger->warning(head + "搜索失败 | query=" + quotedForLog(query) + " | " + e.toString());
        throw;
    }
}

}  // namespace qv
