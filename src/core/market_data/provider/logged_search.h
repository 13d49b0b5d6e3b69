#pragma once

#include "core/logging/app_logger.h"
#include "core/market_data/models/market_quote.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// A provider's search with its log lines under `tag` ("[TAG] 搜索请求/搜索响应/搜索无可用结果/搜索失败"):
// fetches the answer's text, parses it into hits, and rethrows a market-data failure after logging it.
std::vector<SearchResult> loggedSearch(const std::optional<AppLogger>& logger, const std::string& tag,
                                       const std::string& query, const std::function<std::string()>& fetch,
                                       const std::function<std::vector<SearchResult>(const std::string&)>& parse);

}  // namespace qv
