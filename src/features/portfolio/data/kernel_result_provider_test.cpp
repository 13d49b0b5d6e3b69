/*
 * Runs the real portfolio kernel behind a provider container, on a temporary database with a small
 * seeded ledger and a fake clock. The fixture opens and seeds the database, startContainer listens
 * to the kernel result, and settled polls until data is there and the pending markers are gone.
 * The test then judges what was done from captured log lines and the stored projection row.
 * Starting a second container over the same open database stands for a new launch of the app.
 */
#include "features/portfolio/data/kernel_result_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/tables/quote_records.h"
#include "core/time/clock.h"
#include "features/portfolio/data/portfolio_service.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "features/quotes/data/sync_providers.h"
#include "platform/compute/kernel_executor_io.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/projection_providers.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;
using ResultPtr = std::shared_ptr<const KernelResult>;
using Write = std::function<void(db::Executor&)>;

// The month comes second and defaults to February, so day(3) is 3 February and day(1, 1) is 1
// January 2024. The times are local, which the fixture's zone fixes to UTC.
DateTime day(int d, int month = 2) {
    return DateTime::local(2024, month, d);
}

// An empty string means that the column is left unset. The checks keep "" from being parsed as a
// decimal and from being stored as an asset id.
ActivityRecordsCompanion activity(const std::string& id, const std::string& account, const std::string& type,
                                  const DateTime& when, const std::string& amount, const std::string& asset = "",
                                  const std::string& quantity = "", const std::string& price = "") {
    auto a = ActivityRecordsCompanion::insert(id, account, type, when, "USD", day(1, 1), day(1, 1));
    if (!amount.empty()) a.amount = Decimal(amount);
    if (!asset.empty()) a.assetId = asset;
    if (!quantity.empty()) a.quantity = Decimal(quantity);
    if (!price.empty()) a.unitPrice = Decimal(price);
    return a;
}

// The id is made from asset and day, so seed at most one quote for an asset on a given day.
QuoteRecordsCompanion quote(const std::string& asset, const DateTime& when, const std::string& close) {
    return QuoteRecordsCompanion::insert("q-" + asset + "-" + when.dayKey(), asset, when, Decimal(close), "USD",
                                         day(1, 1));
}

// Two brokerage accounts that trade two assets and pass shares between them, a third asset nobody
// holds, and daily quotes through February; today is 5 March 2024.
void seedLedger(db::Executor& ex) {
    const DateTime t = day(1, 1);
    ex.insert(AccountRecordsCompanion::insert("a1", "Broker", "securities", "USD", t, t));
    // The accounts get times one second apart, so that sorting by this time leaves no ties.
    ex.insert(AccountRecordsCompanion::insert("a2", "Savings", "securities", "USD", t.addSeconds(1), t));
    ex.insert(AccountRecordsCompanion::insert("a3", "Spare", "cash", "USD", t.addSeconds(2), t));
    for (const char* id : {"aaa", "bbb", "ccc"})
        ex.insert(AssetRecordsCompanion::insert(id, std::string(id) + "X", std::string(id) + " Inc", "USD", t, t));
    ex.insert(activity("d1", "a1", "deposit", day(1), "10000"));
    ex.insert(activity("d2", "a2", "deposit", day(2), "5000"));
    ex.insert(activity("d3", "a3", "deposit", day(2), "700"));
    // Trades carry quantity and unit price but no amount. This one comes to 20 × 100 = 2000,
    // within the 10000 deposited two days before.
    ex.insert(activity("b1", "a1", "buy", day(3), "", "aaa", "20", "100"));
    ex.insert(activity("b2", "a1", "buy", day(5), "", "bbb", "10", "50"));
    ex.insert(activity("b3", "a2", "buy", day(6), "", "aaa", "5", "101"));
    ex.insert(activity("s1", "a1", "sell", day(12), "", "aaa", "4", "110"));
    // The two halves of the transfer share a day, a quantity and a group id that names both
    // activities. It takes account a1 from 10 to 7 shares of bbb and gives a2 its 3.
    auto out = activity("t-out", "a1", "transfer_out", day(15), "", "bbb", "3", "");
    out.sourceGroupId = "link:t-out:t-in";
    ex.insert(out);
    auto in = activity("t-in", "a2", "transfer_in", day(15), "", "bbb", "3", "");
    in.sourceGroupId = "link:t-out:t-in";
    ex.insert(in);
    ex.insert(activity("v1", "a2", "dividend", day(20), "12.5", "aaa"));
    // February 2024 has 29 days. The remainders make prices move in a small, repeatable range: aaa
    // is 106 on day 6 and back to 100 on day 7, and bbb stays between 50 and 54. The asset ccc is
    // quoted on every third day only, nine times in all.
    for (int d = 1; d <= 29; ++d) {
        ex.insert(quote("aaa", day(d), std::to_string(100 + d % 7)));
        ex.insert(quote("bbb", day(d), std::to_string(50 + d % 5)));
        if (d % 3 == 0) ex.insert(quote("ccc", day(d), "9"));
    }
}

class KernelResultProviderTest : public ::testing::Test {
protected:
    void SetUp() override { freshDatabase(); }
    void TearDown() override { closeAll(); }

