#pragma once

// A projection repository over a database in a temporary folder, with a fake clock and a pinned zone,
// for the tests of the stored projection.
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

namespace qv::testing {

class ProjectionStoreTest : public ::testing::Test {
protected:
    explicit ProjectionStoreTest(const char* timeZone) : zone(timeZone) {}

    // Runs fn on the database thread and waits for its value.
    template <class Fn>
    auto run(Fn fn) {
        if constexpr (std::is_void_v<std::invoke_result_t<Fn&, db::Executor&>>) {
            database->run(fn).waitForFinished();
        } else {
            return database->run(fn).result();
        }
    }

    ScopedTimeZone zone;
    TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("projection.sqlite"));
    FakeClock clock{DateTime::utc(2024, 3, 20, 12)};
    ProjectionRepository repo{*database, clock};
};

}  // namespace qv::testing
