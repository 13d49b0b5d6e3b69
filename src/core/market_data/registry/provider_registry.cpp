/*
 * Chooses which market data provider answers a request and falls back to the next one when it
 * fails. Candidates are filtered by capability and by the last health results, then sorted by
 * preference and priority. Quote requests share one loop that checks the circuit, resolves the
 * symbol, waits for the rate limiter and asks; search and profile requests run similar loops of
 * their own. Outcomes flow back into the circuit breaker, which influences later requests. When no
 * provider delivers, the last error seen is normally what the caller gets.
 */
#include "core/market_data/registry/provider_registry.h"

#include "core/error/exception_text.h"
#include "core/market_data/models/log_text.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/registry/provider_health.h"
#include "core/network/cancel_token.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {

namespace {

// Decides which errors push a circuit towards opening. The others, such as a failed validation or
// an empty date range, leave the failure count as it is, neither raised nor reset.
bool isCounted(MarketDataErrorType type) {
    return type == MarketDataErrorType::rateLimited || type == MarketDataErrorType::providerError ||
           type == MarketDataErrorType::timeout;
}

// A quote reaches a caller only with a positive close and a currency, and with no price or volume beyond the
// precision kept anywhere (which a service that answers sensibly never sends).
void validate(const MarketQuote& quote, const std::string& providerId) {
    if (quote.close.sign() <= 0)
        throw MarketDataException(MarketDataErrorType::validationFailed, providerId, "close <= 0");
    if (isBlank(quote.currency))
        throw MarketDataException(MarketDataErrorType::validationFailed, providerId, "empty currency");
    // An absent value passes, so a quote without open, high, low or volume is still valid. The
    // close is mandatory and was already checked for its sign.
    auto check = [&](const char* name, const std::optional<Decimal>& value) {
        if (value && !isWithinQuotePrecision(*value))
            throw MarketDataException(MarketDataErrorType::validationFailed, providerId,
                                      std::string(name) + " out of range");
    };
    check("close", quote.close);
    check("open", quote.open);
    check("high", quote.high);
    check("low", quote.low);
    check("volume", quote.volume);
}

}  // namespace

// The breaker is built with its defaults, so three counted failures block a provider for 120
// seconds.
ProviderRegistry::ProviderRegistry(std::map<std::string, int> priorities,
                                   std::shared_ptr<const ProviderHealthService> health, std::optional<AppLogger> logger,
                                   std::vector<Provider> providers, const Clock& clock)
    : providers_(std::move(providers)),
      priorities_(std::move(priorities)),
      health_(std::move(health)),
      logger_(std::move(logger)),
      breaker_(clock) {}

void ProviderRegistry::debug(const std::string& message) const {
    if (logger_) logger_->debug(singleLineForLog(message));
}
void ProviderRegistry::info(const std::string& message) const {
    if (logger_) logger_->info(singleLineForLog(message));
}
void ProviderRegistry::warning(const std::string& message) const {
    if (logger_) logger_->warning(singleLineForLog(message));
}

// A configured priority replaces the provider's own. Lower numbers are tried first.
int ProviderRegistry::priority(const MarketDataProvider& provider) const {
    auto it = priorities_.find(provider.id());
    return it != priorities_.end() ? it->second : provider.priority();
}

int ProviderRegistry::reachabilityRank(const MarketDataProvider& provider) const {
    if (!health_) return 0;
    // Comparing the optional with false matches only a probe that failed. A provider never probed
    // gives an empty optional, ranks 0 and is treated like a reachable one.
    return health_->isReachable(provider.id()) == false ? 1 : 0;
}

// Drops providers whose last probe failed, but never turns a non-empty list into an empty one:
// stale or wrong health results must not block every request. The input order is kept.
std::vector<ProviderRegistry::Provider> ProviderRegistry::reachableCandidates(std::vector<Provider> providers) const {
    if (providers.empty()) return providers;
    std::vector<Provider> reachable;
    for (const auto& p : providers)
        if (reachabilityRank(*p) == 0) reachable.push_back(p);
    if (reachable.empty()) {
        // Every candidate failed its probe: try them all anyway.
        warning("[行情源] 所有候选都不可达，回退尝试全部");
        return providers;
    }
    // Nothing was dropped, so there is nothing to log.
    if (reachable.size() == providers.size()) return reachable;
    for (const auto& p : providers)
        if (reachabilityRank(*p) == 1) info("[行情源] 跳过 " + p->id() + " | 健康探测不可达");
    return reachable;
}

