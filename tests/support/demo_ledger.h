#pragma once

// The demonstration ledger of the settings' test data (three accounts in CNY, USD and HKD, nine
// listed assets, the activities of 2024), with a daily close for every asset and exchange rate, over
// the real projection pipeline. Pages built over `overrides()` show what the kernel computed from it.
// Header-only: the test support library sits below the feature libraries this needs.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/text/number_text.h"
#include "features/settings/data/test_data_service.h"
#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor_io.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace qv::testing {

class DemoLedger {
public:
    // `now`: the clock of the run; quotes reach up to its day. Call with the time zone pinned.
    explicit DemoLedger(DateTime now = DateTime::local(2025, 1, 10, 9))
        : clock(std::make_shared<FakeClock>(now)) {
        database = db::testing::openDatabase(dir.file("demo.sqlite"));
        TestDataService service(database, *clock);
        db::testing::await(service.seed());
        const DateTime first = DateTime::local(2024, 1, 2);
        db::testing::await(database->transaction([first, now](db::Executor& ex) {
            int n = 0;
            for (const AssetRecord& a : ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL ORDER BY symbol")) {
                const double start = startPrice(a.symbol);
                if (start <= 0) continue;
                ++n;
                int day = 0;
                for (DateTime d = first; d <= now; d = d.addCalendarDays(1), ++day) {
                    // A slow wave, a daily wobble and a drift of its own per asset: every chart has a shape.
                    const double drift = a.kind == "fx" ? 0.0 : (0.04 * ((n % 5) - 1)) * day / 365.0;
                    const double wave = (a.kind == "fx" ? 0.01 : 0.09) * std::sin(day / (17.0 + 3 * n) + n) +
                                        (a.kind == "fx" ? 0.0 : 0.012) * std::sin(day * 1.7 + n * 0.9);
                    const double close = start * (1.0 + drift + wave);
                    const std::string text = fixedText(close, a.kind == "fx" ? 5 : 2);
                    ex.insert(QuoteRecordsCompanion::insert(a.id + "-" + d.dayKey(), a.id, d, Decimal(text),
                                                            a.quoteCurrency, DateTime::utc(2024, 1, 1)));
                }
            }
        }));
    }

    // The database, clock and a projection coordinator that runs the kernel on its own thread.
    std::vector<ProviderOverride> overrides() const {
        return {
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
            projectionCoordinatorProvider.overrideWith([](Ref&) {
                auto executor = std::make_unique<IsolateKernelExecutor>(
                    [](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                        return PortfolioKernel::compute(r, log, p);
                    });
                return std::make_shared<ProjectionCoordinator>(std::move(executor), nullptr);
            }),
        };
    }

    // Waits until the container's kernel result has data and its write is done (a full run is served
    // before it writes), and returns it.
    std::shared_ptr<const KernelResult> settle(ProviderContainer& container) {
        keep_ = container.listen(kernelResultProvider, [](const auto&, const auto&) {});
        db::testing::waitUntil(
            [&] {
                return container.read(kernelResultProvider).isData() &&
                       db::testing::await(container.read(projectionRepositoryProvider)->pendingMarkers()).empty();
            },
            60000);
        const auto v = container.read(kernelResultProvider);
        return v.valueOrNull() ? *v.valueOrNull() : nullptr;
    }

    TempDir dir;
    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<db::AppDatabase> database;

private:
    ProviderSubscription keep_;
    // Near the prices the activities traded at; exchange rates to the base (USD).
    static double startPrice(const std::string& symbol) {
        static const std::pair<const char*, double> prices[] = {
            {"600519", 1680}, {"000001", 9.5},  {"510300", 3.5},   {"AAPL", 185},     {"MSFT", 370},
            {"GOOGL", 140},   {"00700", 300},   {"09988", 75},     {"00005", 60},     {"CNY/USD", 0.139},
            {"HKD/USD", 0.128}};
        for (const auto& [s, p] : prices)
            if (symbol == s) return p;
        return 0;
    }
};

}  // namespace qv::testing
