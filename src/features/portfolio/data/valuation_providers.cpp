/*
 * Holds the choices behind the valuation views (range, account, custom dates, measure profile) and
 * derives values from them and from stored data. A selected portfolio becomes a list of account
 * ids, a range becomes its first day, and a stored setting becomes the benchmark asset id. The
 * membership and date rules are plain functions, so they work without providers; the providers
 * only fetch their inputs and pass on the results.
 */
#include "features/portfolio/data/valuation_providers.h"

#include "core/config/app_kv_store.h"
#include "core/text/strings.h"
#include "features/accounts/data/account_providers.h"
#include "features/portfolio/domain/kernel/performance_result.h"
#include "platform/preferences/preference_controllers.h"

namespace qv {

namespace {

constexpr const char* kBenchmarkKey = "performance.benchmark_asset_id";

}  // namespace

std::string toString(ValuationRange range) {
    switch (range) {
    case ValuationRange::oneMonth:
        return "ValuationRange.oneMonth";
    case ValuationRange::threeMonths:
        return "ValuationRange.threeMonths";
    case ValuationRange::sixMonths:
        return "ValuationRange.sixMonths";
    case ValuationRange::oneYear:
        return "ValuationRange.oneYear";
    case ValuationRange::all:
        return "ValuationRange.all";
    }
    // Reached only by a value outside the enumerators, which then reads as one year, the same
    // range the state provider starts with.
    return "ValuationRange.oneYear";
}

// An account belongs to the portfolio it names, or to the default portfolio when it names none.
// The ids keep the order of the accounts, and an unknown selection gives an empty list.
std::vector<std::string> accountIdsOfPortfolio(const std::string& selected,
                                               const std::vector<PortfolioRecord>& portfolios,
                                               const std::vector<AccountRecord>& accounts) {
    // Stays empty when no portfolio is marked as default; if several are, the first one counts.
    std::optional<std::string> defaultId;
    for (const auto& p : portfolios) {
        if (p.isDefault) {
            defaultId = p.id;
            break;
        }
    }
    std::vector<std::string> ids;
    for (const auto& a : accounts) {
        // An empty default id equals no selected id, so without a default portfolio the accounts
        // that name none are left out everywhere.
        const bool member = a.portfolioId ? *a.portfolioId == selected : defaultId == selected;
        if (member) ids.push_back(a.id);
    }
    return ids;
}

DateTime valuationRangeStart(ValuationRange range, const DateTime& now, const std::optional<DateTime>& seriesStart) {
    // Calendar days: a range across a clock change still starts at a midnight.
    const DateTime today = now.toLocal().startOfDay();
    switch (range) {
    case ValuationRange::oneMonth:
        return today.addCalendarDays(-30);
    case ValuationRange::threeMonths:
        return today.addCalendarDays(-90);
    case ValuationRange::sixMonths:
        return today.addCalendarDays(-180);
    case ValuationRange::oneYear:
        return today.addCalendarDays(-365);
    case ValuationRange::all:
        break;
    }
    // Without a series there is no first day to go by, so the whole range falls back to the length
    // of one year.
    if (!seriesStart) return today.addCalendarDays(-365);
    // Starts one day before the series, so a series from 10 January at 15:00 gives midnight on 9
    // January.
    const DateTime before = seriesStart->toLocal().startOfDay().addCalendarDays(-1);
    // A series that starts in the future must not put the start after today: seen on 12 March, a
    // series from 1 April gives 31 March, which is cut back to 12 March.
    return before > today ? today : before;
}

const StateProvider<ValuationRange> valuationRangeProvider{"valuationRangeProvider",
                                                           [](Ref&) { return ValuationRange::oneYear; }};

const StateProvider<std::optional<std::string>> selectedPortfolioAccountProvider{
    "selectedPortfolioAccountProvider", [](Ref&) { return std::optional<std::string>(); }};

const StateProvider<std::optional<DateTime>> customRangeStartProvider{"customRangeStartProvider",
                                                                      [](Ref&) { return std::optional<DateTime>(); }};

const StateProvider<std::optional<DateTime>> customRangeEndProvider{"customRangeEndProvider",
                                                                    [](Ref&) { return std::optional<DateTime>(); }};

const StateProvider<MeasureProfile> performanceProfileProvider{"performanceProfileProvider",
                                                               [](Ref&) { return MeasureProfile::full; }};

const FutureProvider<std::optional<std::vector<std::string>>> portfolioAccountIdsProvider{
    "portfolioAccountIdsProvider", [](Ref& ref) -> QFuture<std::optional<std::vector<std::string>>> {
        const auto selected = ref.watch(selectedPortfolioProvider);
        // No selection means no filter at all. That differs from an empty list, which stands for a
        // portfolio without accounts.
        if (!selected) return readyFuture(std::optional<std::vector<std::string>>());
        auto portfolios = ref.watch(portfoliosProvider.future());
        auto accounts = ref.watch(accountsProvider.future());
        QObject* context = ref.context();
        // The id is copied into the continuation, which may run after this function and its local
        // selection are gone.
        return continueOn(portfolios, context, [accounts, context, id = *selected](const auto& live) {
            return continueOn(accounts, context, [live, id](const std::vector<AccountRecord>& rows) {
                return std::optional<std::vector<std::string>>(accountIdsOfPortfolio(id, live, rows));
            });
        });
    }};

const StreamProvider<std::optional<std::string>> benchmarkAssetIdProvider{
    "benchmarkAssetIdProvider", [](Ref& ref) {
        return ref.watch(appKvStoreProvider)->watch(kBenchmarkKey).map([](const std::optional<std::string>& stored) {
            // A missing setting and one of blanks alone both mean no benchmark; other text loses
            // its outer spaces, so "  spy-id " gives "spy-id".
            if (!stored || isBlank(*stored)) return std::optional<std::string>();
            return std::optional<std::string>(trim(*stored));
        });
    }};

}  // namespace qv