bool ProviderRegistry::compareByHealthAndPriority(const Provider& a, const Provider& b) const {
    const int ra = reachabilityRank(*a), rb = reachabilityRank(*b);
    if (ra != rb) return ra < rb;
    return priority(*a) < priority(*b);
}

// Capability is filtered before reachability, so the fallback to unreachable providers is decided
// among those that can do the job. Otherwise a reachable provider without the capability would
// hide the only useful ones.
std::vector<ProviderRegistry::Provider> ProviderRegistry::rankedCandidates(
    const std::function<bool(const MarketDataProvider&)>& wanted) const {
    std::vector<Provider> candidates;
    for (const auto& p : providers_)
        if (wanted(*p)) candidates.push_back(p);
    candidates = reachableCandidates(std::move(candidates));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](const Provider& a, const Provider& b) { return compareByHealthAndPriority(a, b); });
    return candidates;
}

// Same filtering as rankedCandidates, with the caller's preferred provider added to the sort.
// Preference ranks below reachability and above priority: a preferred provider with priority 5
// goes before one with priority 1, yet it is left out if its probe failed and the other one is
// reachable.
std::vector<ProviderRegistry::Provider> ProviderRegistry::orderedProviders(const QuoteContext& context,
                                                                           bool /*historical*/) const {
    std::vector<Provider> candidates;
    for (const auto& p : providers_)
        if (p->capabilities().supportsInstrument(context.instrument)) candidates.push_back(p);
    candidates = reachableCandidates(std::move(candidates));
    const auto& preferred = context.preferredProvider;
    // Stable: equal providers keep registration order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Provider& a, const Provider& b) {
        const int ra = reachabilityRank(*a), rb = reachabilityRank(*b);
        if (ra != rb) return ra < rb;
        if (preferred) {
            const bool pa = a->id() == *preferred, pb = b->id() == *preferred;
            if (pa != pb) return pa;
        }
        return priority(*a) < priority(*b);
    });
    return candidates;
}

// Returns null for an unknown id, so the caller has to check before use.
ProviderRegistry::Provider ProviderRegistry::providerById(const std::string& id) const {
    for (const auto& p : providers_)
        if (p->id() == id) return p;
    return nullptr;
}

// Called from inside catch blocks. A throw from here is not caught by the same try, so after a
// cancel it leaves the caller's loop and no further provider is asked. Otherwise it returns and
// the caller decides how to go on.
void ProviderRegistry::handleFailure(const std::string& providerId, const MarketDataException& error) {
    // A request cut short by a cancel says nothing about the provider.
    if (CancelScope::currentIsCancelled()) throw error;
    if (isCounted(error.type())) breaker_.recordFailure(providerId);
}

// Does not return. Without a last error no provider was really asked, for example because every
// circuit was open or no symbol could be resolved; then the general error is thrown.
void ProviderRegistry::raiseAllFailed(const QuoteContext& context,
                                      const std::optional<MarketDataException>& lastError) {
    warning("[行情源] 全部失败 | " + context.instrument.toString() + " | " +
            (lastError ? lastError->toString() : std::string("null")));
    if (lastError) throw *lastError;
    throw MarketDataException(MarketDataErrorType::allProvidersFailed);
}

// Walks the candidates until `ask` returns true. To move on, `ask` either throws a
// MarketDataException or sets `lastError` and returns false; the second way leaves the failure
// count alone. The callback records its own success, because only it knows whether the answer was
// usable. Returning normally means that some provider delivered.
void ProviderRegistry::askInTurn(const QuoteContext& context, const std::string& what, const Ask& ask) {
    const auto candidates = orderedProviders(context, false);
    if (candidates.empty()) throw MarketDataException(MarketDataErrorType::noProvidersAvailable);
    std::optional<MarketDataException> lastError;
    for (const auto& provider : candidates) {
        const std::string id = provider->id();
        // Asked before resolving and rate limiting, so a blocked provider uses up no request
        // allowance.
        if (!breaker_.isAllowed(id)) {
            warning("[行情源] 跳过 " + id + " | 熔断已打开");
            continue;
        }
        const auto resolved = resolver_.resolve(id, context);
        // A provider that has no symbol for this instrument is skipped without an error or a
        // counted failure.
        if (!resolved) {
            debug("[行情源] 无法解析 | provider=" + id + " | " + context.instrument.toString());
            continue;
        }
        const std::string& symbol = resolved->symbol;
        try {
            // Inside the try, so a MarketDataException raised while waiting for the limiter is
            // handled like one from the provider.
            limiter_.acquire(id, provider->rateLimit());
            debug("[行情源] 尝试 " + id + " | symbol=" + symbol + " | " + what);
            if (ask(*provider, *resolved, lastError)) return;
        } catch (const MarketDataException& e) {
            lastError = e;
            warning("[行情源] " + id + " 失败 | symbol=" + symbol + " | " + e.toString());
            handleFailure(id, e);
        }
    }
    raiseAllFailed(context, lastError);
}

