#pragma once

// A test fixture over one database file in a temporary directory.
#include "core/database/app_database.h"
#include "core/database/executor.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace qv::db::testing {

class DatabaseFileTest : public ::testing::Test {
protected:
    // Opens the database; a fixture calls it from its SetUp, or its constructor.
    void open(const std::string& fileName) { db = openDatabase(dir.file(fileName)); }

    // fn(Executor&) on the database thread, waited for; its failure is thrown here.
    template <class Fn>
    auto run(Fn&& fn) {
        return await(db->run(std::forward<Fn>(fn)));
    }
    std::int64_t count(const std::string& table) {
        return run([&](Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM " + table)->toInt(); });
    }

    qv::testing::TempDir dir;
    std::shared_ptr<AppDatabase> db;
};

}  // namespace qv::db::testing
