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

// A repository with one statement of its own queued behind a statement that holds the database thread.
class SharedRepositoryTest : public ::testing::Test {
protected:
    SharedRepositoryTest() {
        held = database->run([open = gate.get_future().share()](db::Executor&) { open.wait(); });
        repository = sharedRepository<LifetimeProbeRepository>(database, &gone);
        queued = repository->db.run([r = repository.get(), this](db::Executor&) {
            sawItAlive = !gone.load() && r->gone_ == &gone;
        });
    }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("lifetime.sqlite"));
    std::atomic<bool> gone{false};
    std::atomic<bool> sawItAlive{false};
    std::promise<void> gate;
    QFuture<void> held;
    QFuture<void> queued;
    std::shared_ptr<LifetimeProbeRepository> repository;
};

TEST_F(SharedRepositoryTest, OutlivesTheStatementsItQueuedWhenItsLastHolderLetsGo) {
    repository.reset();
    EXPECT_FALSE(gone.load()) << "destroyed under a statement still queued";
    gate.set_value();
    queued.waitForFinished();
    EXPECT_TRUE(sawItAlive.load());
    ASSERT_TRUE(db::testing::waitUntil([&] { return gone.load(); }));
}

TEST_F(SharedRepositoryTest, ADatabaseClosingBehindItsStatementsKeepsItForThem) {
    // Closed behind the queued statement: the release is refused, the statement still runs.
    auto closed = database->close();
    repository.reset();
    gate.set_value();
    closed.waitForFinished();
    EXPECT_TRUE(sawItAlive.load()) << "destroyed while a statement queued before the close still used it";
}

}  // namespace
}  // namespace qv