std::vector<MarketQuote> ProviderRegistry::fetchHistorical(const QuoteContext& context, const DateTime& from,
                                                           const DateTime& to) {
    std::vector<MarketQuote> valid;
    askInTurn(context, "历史",
              [&](MarketDataProvider& provider, const ResolvedInstrument& resolved,
                  std::optional<MarketDataException>& lastError) {
                  // Runs once for each provider tried. An answer counts when at least one quote
                  // survives validation: with ten quotes of which three are invalid, the other
                  // seven are returned and the next provider is not asked.
                  const std::string id = provider.id();
                  valid.clear();
                  for (auto& quote : provider.getHistoricalQuotes(context, resolved, from, to)) {
                      try {
                          validate(quote, id);
                          valid.push_back(std::move(quote));
                      } catch (const MarketDataException&) {
                          // An invalid quote is dropped on its own; the rest of the answer stands.
                      }
                  }
                  if (valid.empty()) {
                      // Covers an empty answer as well as one whose quotes were all invalid. The
                      // provider did respond, so its circuit is not charged.
                      lastError = MarketDataException(MarketDataErrorType::noDataForRange, id);
                      warning("[行情源] " + id + " 无有效行情 | symbol=" + resolved.symbol);
                      return false;
                  }
                  breaker_.recordSuccess(id);
                  // Oldest first, which the range in the log line below relies on and callers
                  // receive. Quotes with equal times keep the provider's order.
                  std::stable_sort(valid.begin(), valid.end(),
                                   [](const MarketQuote& a, const MarketQuote& b) { return a.time < b.time; });
                  const MarketQuote& last = valid.back();
                  info("[行情源] " + id + " 成功 | symbol=" + resolved.symbol + " | 条数=" + intText(valid.size()) +
                       " | " + logDateTime(valid.front().day()) + "~" + logDateTime(last.day()) +
                       " | 最新=" + last.close.toString() + " " + last.currency);
                  return true;
              });
    return valid;
}

MarketQuote ProviderRegistry::fetchLatest(const QuoteContext& context) {
    MarketQuote quote;
    askInTurn(
        context, "最新价",
        [&](MarketDataProvider& provider, const ResolvedInstrument& resolved, std::optional<MarketDataException>&) {
            const std::string id = provider.id();
            // May briefly hold a quote that validation then rejects. It cannot reach the caller,
            // because askInTurn returns only after this callback has returned true and throws
            // otherwise.
            quote = provider.getLatestQuote(context, resolved);
            validate(quote, id);
            // Placed after validation, so an unusable quote does not reset the failure count.
            breaker_.recordSuccess(id);
            info("[行情源] " + id + " 成功 | symbol=" + resolved.symbol + " | 价格=" + quote.close.toString() + " " +
                 quote.currency + " | " + logDateTime(quote.time));
            return true;
        });
    return quote;
}

