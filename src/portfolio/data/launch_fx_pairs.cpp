/*
 * Works out which currencies need a pair to the base and has the service ensure each one, with the
 * lists read and the pairs written through one executor in a single database task. Beside it
 * stands a check over an asset list already in memory, which touches no database and tells whether
 * such a pass would still have something to change.
 */
#include "portfolio/data/launch_fx_pairs.h"

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/error/exception_text.h"
#include "core/fx/fx_service.h"
#include "core/money/currency_rules.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/portfolio_service.h"

#include <algorithm>
#include <unordered_set>

namespace qv {

bool listsMarketPairs(const std::vector<AssetRecord>& liveAssets, const std::vector<std::string>& codes,
                      const std::string& base) {
    const std::string quote = normalizeCurrencyCode(base);
    std::unordered_set<std::string> listed;
    // The stored quote currency is compared as it stands, while the base and the codes are
    // normalized first.
    for (const AssetRecord& a : liveAssets)
        if (a.isActive && !a.deletedAt && a.quoteMode == "market" && a.quoteCurrency == quote) listed.insert(a.symbol);
    // An empty list of codes gives true, and the base needs no pair to itself. With base USD, EUR
    // is looked up as "EUR/USD".
    return std::all_of(codes.begin(), codes.end(), [&](const std::string& code) {
        const std::string from = normalizeCurrencyCode(code);
        return from == quote || listed.count(from + "/" + quote) > 0;
    });
}

QFuture<void> ensureStoredFxPairs(const std::shared_ptr<db::AppDatabase>& database, std::shared_ptr<FxService> fx,
                                  std::vector<std::string> displayCurrencies, AppLogger log) {
    // The task keeps its database and service alive.
    return database->run([database, fx = std::move(fx), display = std::move(displayCurrencies),
                          log](db::Executor& ex) {
        // An exception from a read or from one pair ends the loop there: later codes are not
        // reached, yet the future still completes normally.
        try {
            // The lists the run takes: every account (archived too), the live active assets.
            std::vector<std::string> accountCurrencies;
            for (const AccountRecord& a : db::AccountDao(*database).getAll(ex, true))
                accountCurrencies.push_back(a.currency);
            std::vector<std::string> quoteCurrencies;
            for (const AssetRecord& a : db::AssetDao(*database).getAll(ex)) quoteCurrencies.push_back(a.quoteCurrency);
            const std::string base =
                baseCurrencyFromStored(db::AppKvDao(*database).read(ex, app_kv_keys::kBaseCurrency));
            // A pair's own quote currency is the base: the pairs made here ask for no further one.
            for (const std::string& code : requiredFxCurrencies(accountCurrencies, quoteCurrencies, base, display))
                fx->ensurePair(ex, code, base);
        } catch (...) {
            log.warning("[投影] 启动时补全汇率对失败，留给计算时处理", describeException(std::current_exception()));
        }
    });
}

}  // namespace qv
