/*
 * Turns the settings' test data into a ledger with a price history and a finished kernel result.
 * seedDemoLedger seeds and reads the records, looks for a starting price in the activities or in
 * fixed exchange rates, writes a quote per calendar day for the assets that have one, then reads
 * the quotes back and runs the kernel on the calling thread. demoLedgerContainer serves that
 * result to pages without another kernel run.
 */
#pragma once

// The demo ledger of the settings' test data, seeded into a fresh database together with made-up daily
// closes for its assets and exchange rates (2 January 2024 to the clock's day), and run through the kernel:
// realistic figures for the report pages' screens.

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/fx/fx_service.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/settings/data/test_data_service.h"
#include "kernel/portfolio_kernel.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/ledger/activity_repository.h"
#include "support/database_fixture.h"

namespace qv::testing {

// The records are those the kernel was given. They are snapshots: later writes to the database
// change neither them nor result.
struct PricedDemoLedger {
    std::shared_ptr<db::AppDatabase> database;
    std::vector<AccountRecord> accounts;
    std::vector<AssetRecord> assets;  // listed ones and exchange-rate pairs
    QuoteRows quotes;
    std::shared_ptr<const KernelResult> result;
};

// A smooth, repeatable path around `start`: trend, two waves and a little noise.
inline double demoPrice(double start, std::int64_t day, std::uint32_t seed) {
    // Unsigned arithmetic wraps at 32 bits, which makes this a repeatable hash of seed and day;
    // its remainder gives noise from -0.002 to just under 0.002.
    std::uint32_t x = seed * 2654435761u + static_cast<std::uint32_t>(day) * 40503u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    const double noise = (static_cast<double>(x % 1000) / 1000.0 - 0.5) * 0.004;
    // The exponent gains 0.00045 a day, or loses 0.00018 when seed is divisible by 3: after 365
    // days the trend alone is a factor of about 1.18 or 0.94. The waves are shifted by seed, so
    // day 0 lies near start rather than on it.
    const double trend = 0.00045 * static_cast<double>(day) * ((seed % 3) == 0 ? -0.4 : 1.0);
    const double waves = 0.07 * std::sin(static_cast<double>(day) / 29.0 + seed) +
                         0.03 * std::sin(static_cast<double>(day) / 9.0 + seed * 1.7);
    return start * std::exp(trend + waves + noise);
}

inline PricedDemoLedger seedDemoLedger(const std::string& file, const Clock& clock, const std::string& base = "USD") {
    using db::testing::await;
    PricedDemoLedger ledger;
    ledger.database = db::testing::openDatabase(file);
    auto& database = *ledger.database;
    // The await belongs in this statement: the service is a temporary and is gone after it.
    await(TestDataService(ledger.database, clock).seed());
    ledger.accounts = await(AccountRepository(database, clock).getAll());
    const auto activities = await(ActivityRepository(database, clock).getAll());
    ledger.assets = await(database.run([&database](db::Executor& ex) { return db::AssetDao(database).getAll(ex); }));

    // The first activity that yields a price for its asset wins: a positive unit price, else
    // amount over quantity, so 1850 for 10 units gives 185. An activity that yields neither leaves
    // the asset open for a later one.
    std::map<std::string, double> firstPrice;
    for (const ActivityRecord& a : activities) {
        if (!a.assetId || firstPrice.count(*a.assetId)) continue;
        if (a.unitPrice && a.unitPrice->sign() > 0)
            firstPrice[*a.assetId] = a.unitPrice->toDouble();
        else if (a.quantity && a.amount && a.quantity->sign() > 0)
            firstPrice[*a.assetId] = a.amount->toDouble() / a.quantity->toDouble();
    }
    // Values of one unit in USD, so a pair starts at base over quote: HKD against CNY at 0.1281 /
    // 0.1389, about 0.922. A pair with a currency missing here gets no quotes.
    const std::map<std::string, double> inUsd = {{"USD", 1.0}, {"CNY", 0.1389}, {"HKD", 0.1281}};
    const std::int64_t first = LocalDate::fromYmd(2024, 1, 2).epochDay();
    // Both ends count, weekends too: a clock on 10 January 2025 gives 375 quotes per priced asset,
    // one before the first day gives none.
    const std::int64_t last = clock.now().toLocal().epochDay();
    std::vector<QuoteRecordsCompanion> rows;
    std::uint32_t seed = 1;
    for (const AssetRecord& a : ledger.assets) {
        double start = 0;
        std::string currency = a.quoteCurrency;
        const auto pair = a.kind == "fx" ? FxService::parsePair(a.symbol) : std::nullopt;
        if (pair) {
            if (!inUsd.count(pair->base) || !inUsd.count(pair->quote)) continue;
            start = inUsd.at(pair->base) / inUsd.at(pair->quote);
            currency = pair->quote;
        } else if (firstPrice.count(a.id)) {
            start = firstPrice.at(a.id);
        } else {
            continue;
        }
        const bool fx = pair.has_value();
        // Advanced after the skips, so an asset without a price uses up no number and the first
        // priced one gets 2. Adding or reordering assets changes the curves of those that follow.
        ++seed;
        for (std::int64_t d = first; d <= last; ++d) {
            const double price = fx ? start * (1 + 0.01 * std::sin(static_cast<double>(d - first) / 40.0 + seed))
                                    : demoPrice(start, d - first, seed);
            const std::string text = fixedText(price, fx ? 5 : 2);
            rows.push_back(QuoteRecordsCompanion::insert("demo-q-" + a.id + "-" + intText(d), a.id,
                                                         DateTime::fromEpochDay(d, true), Decimal::fromText(text),
                                                         currency, clock.now()));
        }
    }
    // The lambda holds rows by reference, so the transaction must be awaited before this function
    // returns.
    await(database.transaction([&database, &rows](db::Executor& ex) { database.quoteDao().upsertAll(ex, rows); }));
    ledger.quotes = await(database.run([&database](db::Executor& ex) { return database.quoteDao().getAllRows(ex); }));

    KernelRunRequest request;
    request.input.policy = mapKernelPolicy(clock.now().toLocal(), base);
    request.input.accounts = mapKernelAccounts(ledger.accounts);
    request.input.assets = mapKernelAssets(ledger.assets);
    request.input.activities = mapKernelActivities(activities);
    request.input.quotes = mapKernelQuotes(ledger.quotes);
    request.input.fxRates = mapKernelFxRates(ledger.assets, ledger.quotes);
    ledger.result = std::make_shared<const KernelResult>(
        PortfolioKernel::compute(request, [](const std::string&) {}, [](const KernelProgress&) {}));
    return ledger;
}

// A container reading the demo database, with the ledger's kernel result and the clock.
inline std::unique_ptr<ProviderContainer> demoLedgerContainer(const PricedDemoLedger& ledger,
                                                              std::shared_ptr<const Clock> clock,
                                                              std::vector<ProviderOverride> more = {}) {
    // The kernel result is a fixed value here, so ledger edits made through the container do not
    // change the figures.
    std::vector<ProviderOverride> overrides = {
        databaseStateProvider.overrideWithValue(ledger.database),
        clockProvider.overrideWith([clock](Ref&) -> std::shared_ptr<const Clock> { return clock; }),
        kernelResultProvider.overrideWithValue(ledger.result),
    };
    for (auto& o : more) overrides.push_back(std::move(o));
    return std::make_unique<ProviderContainer>(std::move(overrides));
}

}  // namespace qv::testing