// Asks one named provider with a symbol the caller already knows. Ranking, health results and
// symbol resolution are bypassed and there is no fallback, but the circuit, the rate limiter and
// the validation still apply.
MarketQuote ProviderRegistry::fetchLatestFromProvider(const QuoteContext& context, const std::string& providerId,
                                                      const std::string& nativeSymbol) {
    const Provider provider = providerById(providerId);
    // An unknown id and an unsupported instrument give the same error.
    if (!provider || !provider->capabilities().supportsInstrument(context.instrument))
        throw MarketDataException(MarketDataErrorType::notSupported, providerId, "latest");
    // Thrown outside the try on purpose of counting: providerError is a counted type, and passing
    // it to handleFailure would stamp the opening again and prolong the block with each refused
    // call.
    if (!breaker_.isAllowed(providerId))
        throw MarketDataException(MarketDataErrorType::providerError, providerId, "circuit open");
    try {
        limiter_.acquire(providerId, provider->rateLimit());
        debug("[行情源] 直连取价 " + providerId + " | symbol=" + nativeSymbol + " | 搜索来源");
        MarketQuote quote = provider->getLatestQuote(context, ResolvedInstrument{nativeSymbol});
        validate(quote, providerId);
        breaker_.recordSuccess(providerId);
        info("[行情源] 直连取价成功 " + providerId + " | symbol=" + nativeSymbol + " | 价格=" + quote.close.toString() +
             " " + quote.currency);
        return quote;
    } catch (const MarketDataException& e) {
        warning("[行情源] 直连取价失败 " + providerId + " | symbol=" + nativeSymbol + " | " + e.toString());
        handleFailure(providerId, e);
        // Rethrows the original exception. After a cancel handleFailure has already thrown, so
        // this line is not reached.
        throw;
    } catch (...) {
        // Gives callers one exception type to handle. As a providerError it also counts towards
        // opening the circuit.
        MarketDataException wrapped(MarketDataErrorType::providerError, providerId,
                                    describeException(std::current_exception()));
        warning("[行情源] 直连取价异常 " + providerId + " | symbol=" + nativeSymbol + " | " + wrapped.toString());
        handleFailure(providerId, wrapped);
        throw wrapped;
    }
}

// Returns the first non-empty result list; lists from several providers are not merged.
std::vector<SearchResult> ProviderRegistry::search(const std::string& query) {
    const auto candidates =
        rankedCandidates([](const MarketDataProvider& p) { return p.capabilities().supportsSearch; });
    if (!candidates.empty()) {
        std::string ids;
        for (const auto& p : candidates) ids += (ids.empty() ? "" : ",") + p->id();
        debug("[行情源] 搜索候选 | " + ids);
    }
    std::optional<MarketDataException> lastError;
    for (const auto& provider : candidates) {
        const std::string id = provider->id();
        if (!breaker_.isAllowed(id)) {
            warning("[行情源] 跳过搜索 " + id + " | 熔断已打开");
            continue;
        }
        try {
            limiter_.acquire(id, provider->rateLimit());
            debug("[行情源] 搜索尝试 " + id + " | 关键词=" + query +
                  " | 优先级=" + intText(priority(*provider)));
            auto results = provider->search(query);
            // An empty list is neither a success nor a failure: the count stays as it is and the
            // next candidate is tried.
            if (!results.empty()) {
                breaker_.recordSuccess(id);
                info("[行情源] 搜索 " + id + " 成功 | 结果=" + intText(results.size()));
                return results;
            }
            debug("[行情源] 搜索 " + id + " 无结果 | 关键词=" + query);
        } catch (const MarketDataException& e) {
            lastError = e;
            handleFailure(id, e);
        } catch (...) {
            // Converted so that an unexpected exception type does not stop the search and can
            // still be reported at the end.
            lastError = MarketDataException(MarketDataErrorType::providerError, id,
                                            describeException(std::current_exception()));
            breaker_.recordFailure(id);
        }
    }
    // An earlier failure outweighs an empty answer: if the first provider fails and the second
    // finds nothing, the first one's error is thrown. An empty list therefore means that no error
    // was recorded, though providers may have been skipped for open circuits.
    if (lastError) throw *lastError;
    return {};
}

// The first provider that returns a profile wins, in order of health and priority; the context's
// preferred provider plays no part here.
AssetProfile ProviderRegistry::getProfile(const QuoteContext& context) {
    const auto candidates = rankedCandidates([&](const MarketDataProvider& p) {
        return p.capabilities().supportsProfile && p.capabilities().supportsInstrument(context.instrument);
    });
    std::optional<MarketDataException> lastError;
    for (const auto& provider : candidates) {
        const std::string id = provider->id();
        const auto resolved = resolver_.resolve(id, context);
        // Skipped silently, leaving `lastError` as it was.
        if (!resolved) continue;
        try {
            limiter_.acquire(id, provider->rateLimit());
            return provider->getProfile(resolved->symbol);
        } catch (const MarketDataException& e) {
            lastError = e;
            handleFailure(id, e);
        }
    }
    if (lastError) throw *lastError;
    // Reached when there was no candidate or none could resolve the instrument, so nothing was
    // asked and no earlier error exists to report.
    throw MarketDataException(MarketDataErrorType::notSupported);
}

}  // namespace qv
