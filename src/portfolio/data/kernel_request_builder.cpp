/*
 * Assembles whole kernel requests from ledger rows by way of the row mappers. Policy, accounts,
 * assets, activities and, where given, exchange rates are mapped by one shared helper, after which
 * each route attaches the quotes in its own way: as a mapped list, as a source reading all rows in
 * place, or as a source reading only chosen positions. Seed states and start dates are moved
 * through unchanged. Two further functions skip the request: one normalises facts without
 * activities, the other normalises quotes against existing facts.
 */
#include "portfolio/data/kernel_request_builder.h"

#include <future>
#include <utility>

#include "portfolio/data/kernel_input_mapper.h"

namespace qv {

namespace {

// `activities` gives the mapped activities.
template <class Activities>
KernelRequest requestWithoutQuotes(const std::vector<AccountRecord>& accounts, const Activities& activities,
                                   const DateTime& now, const std::vector<AssetRecord>& assets,
                                   const std::string& baseCurrency, const QuoteRows& quotes,
                                   const std::optional<std::string>& timezone,
                                   InsertionOrderedMap<AccountState> seedStates,
                                   InsertionOrderedMap<LocalDate> startDates) {
    KernelRequest r;
    r.input.policy = mapKernelPolicy(now, baseCurrency, timezone);
    r.input.accounts = mapKernelAccounts(accounts);
    r.input.assets = mapKernelAssets(assets);
    // The activities are mapped while the exchange rates are picked from the quote rows.
    auto mapped = std::async(std::launch::async, [&activities] { return activities(); });
    // Runs on the calling thread. Should it throw, the destructor of the future from std::async
    // still waits for the activity task, so the references that task uses stay valid until it
    // ends.
    r.input.fxRates = mapKernelFxRates(assets, quotes);
    // Waits for the other thread and rethrows here whatever the activity mapping threw.
    r.input.activities = mapped.get();
    r.includeValuation = true;
    r.seedStates = std::move(seedStates);
    r.startDates = std::move(startDates);
    return r;
}

// The returned function only refers to `activities`, so it must be called while that vector lives;
// the builders below do so before they return.
auto all(const std::vector<ActivityRecord>& activities) {
    return [&activities] { return mapKernelActivities(activities); };
}

// A request of these activities reading only the quote rows at `positions`.
template <class Activities>
KernelRequest requestAt(const std::vector<AccountRecord>& accounts, const Activities& activities, const DateTime& now,
                        const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                        std::shared_ptr<const QuoteRows> quotes,
                        std::shared_ptr<const std::vector<std::size_t>> positions,
                        const std::optional<std::string>& timezone, InsertionOrderedMap<AccountState> seedStates,
                        InsertionOrderedMap<LocalDate> startDates) {
    // Null quotes are treated as no rows.
    const QuoteRows rows = quotes ? *quotes : QuoteRows();
    // Null positions mean that no quote is read, not that all are.
    if (!positions) positions = std::make_shared<const std::vector<std::size_t>>();
    // The helper gets empty quote rows and so finds no rates. They are picked on the next line
    // from the chosen positions, which spares a pass over all rows.
    KernelRequest r = requestWithoutQuotes(accounts, activities, now, assets, baseCurrency, QuoteRows(), timezone,
                                           std::move(seedStates), std::move(startDates));
    r.input.fxRates = mapKernelFxRates(assets, rows, *positions);
    // Taken before `positions` is moved from below. The vector itself does not move, and the
    // source's owner keeps it alive, so the pointer stays valid for the reader.
    const std::vector<std::size_t>* at = positions.get();
    // Holds the number of quotes, the reader and an owner for the memory behind both. The braces
    // evaluate from left to right, so the size is read before the last argument moves `positions`
    // away.
    r.input.quoteSource = KernelQuoteSource{
        positions->size(),
        [rows, at](std::size_t i) {
            // Two look-ups: with positions {7, 2}, index 0 reads row 7 and index 1 reads row 2.
            const QuoteView q = rows[(*at)[i]];
            return KernelQuoteView{q.assetId(), q.day(), q.close(), q.currency(), q.source(), q.createdAt()};
        },
        std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<const std::vector<std::size_t>>>>(
            rows.keepAlive(), std::move(positions))};
    return r;
}

}  // namespace

// Maps the quotes into the request's own list and sets no quote source.
KernelRequest buildKernelRequest(const std::vector<AccountRecord>& accounts,
                                 const std::vector<ActivityRecord>& activities, const DateTime& now,
                                 const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                                 const QuoteRows& quotes, const std::optional<std::string>& timezone,
                                 InsertionOrderedMap<AccountState> seedStates,
                                 InsertionOrderedMap<LocalDate> startDates) {
    KernelRequest r = requestWithoutQuotes(accounts, all(activities), now, assets, baseCurrency, quotes, timezone,
                                           std::move(seedStates), std::move(startDates));
    r.input.quotes = mapKernelQuotes(quotes);
    return r;
}

// Leaves the quote list empty and gives the kernel a reader over the shared rows instead, which
// avoids building a list as long as the quotes.
KernelRequest buildKernelRequest(const std::vector<AccountRecord>& accounts,
                                 const std::vector<ActivityRecord>& activities, const DateTime& now,
                                 const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                                 std::shared_ptr<const QuoteRows> quotes, const std::optional<std::string>& timezone,
                                 InsertionOrderedMap<AccountState> seedStates,
                                 InsertionOrderedMap<LocalDate> startDates) {
    const QuoteRows rows = quotes ? *quotes : QuoteRows();
    // The exchange rates are still picked now, from all rows; only the quotes are left for reading
    // later.
    KernelRequest r = requestWithoutQuotes(accounts, all(activities), now, assets, baseCurrency, rows, timezone,
                                           std::move(seedStates), std::move(startDates));
    // The reader captures `rows` by value because it outlives this function, and the last argument
    // hands the request a share in the storage behind them.
    r.input.quoteSource = KernelQuoteSource{rows.size(),
                                            [rows](std::size_t i) {
                                                const QuoteView q = rows[i];
                                                return KernelQuoteView{q.assetId(),  q.day(),    q.close(),
                                                                       q.currency(), q.source(), q.createdAt()};
                                            },
                                            rows.keepAlive()};
    return r;
}

// Takes all activities but only the quotes at `positions`; exchange rates come from those
// positions too, so a rate whose row is not listed is absent from the request.
KernelRequest buildKernelRequest(
    const std::vector<AccountRecord>& accounts, const std::vector<ActivityRecord>& activities, const DateTime& now,
    const std::vector<AssetRecord>& assets, const std::string& baseCurrency, std::shared_ptr<const QuoteRows> quotes,
    std::shared_ptr<const std::vector<std::size_t>> positions, const std::optional<std::string>& timezone,
    InsertionOrderedMap<AccountState> seedStates, InsertionOrderedMap<LocalDate> startDates) {
    return requestAt(accounts, all(activities), now, assets, baseCurrency, std::move(quotes), std::move(positions),
                     timezone, std::move(seedStates), std::move(startDates));
}

// Narrows both sides: activities to `picked` and quotes to `positions`. Each list keeps its own
// order.
KernelRequest buildKernelRequest(const std::vector<AccountRecord>& accounts,
                                 const std::vector<ActivityRecord>& activities, const std::vector<std::size_t>& picked,
                                 const DateTime& now, const std::vector<AssetRecord>& assets,
                                 const std::string& baseCurrency, std::shared_ptr<const QuoteRows> quotes,
                                 std::shared_ptr<const std::vector<std::size_t>> positions,
                                 const std::optional<std::string>& timezone,
                                 InsertionOrderedMap<AccountState> seedStates,
                                 InsertionOrderedMap<LocalDate> startDates) {
    // Capturing by reference is enough, as requestAt calls this and collects the result before it
    // returns.
    auto mapped = [&activities, &picked] { return mapKernelActivities(activities, picked); };
    return requestAt(accounts, mapped, now, assets, baseCurrency, std::move(quotes), std::move(positions), timezone,
                     std::move(seedStates), std::move(startDates));
}

// Uses the same mappers as the requests, but leaves the activities empty and normalises at once,
// on the calling thread's data alone.
CanonicalFacts buildKernelFacts(const std::vector<AccountRecord>& accounts, const DateTime& now,
                                const std::vector<AssetRecord>& assets, const std::string& baseCurrency,
                                const QuoteRows& quotes, const std::optional<std::string>& timezone) {
    KernelFactsInput input;
    input.policy = mapKernelPolicy(now, baseCurrency, timezone);
    input.accounts = mapKernelAccounts(accounts);
    input.assets = mapKernelAssets(assets);
    input.quotes = mapKernelQuotes(quotes);
    input.fxRates = mapKernelFxRates(assets, quotes);
    return normalizeKernelFacts(input);
}

// Normalises quotes against facts that were built earlier, so those must exist first. The reader
// holds `quotes` by reference, unlike the ones stored in requests, so the rows have to stay alive
// during the call.
ImmutableList<QuoteObservation> buildCanonicalQuotes(const CanonicalFacts& facts, const QuoteRows& quotes,
                                                     std::size_t threads) {
    // Read where they lie: a copy of a million rows costs more than the normalisation.
    return normalizeKernelQuotes(
        facts, quotes.size(),
        [&quotes](std::size_t i) {
            const QuoteView q = quotes[i];
            return KernelQuoteView{q.assetId(), q.day(), q.close(), q.currency(), q.source(), q.createdAt()};
        },
        threads);
}

}  // namespace qv