    // Tears down in order of use: the listener, then the container whose providers hold the
    // database, then the database itself. Waiting for the close to finish matters because
    // freshDatabase replaces the temporary directory next. Nothing has to be open yet, so the
    // first SetUp can pass through here too.
    void closeAll() {
        subscription = {};
        container.reset();
        if (database) database->close().waitForFinished();
        database.reset();
    }

    void freshDatabase() {
        closeAll();
        dir = std::make_unique<testing::TempDir>();
        database = db::testing::openDatabase(dir->file("kernel.sqlite"));
        clock->set(DateTime::local(2024, 3, 5, 12));
        await(database->run([](db::Executor& ex) { seedLedger(ex); }));
    }

    std::vector<ProviderOverride> overrides() {
        std::vector<ProviderOverride> out;
        out.push_back(databaseStateProvider.overrideWithValue(database));
        out.push_back(clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)));
        // The replaced coordinator still uses the real kernel. Its function captures the fixture,
        // so the container must be gone before the fixture is, which TearDown sees to.
        out.push_back(projectionCoordinatorProvider.overrideWith([this](Ref&) {
            auto executor = std::make_unique<IsolateKernelExecutor>(
                [this](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                    if (beforeCompute) beforeCompute();
                    return PortfolioKernel::compute(r, log, p);
                });
            return std::make_shared<ProjectionCoordinator>(std::move(executor), nullptr);
        }));
        return out;
    }

    // A container whose kernel result is listened to, as the shell's keeper does.
    void startContainer() {
        // Drops the old listener before its container goes. The new container is built while the
        // old one still exists, and the assignment then destroys the old one, so listening starts
        // with a single container left.
        subscription = {};
        container = std::make_unique<ProviderContainer>(overrides());
        subscription = container->listen(kernelResultProvider, [](const auto&, const auto&) {});
    }

    std::vector<ProjectionMarker> pending() { return await(repository()->pendingMarkers()); }
    // Reads from the current container, so startContainer must have been called first.
    std::shared_ptr<ProjectionRepository> repository() { return container->read(projectionRepositoryProvider); }

    // Waits until a run has served data and no marker is left.
    ResultPtr settled() {
        // Data alone isn't enough, since a result could be there while markers still wait for a
        // run. After 30 seconds the check records a failure with the error text and the logs, but
        // doesn't stop the test. The result may then be null, which is why callers assert on it.
        const bool ok = waitUntil(
            [&] {
                const auto v = container->read(kernelResultProvider);
                return v.isData() && pending().empty();
            },
            30000);
        const auto v = container->read(kernelResultProvider);
        EXPECT_TRUE(ok) << (v.isError() ? v.errorText().toStdString() : "no result") << "\n" << logs.all();
        return v.valueOrNull() ? *v.valueOrNull() : nullptr;
    }

    void write(const Write& fn) { await(database->run(fn)); }

    // Lines "[投影影响] work=…" logged since the last clear.
    std::vector<std::string> works() const { return logs.startingWith("[投影影响] work="); }
    std::string lastWork() const {
        auto all = works();
        // With no such line the result is empty, so a search in it fails the test cleanly, where
        // back() on an empty list would be undefined.
        return all.empty() ? std::string() : all.back();
    }

    // Declared first, so the zone is set before the other members are built and restored after
    // they are destroyed.
    testing::ScopedTimeZone zone{"UTC"};
    testing::LogCapture logs;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::unique_ptr<testing::TempDir> dir;
    std::shared_ptr<db::AppDatabase> database;
    std::function<void()> beforeCompute;
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription subscription;
};

TEST_F(KernelResultProviderTest, AFreshDatabaseRunsInFullAndThenServesTheCache) {
    startContainer();
    ResultPtr first = settled();
    ASSERT_TRUE(first);
    // Before any cache exists, one marker must lead to a full run. The next check also wants
    // exactly one such run, with no time spent loading a cache.
    EXPECT_NE(lastWork().find("work=full reason=all-or-no-cache markers=1"), std::string::npos) << logs.all();
    EXPECT_EQ(logs.startingWith("[投影耗时] full | cacheLoad=0ms execute=").size(), 1u) << logs.all();
    EXPECT_EQ(first->accountStates().size(), 3u);
    const auto row = await(repository()->state());
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->fingerprint);
    EXPECT_TRUE(row->fingerprint->starts_with("@all@1|a1@")) << *row->fingerprint;
    EXPECT_EQ(row->version, 1);

    // A new container (a new launch): no markers, so the cache is served and nothing is written.
    logs.clear();
    const std::int64_t updatedAt = row->updatedAt.microsecondsSinceEpoch();
    startContainer();
    ResultPtr hit = settled();
    ASSERT_TRUE(hit);
    EXPECT_NE(lastWork().find("work=none reason=no-markers"), std::string::npos) << logs.all();
    EXPECT_EQ(logs.startingWith("[投影耗时] cache-hit | cacheLoad=").size(), 1u) << logs.all();
    EXPECT_TRUE(logs.startingWith("[投影耗时] full").empty());
    EXPECT_EQ(await(repository()->state())->updatedAt.microsecondsSinceEpoch(), updatedAt);
    EXPECT_EQ(hit->accountStates().size(), 3u);
}

}  // namespace
}  // namespace qv
