// Quote sync: 500 assets of 250 daily bars each through the Yahoo provider against a loopback service (wall
// time against the per-provider spacing floor, peak memory), the same run over an in-process answer with no
// spacing (the per-asset read and batch write), and a conflict rebuild over 1,000,000 stored quotes.
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/provider/market_http.h"
#include "core/market_data/provider/yahoo/yahoo_provider.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service.h"
#include "support/fake_market_server.h"
#include "support/scripted_market_provider.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace {

using namespace qv;
using namespace qv::db;

// Both sync benchmarks seed this many assets, and it also divides ms_per_asset and enters the
// spacing floor, so changing it moves all three together.
constexpr int kAssets = 500;
constexpr int kBars = 250;
constexpr int kConflictAssets = 2'000;
constexpr int kConflictDays = 250;  // two sources each: 1,000,000 rows

std::shared_ptr<AppDatabase> openAt(const std::string& path) {
    DatabaseOptions o;
    o.path = [path] { return path; };
    return std::make_shared<AppDatabase>("bench", std::nullopt, nullptr, o);
}

// Linux reports ru_maxrss in kilobytes, hence the single division by 1024. The value is the
// high-water mark of the whole process and never falls, so benchmarks run earlier in the same
// process count too; filter to one benchmark for a figure of its own.
double peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Midnight UTC of the current day: going through the epoch day drops the time of day.
DateTime today() {
    return DateTime::fromEpochDay(systemClock().nowUtc().epochDay(), true);
}

// Waits for the commit, so the assets are stored before a sync starts.
void seedAssets(AppDatabase& db) {
    db.transaction([](Executor& ex) {
          const auto t = DateTime::fromUnixSeconds(0, true);
          for (int i = 0; i < kAssets; ++i) {
              auto c = AssetRecordsCompanion::insert("a" + std::to_string(i), "S" + std::to_string(10000 + i),
                                                     "Asset " + std::to_string(i), "USD", t, t);
              c.quoteMode = std::string("market");
              ex.insert(c);
          }
      }).waitForFinished();
}

// One Yahoo chart answer of kBars trading days ending yesterday.
std::string chartBody() {
    std::string ts, close;
    // Yesterday at 20:00 UTC. If today starts at 1,699,920,000, the newest bar is at
    // 1,699,905,600.
    const int64_t last = today().toUnixSeconds() - 86400 + 20 * 3600;
    // Counts down so that the oldest bar comes first. The bars lie on consecutive calendar days: i
    // = 249 gives the oldest with close 111.49, i = 0 the newest with 100.0.
    for (int i = kBars - 1; i >= 0; --i) {
        // Both lists grow in step, so one check places the commas of both and they keep equal
        // lengths.
        if (!ts.empty()) {
            ts += ",";
            close += ",";
        }
        ts += std::to_string(last - int64_t(i) * 86400);
        close += std::to_string(100 + i % 17) + "." + std::to_string(i % 100);
    }
    return R"({"chart":{"result":[{"meta":{"currency":"USD"},"timestamp":[)" + ts +
           R"(],"indicators":{"quote":[{"close":[)" + close + "]}]}}],\"error\":null}}";
}

