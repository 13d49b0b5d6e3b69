/*
 * Checks that a launch writes its exchange-rate pairs before the kernel run reads the assets. Each
 * case seeds two databases alike: in the reference one the pairs are ensured directly through the
 * service, in the other a provider container is launched and left to settle. The pair rows of both
 * are compared as text, and the launched result is then compared with one computed again from
 * scratch over the same ledger. A separate test covers the in-memory check for pairs that are
 * already listed.
 */
#include "portfolio/data/launch_fx_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/database/daos/account_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/fx/fx_service.h"
#include "core/text/number_text.h"
#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor_io.h"
#include "platform/database/database_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/portfolio_service.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/projection_repository.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace launch_fx_pairs_test {

using db::testing::await;
using db::testing::waitUntil;
using Seed = std::function<void(db::Executor&)>;

// A day of February 2024 in local time, which is UTC while the fixture's zone is in place; the
// seeds call it only when they run, after the fixture is built.
DateTime onDay(int d) {
    return DateTime::local(2024, 2, d);
}

// The deposit of 1000 is in the account's own currency, so an account outside USD has a balance
// that needs a rate to count in the base.
void account(db::Executor& ex, const std::string& id, const std::string& currency) {
    ex.insert(AccountRecordsCompanion::insert(id, id, "securities", currency, onDay(1), onDay(1)));
    auto deposit = ActivityRecordsCompanion::insert("d-" + id, id, "deposit", onDay(2), currency, onDay(1), onDay(1));
    deposit.amount = Decimal(1000);
    ex.insert(deposit);
}

// A removed pair keeps its quotes and only gets a deletion time. The ten daily quotes of 1.25 run
// from the 1st to the 10th, so they stop two days before the day the launch test sets its clock
// to.
void pair(db::Executor& ex, const std::string& id, const std::string& symbol, const std::string& quoteMode,
          bool removed) {
    auto c = AssetRecordsCompanion::insert(id, symbol, symbol, "USD", onDay(1), onDay(1));
    c.kind = std::string("fx");
    c.instrumentType = std::string("fx");
    c.quoteMode = quoteMode;
    if (removed) c.deletedAt = onDay(1);
    ex.insert(c);
    for (int d = 1; d <= 10; ++d)
        ex.insert(QuoteRecordsCompanion::insert("q-" + id + "-" + intText(d), id, onDay(d), Decimal("1.25"), "USD",
                                                onDay(d)));
}

void base(db::Executor& ex) {
    ex.upsert(AppKvCompanion::insert(app_kv_keys::kBaseCurrency, "USD"));
}

// The fx assets as stored, without their times.
std::string storedPairs(db::AppDatabase& database) {
    // The id is part of the text, so a pair the launch creates must get the same id as the one the
    // reference pass creates. Deletion is read as a flag, since its time may differ between the
    // databases, and the ordering keeps insertion order out of the comparison.
    return await(database.run([](db::Executor& ex) {
        std::ostringstream o;
        for (const auto& row : ex.select("SELECT id, symbol, quote_currency, is_active, quote_mode, deleted_at IS NULL "
                                         "FROM asset_records WHERE instrument_type = 'fx' ORDER BY symbol, id"))
            o << row.at(0).toText() << " " << row.at(1).toText() << " " << row.at(2).toText() << " "
              << row.at(3).toText() << " " << row.at(4).toText() << " " << row.at(5).toText() << "\n";
        return o.str();
    }));
}

// What the account states and the scope's last day of a result read as.
std::string resultText(const KernelResult& r) {
    // Ids are sorted first, so that two results with equal states read the same whatever order
    // their maps yield. A scope series without points simply adds no last line.
    std::ostringstream o;
    std::vector<std::string> ids;
    for (const auto& [id, state] : r.accountStates()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) o << id << " " << encodeAccountState(*r.accountStates().find(id)) << "\n";
    if (!r.scopeSeries().points.empty()) {
        const DailyValuation& last = r.scopeSeries().points.back();
        o << last.date.dayKey() << " " << last.totalValueBase.toString() << "\n";
    }
    return o.str();
}

