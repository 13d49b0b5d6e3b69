#pragma once

#include "platform/state/provider.h"

#include <QFuture>

#include <array>
#include <memory>

namespace qv {

namespace db {
class AppDatabase;
}

class Clock;
class ProviderContainer;

// The fixed demonstration ledger: three securities accounts (CNY, USD, HKD), nine listed assets and
// nineteen activities of 2024, written through the ordinary repositories so they are real user data.
// Every identifier is fixed: seeding again updates the same rows.
class TestDataService {
public:
    static constexpr std::array<const char*, 3> kAccountIds{"seed-account-cny", "seed-account-usd",
                                                            "seed-account-hkd"};
    static constexpr const char* kSeededKey = "debug.test_data.seeded";

    TestDataService(std::shared_ptr<db::AppDatabase> database, const Clock& clock);
    // Keeps the clock alive as long as the service.
    TestDataService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock);

    // Each fails with the first repository error; rows written before it stay.
    QFuture<void> seed();
    // Soft-deletes the three accounts with their activities; the assets stay.
    QFuture<void> clear();
    QFuture<void> reset();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// One operation, then the views that show the ledger are refreshed. The refresh runs on the UI thread,
// so the returned future finishes only through its event loop: continue it, never block on it there.
class TestDataController {
public:
    explicit TestDataController(ProviderContainer& container) : container_(&container) {}
    QFuture<void> seed();
    QFuture<void> clear();
    QFuture<void> reset();

private:
    QFuture<void> refreshAfter(QFuture<void> operation);
    ProviderContainer* container_;
};

extern const Provider<std::shared_ptr<TestDataService>> testDataServiceProvider;
extern const Provider<std::shared_ptr<TestDataController>> testDataControllerProvider;
// True while all three demo accounts exist and are not deleted (archived ones count).
extern const StreamProvider<bool> testDataSeededProvider;

}  // namespace qv
