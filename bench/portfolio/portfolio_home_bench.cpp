// The portfolio home page's and the realized-gains page's pure work on large books.
// Run: qv_bench --benchmark_filter=RealizedGains|HoldingsView
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "features/portfolio/presentation/holdings_view_model.h"
#include "portfolio/presentation/realized_gains_model.h"

namespace {

using namespace qv;

// Joins a whole part of 0 to 99999 to a fraction of 10 to 99, so the text has two decimals without
// padding and is never zero: draws of 1234 and 5 give "1234.15".
std::string price(std::mt19937_64& rng) {
    return std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90);
}

// 50,000 disposals over 20 accounts, 400 assets, two currencies, six years.
void RealizedGainsAndCsv50k(benchmark::State& state) {
    // The fixed seed repeats the same book on every run; adding, dropping or reordering a draw
    // below changes the values after it and so the workload being compared.
    std::mt19937_64 rng(7);
    std::vector<AccountRecord> accounts(20);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        accounts[i].id = "acc" + std::to_string(i);
        accounts[i].name = "Account " + std::to_string(i);
    }
    std::vector<AssetRecord> assets(400);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        assets[i].id = "asset" + std::to_string(i);
        assets[i].symbol = "SYM" + std::to_string(i);
        // The comma makes this a name that a CSV field can hold only when quoted.
        assets[i].name = "Company " + std::to_string(i) + ", Inc.";
    }
    std::vector<LotDisposal> disposals(50000);
    for (auto& d : disposals) {
        d.accountId = accounts[rng() % accounts.size()].id;
        d.assetId = assets[rng() % assets.size()].id;
        // Years run from 2019 to 2024, and days stop at 28 so that any month drawn, February
        // included, gives a real date.
        d.date = LocalDate::fromYmd(2019 + static_cast<std::int64_t>(rng() % 6), 1 + static_cast<int>(rng() % 12),
                                    1 + static_cast<int>(rng() % 28));
        d.quantity = Decimal(std::to_string(1 + rng() % 500));
        d.costBasis = Decimal(price(rng));
        d.proceeds = Decimal(price(rng));
        // Cost and proceeds are drawn independently, so the book mixes gains and losses.
        d.realized = d.proceeds - d.costBasis;
        // Two of three remainders are non-zero, so about two thirds of the rows are USD.
        d.currency = rng() % 3 ? "USD" : "HKD";
        d.costBasisBase = d.costBasis;
        d.proceedsBase = d.proceeds;
        d.realizedBase = d.realized;
        d.baseCurrency = "USD";
        // False for about one disposal in 50, roughly 1,000 of the 50,000.
        d.costBasisBaseKnown = rng() % 50 != 0;
    }
    // The records are built before this loop, so only the report and its CSV text are timed.
    for (auto _ : state) {
        const auto report = buildRealizedGains(accounts, assets, disposals, "USD", {});
        const std::string bytes = realizedGainsCsvBytes(report);
        benchmark::DoNotOptimize(bytes.size());
    }
}
BENCHMARK(RealizedGainsAndCsv50k)->Unit(benchmark::kMillisecond);

// 2,000 positions over 10 accounts: entries, sort by market value and by symbol, grouping by sector.
void HoldingsView2000(benchmark::State& state) {
    std::mt19937_64 rng(11);
    PortfolioSummary summary;
    summary.baseCurrency = "USD";
    std::vector<AssetRecord> assets;
    for (int a = 0; a < 10; ++a) {
        AccountPortfolioResult acc;
        acc.accountId = "acc" + std::to_string(a);
        acc.name = "Account " + std::to_string(a);
        for (int h = 0; h < 200; ++h) {
            HoldingResult r;
            // The id is unique across accounts: account 3, holding 5 gives "asset605", so each
            // position has an asset record of its own.
            r.assetId = "asset" + std::to_string(a * 200 + h);
            r.symbol = "Sym" + std::to_string(rng() % 100000);
            r.name = "Company " + r.symbol;
            r.quantity = Decimal(std::to_string(1 + rng() % 1000));
            r.costBasis = Decimal(price(rng));
            r.marketValue = Decimal(price(rng));
            // The dereference relies on marketValue having been set on the line before.
            r.unrealized = *r.marketValue - r.costBasis;
            r.dayChange = Decimal(price(rng));
            // Keeps the summary's total equal to the sum of its holdings.
            summary.marketValue += *r.marketValue;
            acc.holdings.push_back(r);
            AssetRecord asset;
            asset.id = r.assetId;
            asset.instrumentType = rng() % 2 ? "equity" : "etf";
            asset.sector = "Sector " + std::to_string(rng() % 11);
            assets.push_back(asset);
        }
        summary.accounts.push_back(std::move(acc));
    }
    TrackingModes modes;
    HoldingsViewState view;
    view.grouping = HoldingsGrouping::sector;
    const auto label = [](const std::string& t) { return t; };
    for (auto _ : state) {
        // Only the sort changes between the two builds, so one iteration's time is the sum of both
        // orders.
        view.sort = HoldingsSort::marketValue;
        auto a = buildHoldingsView(summary, assets, modes, view, label, "Unclassified");
        view.sort = HoldingsSort::symbol;
        auto b = buildHoldingsView(summary, assets, modes, view, label, "Unclassified");
        benchmark::DoNotOptimize(a.groups.size() + b.groups.size());
    }
}
BENCHMARK(HoldingsView2000)->Unit(benchmark::kMillisecond);

}  // namespace
