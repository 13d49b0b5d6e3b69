#include "portfolio/ledger/repository_providers.h"

#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace qv {
namespace {

// A repository that says when it goes.
struct LifetimeProbeRepository {
    LifetimeProbeRepository(db::AppDatabase& database, std::atomic<bool>* gone) : db(database), gone_(gone) {}
    ~LifetimeProbeRepository() { gone_->store(true); }
    db::AppDatabase& db;
    std::atomic<bool>* gone_;
};

TEST(SharedRepository, OutlivesTheStatementsItQueuedWhenItsLastHolderLetsGo) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("lifetime.sqlite"));
    std::atomic<bool> gone{false};
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // The database thread is held, so what the repository queues waits behind it.
    auto held = database->run([open](db::Executor&) { open.wait(); });
    auto repository = sharedRepository<LifetimeProbeRepository>(database, &gone);
    std::atomic<bool> sawItAlive{false};
    auto queued = repository->db.run([r = repository.get(), &gone, &sawItAlive](db::Executor&) {
        sawItAlive = !gone.load() && r->gone_ == &gone;
    });
    repository.reset();
    EXPECT_FALSE(gone.load()) << "destroyed under a statement still queued";
    gate.set_value();
    queued.waitForFinished();
    EXPECT_TRUE(sawItAlive.load());
    ASSERT_TRUE(db::testing::waitUntil([&] { return gone.load(); }));
}

TEST(SharedRepository, ADatabaseClosingBehindItsStatementsKeepsItForThem) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("closing.sqlite"));
    std::atomic<bool> gone{false};
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    auto held = database->run([open](db::Executor&) { open.wait(); });
    auto repository = sharedRepository<LifetimeProbeRepository>(database, &gone);
    std::atomic<bool> sawItAlive{false};
    auto queued = repository->db.run([&gone, &sawItAlive](db::Executor&) { sawItAlive = !gone.load(); });
    // Closed behind the queued statement: the release is refused, the statement still runs.
    auto closed = database->close();
    repository.reset();
    gate.set_value();
    closed.waitForFinished();
    EXPECT_TRUE(sawItAlive.load()) << "destroyed while a statement queued before the close still used it";
}

}  // namespace
}  // namespace qv
