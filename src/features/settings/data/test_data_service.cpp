/*
 * Fills the database with a fixed demo ledger, removes it again and tells whether it is present.
 * The service runs the blocking steps on a worker, over state that its jobs share. The controller
 * wraps each operation and invalidates the providers that show ledger data once it is done.
 * Seeding has to go in order, since activities need the ids of accounts and assets. Presence is
 * read from a live watch on the accounts.
 */
#include "features/settings/data/test_data_service.h"

#include "core/async/continue_on.h"
#include "core/async/stream.h"
#include "core/config/app_kv_store.h"
#include "core/database/app_database.h"
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/domain/instrument_type.h"
#include "core/fx/fx_service.h"
#include "core/money/decimal.h"
#include "core/text/ascii.h"
#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "platform/fx/fx_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>

namespace qv {
namespace {

// The ids are fixed so that clearing and the presence check can find the accounts again; they must
// agree with TestDataService::kAccountIds.
struct SeedAccount {
    const char* id;
    const char* name;
    const char* currency;
};
// One account per currency: the activities name their account by currency, and a second one with
// the same currency would never be chosen.
constexpr SeedAccount kAccounts[] = {
    {"seed-account-cny", "人民币账户", "CNY"},
    {"seed-account-usd", "美元账户", "USD"},
    {"seed-account-hkd", "港币账户", "HKD"},
};

// There is no id here, because the repository supplies it. The symbol links an activity to its
// asset, so it must be unique in the table.
struct SeedAsset {
    const char* symbol;
    const char* name;
    const char* currency;
    InstrumentType type;
    const char* mic;
};
constexpr SeedAsset kAssets[] = {
    {"600519", "贵州茅台", "CNY", InstrumentType::equity, "XSHG"},
    {"000001", "平安银行", "CNY", InstrumentType::equity, "XSHE"},
    {"510300", "沪深300ETF", "CNY", InstrumentType::etf, "XSHG"},
    {"AAPL", "Apple Inc.", "USD", InstrumentType::equity, "XNAS"},
    {"MSFT", "Microsoft Corporation", "USD", InstrumentType::equity, "XNAS"},
    {"GOOGL", "Alphabet Inc.", "USD", InstrumentType::equity, "XNAS"},
    {"00700", "腾讯控股", "HKD", InstrumentType::equity, "XHKG"},
    {"09988", "阿里巴巴-W", "HKD", InstrumentType::equity, "XHKG"},
    {"00005", "汇丰控股", "HKD", InstrumentType::equity, "XHKG"},
};

// Numbers are kept as text and parsed as decimals, so that 9.5 or 3.6 never passes through binary
// floating point. Quantity and price may be nullptr, but the amount is parsed without a check and
// must be present.
struct SeedActivity {
    const char* id;
    const char* account;  // currency of the account
    int month;
    int day;
    ActivityType type;
    const char* symbol;  // nullptr: no asset
    const char* quantity;
    const char* unitPrice;
    const char* amount;
    const char* notes;
};
// For buys and sells the amount is quantity times price, such as 100 x 1680 = 168000. Deposits
// come first and sells follow their buys, so cash stays positive: the CNY account goes from 200000
// to 32000, then 22500, and ends at 23485. The health tests expect these 19 rows, 7 in CNY and 6
// each in USD and HKD.
constexpr SeedActivity kActivities[] = {
    {"seed-activity-cny-01", "CNY", 1, 2, ActivityType::deposit, nullptr, nullptr, nullptr, "200000", "初始入金"},
    {"seed-activity-cny-02", "CNY", 1, 3, ActivityType::buy, "600519", "100", "1680", "168000", "买入贵州茅台"},
    {"seed-activity-cny-03", "CNY", 1, 4, ActivityType::buy, "000001", "1000", "9.5", "9500", "买入平安银行"},
    {"seed-activity-cny-04", "CNY", 6, 20, ActivityType::dividend, "600519", nullptr, nullptr, "2000", "贵州茅台现金分红"},
    {"seed-activity-cny-05", "CNY", 9, 10, ActivityType::sell, "600519", "20", "1750", "35000", "部分卖出贵州茅台"},
    {"seed-activity-cny-06", "CNY", 10, 8, ActivityType::buy, "510300", "10000", "3.6", "36000", "买入沪深300ETF"},
    {"seed-activity-cny-07", "CNY", 12, 31, ActivityType::fee, nullptr, nullptr, nullptr, "15", "年度账户管理费"},
    {"seed-activity-usd-01", "USD", 1, 2, ActivityType::deposit, nullptr, nullptr, nullptr, "50000", "初始入金"},
    {"seed-activity-usd-02", "USD", 1, 3, ActivityType::buy, "AAPL", "50", "185", "9250", "买入 Apple"},
    {"seed-activity-usd-03", "USD", 2, 5, ActivityType::buy, "MSFT", "20", "370", "7400", "买入 Microsoft"},
    {"seed-activity-usd-04", "USD", 5, 15, ActivityType::dividend, "AAPL", nullptr, nullptr, "120", "Apple 现金分红"},
    {"seed-activity-usd-05", "USD", 6, 10, ActivityType::buy, "GOOGL", "100", "150", "15000", "买入 Alphabet"},
    {"seed-activity-usd-06", "USD", 11, 1, ActivityType::sell, "AAPL", "10", "220", "2200", "部分卖出 Apple"},
    {"seed-activity-hkd-01", "HKD", 1, 2, ActivityType::deposit, nullptr, nullptr, nullptr, "300000", "初始入金"},
    {"seed-activity-hkd-02", "HKD", 1, 3, ActivityType::buy, "00700", "200", "300", "60000", "买入腾讯控股"},
    {"seed-activity-hkd-03", "HKD", 1, 4, ActivityType::buy, "09988", "500", "75", "37500", "买入阿里巴巴-W"},
    {"seed-activity-hkd-04", "HKD", 5, 20, ActivityType::dividend, "00700", nullptr, nullptr, "800", "腾讯控股现金分红"},
    {"seed-activity-hkd-05", "HKD", 7, 2, ActivityType::buy, "00005", "2000", "62", "124000", "买入汇丰控股"},
    {"seed-activity-hkd-06", "HKD", 10, 15, ActivityType::sell, "00700", "50", "380", "19000", "部分卖出腾讯控股"},
};

std::string accountIdFor(const std::string& currency) {
    for (const SeedAccount& a : kAccounts)
        if (currency == a.currency) return a.id;
    // An unknown currency gives an empty id rather than an error, so each activity must use a
    // currency from the account table.
    return {};
}

// The base currency as the finance settings store it: trimmed, upper case, "USD" when absent.
std::string storedBaseCurrency(const std::optional<std::string>& stored) {
    std::string code = stored ? *stored : std::string();
    const auto first = code.find_first_not_of(" \t\r\n");
    const auto last = code.find_last_not_of(" \t\r\n");
    // For " cny " first is 1 and last is 3, which leaves "cny". Blank text has no first character
    // to keep, and substr would throw on npos, so that case is handled apart.
    code = first == std::string::npos ? std::string() : code.substr(first, last - first + 1);
    std::transform(code.begin(), code.end(), code.begin(), [](char c) { return asciiUpper(c); });
    // Text that was blank ends up empty and is treated like a missing setting.
    return code.empty() ? std::string("USD") : code;
}

// Blocks the calling thread and rethrows the future's exception, so a failed step ends the whole
// job. Use it only on a worker.
template <class T>
T wait(QFuture<T> future) {
    future.waitForFinished();
    return future.result();
}
// A void future has no result to return, so it needs an overload of its own.
void wait(QFuture<void> future) {
    future.waitForFinished();
}

}  // namespace

// Each job captures a shared pointer to this state, so the repositories stay alive until the job
// ends even if the service is destroyed first.
struct TestDataService::Shared {
    std::shared_ptr<db::AppDatabase> database;
    // Null when the service was built from a plain clock reference; the caller must then keep the
    // clock alive until the last job is done.
    std::shared_ptr<const Clock> clockOwner;
    const Clock* clock;
    AccountRepository accounts;
    AssetRepository assets;
    ActivityRepository activities;
    DatabaseAppKvStore kv;