// Each iteration gets a new database holding assets but no quotes, so a sync never finds bars left
// by the one before. Opening and seeding happen while the timer is paused.
void runSync(benchmark::State& state, const std::shared_ptr<MarketDataClient>& client) {
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto db = openAt(dir.filePath("sync.sqlite").toStdString());
        seedAssets(*db);
        QuoteSyncService service(db, client, std::nullopt, systemClock());
        state.ResumeTiming();
        // A separate clock around the sync call alone, which ms_per_asset is computed from.
        const auto started = std::chrono::steady_clock::now();
        const SyncSummary summary = service.sync(std::nullopt);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        state.counters["synced"] = summary.synced();
        state.counters["quotes"] = summary.totalQuotes;
        state.counters["ms_per_asset"] = ms / kAssets;
        // Closed before the end of the scope, where the temporary directory is destroyed last
        // because it was declared first.
        db->close().waitForFinished();
        state.ResumeTiming();
    }
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_QuoteSyncLoopback(benchmark::State& state) {
    const std::string body = chartBody();
    // Every request gets the same body whatever its path or symbol. The handler holds the body by
    // reference, so the body must be declared before the server.
    testing::FakeMarketServer server([&](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content(body, "application/json");
    });
    YahooHosts hosts;
    // All three hosts point at the loopback server.
    hosts.query = server.base();
    hosts.search = server.base();
    hosts.consent = server.base();
    auto yahoo = std::make_shared<YahooProvider>(createMarketHttp({}), std::nullopt, hosts);
    // The first request needs no wait, so 500 assets have 499 gaps: an interval of 200 would give
    // a floor of 99,800.
    const auto floorMs = double((kAssets - 1) * yahoo->rateLimit().minInterval.count());
    auto client = std::make_shared<MarketDataClient>(MarketDataClient::Providers{yahoo}, std::map<std::string, int>{},
                                                     std::nullopt);
    runSync(state, client);
    state.counters["spacing_floor_ms"] = floorMs;
}
// Real time is reported because waiting between requests uses almost no CPU time.
BENCHMARK(BM_QuoteSyncLoopback)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// No network and no spacing: what is left is planning, the reads and one batch write per asset.
void BM_QuoteSyncWritePath(benchmark::State& state) {
    auto provider = std::make_shared<testing::ScriptedMarketProvider>(
        "YAHOO", 1, testing::marketCapabilities({InstrumentKind::equity}, std::nullopt, false, false));
    std::vector<MarketQuote> bars;
    // The same instant as the newest bar in chartBody, so both sync benchmarks store bars for the
    // same times.
    const DateTime last = today().addSeconds(-86400 + 20 * 3600);
    for (int i = kBars - 1; i >= 0; --i) {
        MarketQuote q;
        q.time = last.addSeconds(-int64_t(i) * 86400);
        q.close = Decimal(100 + i % 17);
        q.currency = "USD";
        q.source = "YAHOO";
        bars.push_back(q);
    }
    // Returns a copy of the bars on each call, and that copying is part of the measured time. The
    // captured reference holds because runSync returns before bars goes out of scope.
    provider->onHistory = [&] { return bars; };
    auto client = std::make_shared<MarketDataClient>(MarketDataClient::Providers{provider},
                                                     std::map<std::string, int>{}, std::nullopt);
    runSync(state, client);
}
BENCHMARK(BM_QuoteSyncWritePath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Seeding stays outside the measured loop, so only the rebuild is timed.
void BM_QuoteConflictRebuild(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = openAt(dir.filePath("conflicts.sqlite").toStdString());
    db->transaction([](Executor& ex) {
          const auto t = DateTime::fromUnixSeconds(0, true);
          for (int a = 0; a < kConflictAssets; ++a)
              ex.insert(
                  AssetRecordsCompanion::insert("a" + std::to_string(a), "S" + std::to_string(a), "A", "USD", t, t));
          // Integer division rounds down to midnight UTC: 1,700,000,000 becomes 1,699,920,000.
          const int64_t first = 1'700'000'000 / 86400 * 86400;
          // Within 250 days d % 100 == 7 holds for days 7, 107 and 207, so each asset has three
          // days with 10 against 10.5, which makes 6,000 over 2,000 assets.
          for (int a = 0; a < kConflictAssets; ++a)
              for (int d = 0; d < kConflictDays; ++d)
                  for (const char* source : {"YAHOO", "SINA"}) {
                      // One day in a hundred disagrees.
                      const std::string close = (d % 100 == 7 && source[0] == 'S') ? "10.5" : "10";
                      // The source is part of the id, as in 0_7SINA, because both sources have a
                      // row for the same asset and day.
                      const std::string id = std::to_string(a) + "_" + std::to_string(d) + source;
                      ex.execute(
                          "INSERT INTO quote_records (id, asset_id, day, close, currency, source, created_at) "
                          "VALUES (?, ?, ?, ?, 'USD', ?, 0)",
                          {id, "a" + std::to_string(a), first + int64_t(d) * 86400, close, source});
                  }
      }).waitForFinished();
    QuoteReconciliationService service(db, systemClock());
    std::size_t conflicts = 0;
    // Taking the result waits for the rebuild to finish, so the loop times all of it and not just
    // its start.
    for (auto _ : state) conflicts = service.rebuild().result().size();
    // The 2 stands for the two sources in the seeding loop and must change with that list.
    state.counters["quotes"] = double(kConflictAssets) * kConflictDays * 2;
    state.counters["conflicts"] = double(conflicts);
    db->close().waitForFinished();
}
BENCHMARK(BM_QuoteConflictRebuild)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