// The parameter pairs a case's name, used in failure messages, with the seed that adds its rows.
class LaunchFxPairsTest : public ::testing::TestWithParam<std::pair<const char*, Seed>> {
protected:
    // The base currency and a USD account are committed first, then the case's own rows in a
    // second transaction, so both databases of a test start with the same content.
    std::shared_ptr<db::AppDatabase> seeded(const std::string& file) {
        auto database = db::testing::openDatabase(dir.file(file));
        await(database->transaction([](db::Executor& ex) {
            base(ex);
            account(ex, "usd", "USD");
        }));
        await(database->transaction(GetParam().second));
        return database;
    }

    // The container gets the seeded database, the fake clock and a coordinator whose executor
    // calls the real kernel; the other providers, the kernel result's among them, stay as they
    // are.
    std::unique_ptr<ProviderContainer> launch(const std::shared_ptr<db::AppDatabase>& database) {
        std::vector<ProviderOverride> overrides{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
            projectionCoordinatorProvider.overrideWith([](Ref&) {
                return std::make_shared<ProjectionCoordinator>(
                    std::make_unique<IsolateKernelExecutor>(
                        [](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                            return PortfolioKernel::compute(r, log, p);
                        }),
                    nullptr);
            })};
        return std::make_unique<ProviderContainer>(overrides);
    }

    // The kernel result of a launch, once everything it wrote has been told to the watches.
    std::shared_ptr<const KernelResult> settled(ProviderContainer& container, db::AppDatabase& database) {
        // Data alone is not enough: a write whose watches are still pending could start another
        // run. Both conditions must hold within 30 seconds.
        const bool ok = waitUntil(
            [&] { return container.read(kernelResultProvider).isData() && database.watchesSettled(); }, 30000);
        EXPECT_TRUE(ok);
        // The result is read only after this further wait, so a run started late has a chance to
        // show up in it and in the caller's counts.
        db::testing::settle(100);
        const auto v = container.read(kernelResultProvider);
        return v.valueOrNull() ? *v.valueOrNull() : nullptr;
    }

    // Members are built in this order and destroyed in reverse, so the time zone is set before the
    // clock and the directory exist and is restored last.
    testing::ScopedTimeZone zone{"UTC"};
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    testing::TempDir dir;
};

// A launch adds the pairs its run needs before the run reads the assets: the assets are delivered once,
// so the run is never started again for them; the pairs are those the run's own pass writes over the
// same rows; and the result is that of a run over a ledger that had them already.
TEST_P(LaunchFxPairsTest, ALaunchAddsThePairsBeforeTheRunReadsTheAssets) {
    // Noon on the 12th, after the last seeded quote.
    clock->set(DateTime::local(2024, 2, 12, 12));
    auto reference = seeded("reference.sqlite");
    // The expected rows come from the service directly, with the lists gathered as the launch
    // gathers them but without calling the launch code. No display currencies are given, so only
    // accounts and assets ask for pairs.
    await(reference->run([&](db::Executor& ex) {
        std::vector<std::string> accountCurrencies, quoteCurrencies;
        for (const AccountRecord& a : db::AccountDao(*reference).getAll(ex, true)) accountCurrencies.push_back(a.currency);
        for (const AssetRecord& a : db::AssetDao(*reference).getAll(ex)) quoteCurrencies.push_back(a.quoteCurrency);
        FxService fx(*reference, std::vector<ExchangeRate>{});
        for (const std::string& code : requiredFxCurrencies(accountCurrencies, quoteCurrencies, "USD", {}))
            fx.ensurePair(ex, code, "USD");
    }));
    const std::string expectedPairs = storedPairs(*reference);
    reference->close().waitForFinished();

    auto database = seeded("launch.sqlite");
    auto container = launch(database);
    // The kernel result first, as the shell's keeper asks for it.
    auto kernel = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
    // Counts deliveries that carry data; a loading or failed state adds nothing.
    int assetLists = 0;
    auto assets = container->listen(assetsProvider, [&](const auto&, const auto& v) { assetLists += v.isData(); });
    const auto launched = settled(*container, *database);
    ASSERT_TRUE(launched);
    // A second delivery would mean that the asset rows changed after they had first been handed
    // out, which is what writing the pairs too late would cause.
    EXPECT_EQ(assetLists, 1) << GetParam().first;
    EXPECT_EQ(storedPairs(*database), expectedPairs) << GetParam().first;

    // Everything computed again over the ledger as it now is, the pairs there.
    await(container->read(projectionRepositoryProvider)->rebuild());
    // With the stored projection rebuilt, invalidating the provider makes it produce its result
    // anew, this time with the pairs in place from the start.
    container->invalidate(kernelResultProvider);
    const auto full = settled(*container, *database);
    ASSERT_TRUE(full);
    EXPECT_EQ(resultText(*launched), resultText(*full)) << GetParam().first;
    EXPECT_EQ(storedPairs(*database), expectedPairs) << GetParam().first;
    // The subscriptions go before the container that serves them, and the database is closed last,
    // once no provider uses it.
    kernel = {};
    assets = {};
    container.reset();
    database->close().waitForFinished();
}