    // Fields are initialised in the order of their declaration, so the database is set before the
    // repositories take a reference to it. The parameter has been moved from by then, which is why
    // they use the field.
    Shared(std::shared_ptr<db::AppDatabase> db, const Clock& c, std::shared_ptr<const Clock> owner = nullptr)
        : database(std::move(db)),
          clockOwner(std::move(owner)),
          clock(&c),
          accounts(*database, c),
          assets(*database, c),
          activities(*database, c),
          kv(database, nullptr) {}

    // Blocking, on a worker: one repository call at a time, each its own transaction.
    void seed() {
        for (const SeedAccount& a : kAccounts) {
            AccountInput input;
            input.id = a.id;
            input.name = a.name;
            input.currency = a.currency;
            input.type = AccountType::securities;
            input.costBasisMethod = CostBasisMethod::fifo;
            wait(accounts.create(input));
        }
        std::map<std::string, std::string> assetIds;
        // Clearing has no step for assets, so seeding again may meet existing ones; findOrCreate
        // returns the id in either case.
        for (const SeedAsset& a : kAssets) {
            AssetRequest request;
            request.symbol = a.symbol;
            request.name = a.name;
            request.quoteCurrency = a.currency;
            request.instrumentType = a.type;
            request.exchangeMic = a.mic;
            request.quoteMode = "market";
            assetIds[a.symbol] = wait(assets.findOrCreate(request)).id;
        }
        for (const SeedActivity& a : kActivities) {
            ActivitySaveRequest request;
            request.id = a.id;
            request.accountId = accountIdFor(a.account);
            request.currency = a.account;
            // A local date, so the stored instant depends on the time zone of the process.
            request.activityDate = DateTime::local(2024, a.month, a.day);
            request.type = a.type;
            request.amount = Decimal(a.amount);
            request.notes = a.notes;
            // A symbol missing from the asset table makes at() throw and the seeding fail, where
            // operator[] would quietly yield an empty id. A dividend such as seed-activity-cny-04
            // has an asset but leaves quantity and price unset.
            if (a.symbol) request.assetId = assetIds.at(a.symbol);
            if (a.quantity) request.quantity = Decimal(a.quantity);
            if (a.unitPrice) request.unitPrice = Decimal(a.unitPrice);
            wait(activities.save(request));
        }
        const std::string base = storedBaseCurrency(wait(kv.read("finance.base_currency")));
        auto fx = std::make_shared<FxService>(*database, std::vector<ExchangeRate>{}, *clock);
        // The base currency needs no pair with itself. With base CNY the pairs are USD and HKD to
        // CNY; with a base outside the list, such as EUR, all three are ensured.
        for (const char* currency : {"CNY", "USD", "HKD"})
            if (base != currency) wait(fx->ensurePair(currency, base));
        // Written last, so a step that throws leaves the key as it was, while the rows saved
        // before it remain.
        wait(kv.write(kSeededKey, "true"));
    }

    void clear() {
        // Goes by id, so accounts the user created are not touched. A removal that fails ends the
        // loop before the key is changed.
        for (const char* id : kAccountIds) wait(accounts.remove(id));
        wait(kv.write(kSeededKey, "false"));
    }
};

TestDataService::TestDataService(std::shared_ptr<db::AppDatabase> database, const Clock& clock)
    : shared_(std::make_shared<Shared>(std::move(database), clock)) {}
// Keeps a share in the clock, so the caller need not outlive the jobs. The pointer is dereferenced
// here and must not be null.
TestDataService::TestDataService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock)
    : shared_(std::make_shared<Shared>(std::move(database), *clock, clock)) {}

QFuture<void> TestDataService::seed() {
    return QtConcurrent::run([s = shared_] { s->seed(); });
}
QFuture<void> TestDataService::clear() {
    return QtConcurrent::run([s = shared_] { s->clear(); });
}
// Both steps run in one job, so seeding starts only after clearing has ended, and not at all if
// clearing throws.
QFuture<void> TestDataService::reset() {
    return QtConcurrent::run([s = shared_] {
        s->clear();
        s->seed();
    });
}

// The service is read anew for each call, so the operation goes to the database that is current at
// that moment.
QFuture<void> TestDataController::seed() {
    return refreshAfter(container_->read(testDataServiceProvider)->seed());
}
QFuture<void> TestDataController::clear() {
    return refreshAfter(container_->read(testDataServiceProvider)->clear());
}
QFuture<void> TestDataController::reset() {
    return refreshAfter(container_->read(testDataServiceProvider)->reset());
}

// The returned future is that of the continuation, so a caller who waits for it resumes after the
// providers were invalidated.
QFuture<void> TestDataController::refreshAfter(QFuture<void> operation) {
    QPointer<ProviderContainer> container(container_);
    return continueOn(operation, container_, [container] {
        // The container may be destroyed while the worker is still busy; the guarded pointer is
        // null then and there is nothing left to refresh.
        if (!container) return;
        container->invalidate(accountsProvider);
        container->invalidate(activitiesProvider);
        container->invalidate(assetsProvider);
        container->invalidate(quotesProvider);
        container->invalidate(fxServiceProvider);
        container->invalidate(portfolioSummaryProvider);
        container->invalidate(valuationSeriesProvider);
        container->invalidate(performanceMetricsProvider);
    });
}

// A change of database or clock gives a new service, while a job already running keeps the old
// state it captured.
const Provider<std::shared_ptr<TestDataService>> testDataServiceProvider{
    "testDataServiceProvider",
    [](Ref& ref) {
        return std::make_shared<TestDataService>(ref.watch(appDatabaseProvider), ref.watch(clockProvider));
    }};

const Provider<std::shared_ptr<TestDataController>> testDataControllerProvider{
    "testDataControllerProvider", [](Ref& ref) { return std::make_shared<TestDataController>(ref.container()); }};

// Looks at the account rows and not at the stored key, so the value follows the accounts as they
// change.
const StreamProvider<bool> testDataSeededProvider{"testDataSeededProvider", [](Ref& ref) {
    auto repo = ref.watch(accountRepositoryProvider);
    return Stream<bool>([repo](auto onData, auto onError, auto) {
        auto handle = std::make_shared<db::WatchHandle>(repo->watchAll(
            true,
            [onData](const std::vector<AccountRecord>& rows) {
                int found = 0;
                // Each id adds at most one, so the sum reaches the full size only when every demo
                // account is there. With two of three left the value is false.
                for (const char* id : TestDataService::kAccountIds)
                    found += std::any_of(rows.begin(), rows.end(), [id](const AccountRecord& r) { return r.id == id; });
                onData(found == int(TestDataService::kAccountIds.size()));
            },
            [onError](const std::exception_ptr& e) {
                if (onError) onError(e);
            }));
        // The handle is shared because the cancel callback outlives this function; the callback
        // keeps it alive and ends the watch.
        return Subscription([handle] { handle->cancel(); });
    });
}};

}  // namespace qv