// The cases cover the outcomes of ensuring a pair: left alone, created, restored, and set to
// market quotes.
INSTANTIATE_TEST_SUITE_P(
    Ledgers, LaunchFxPairsTest,
    ::testing::Values(
        std::pair<const char*, Seed>{"every pair there",
                                     [](db::Executor& ex) {
                                         // EUR/USD is already active on market quotes, so the
                                         // launch has nothing to write.
                                         account(ex, "eur", "EUR");
                                         pair(ex, "fx-eur", "EUR/USD", "market", false);
                                     }},
        std::pair<const char*, Seed>{"an account's pair missing",
                                     [](db::Executor& ex) {
                                         // GBP has no row and no quotes, so GBP/USD must be
                                         // created while EUR/USD beside it stays untouched.
                                         account(ex, "gbp", "GBP");
                                         account(ex, "eur", "EUR");
                                         pair(ex, "fx-eur", "EUR/USD", "market", false);
                                     }},
        std::pair<const char*, Seed>{"an asset's pair missing, one removed, one on manual quotes",
                                     [](db::Executor& ex) {
                                         // No account is in JPY: the need for JPY/USD comes from
                                         // the asset's quote currency alone.
                                         ex.insert(AssetRecordsCompanion::insert("sony", "6758", "Sony", "JPY",
                                                                                 onDay(1), onDay(1)));
                                         account(ex, "chf", "CHF");
                                         // The CHF row exists but is deleted, so it has to be
                                         // restored rather than added a second time.
                                         pair(ex, "fx-chf", "CHF/USD", "market", true);
                                         account(ex, "cad", "CAD");
                                         // The CAD row is live but on manual quotes, so only its
                                         // mode has to change.
                                         pair(ex, "fx-cad", "CAD/USD", "manual", false);
                                     }}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The first run reuses the service that wrote the pairs ahead only while ensuring would change nothing:
// a pair on manual quotes, switched off or to another currency still needs its pass.
TEST(LaunchFxPairsListed, OnlyActivePairsOnMarketQuotesToTheBaseCount) {
    // The deletion time stays unset, so the symbol, quote currency, mode and active flag decide.
    auto asset = [](const char* symbol, const char* quote, const char* mode, bool active) {
        AssetRecord a;
        a.symbol = symbol;
        a.quoteCurrency = quote;
        a.quoteMode = mode;
        a.isActive = active;
        return a;
    };
    // Only the first row counts for USD; each of the others misses one condition: the mode, the
    // active flag or the quote currency.
    const std::vector<AssetRecord> assets{asset("EUR/USD", "USD", "market", true),
                                          asset("GBP/USD", "USD", "manual", true),
                                          asset("CHF/USD", "USD", "market", false),
                                          asset("JPY/EUR", "EUR", "market", true)};
    // " eur" is normalized to EUR and found as "EUR/USD", and USD is the base itself. EUR with GBP
    // fails because one unlisted code is enough, JPY because its only pair is to EUR, and CAD
    // because it has no row.
    const struct {
        std::vector<std::string> codes;
        bool listed;
    } cases[] = {{{}, true},      {{" eur", "USD"}, true}, {{"EUR", "GBP"}, false},
                 {{"CHF"}, false}, {{"JPY"}, false},        {{"CAD"}, false}};
    for (const auto& c : cases) {
        std::string codes;
        for (const std::string& code : c.codes) codes += code + ",";
        // The base is passed in lower case to show that it is normalized too.
        EXPECT_EQ(listsMarketPairs(assets, c.codes, "usd"), c.listed) << codes;
    }
}

}  // namespace launch_fx_pairs_test
}  // namespace qv
