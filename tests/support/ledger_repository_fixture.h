#pragma once

// A ledger database in a temporary folder with a fake clock, and readers of the sync outbox, for the
// tests of the ledger repositories.
#include "core/database/tables/sync_outbox_records.h"
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "portfolio/ledger/account_input.h"
#include "portfolio/ledger/asset_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

// The outbox rows in the order they were written.
inline std::vector<SyncOutboxRecord> outboxRows(db::AppDatabase& db) {
    return db::testing::await(
        db.run([](db::Executor& ex) { return ex.selectRows<SyncOutboxRecord>("ORDER BY rowid"); }));
}

// The outbox as "entity/id/op" lines, in the order they were written.
inline std::vector<std::string> outboxEvents(db::AppDatabase& db) {
    std::vector<std::string> out;
    for (const auto& r : outboxRows(db)) out.push_back(r.entity + "/" + r.entityId + "/" + r.op);
    return out;
}

// An account to create, named after its id, with FIFO costs.
inline AccountInput accountInput(const std::string& id, AccountType type, const std::string& currency) {
    AccountInput in;
    in.id = id;
    in.name = id;
    in.type = type;
    in.currency = currency;
    in.costBasisMethod = CostBasisMethod::fifo;
    return in;
}

// An asset to find or create, priced by hand in `currency`.
inline AssetRequest manualAssetRequest(const std::string& symbol, const std::string& name, const std::string& currency) {
    AssetRequest r;
    r.symbol = symbol;
    r.name = name;
    r.quoteCurrency = currency;
    r.quoteMode = "manual";
    return r;
}

class LedgerRepositoryTest : public ::testing::Test {
protected:
    using Strings = std::vector<std::string>;

    template <class T>
    static T await(QFuture<T> f) {
        return db::testing::await(std::move(f));
    }
    std::vector<SyncOutboxRecord> outbox() { return outboxRows(*db); }
    std::vector<std::string> events() { return outboxEvents(*db); }
    // The events appended after the first `before`.
    std::vector<std::string> eventsSince(std::size_t before) {
        const auto all = events();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    void exec(const std::string& sql, const db::SqlArgs& args = {}) {
        db::testing::await(db->run([&](db::Executor& ex) { ex.execute(sql, args); }));
    }
    template <class Record>
    std::optional<Record> rowById(const std::string& id) {
        return db::testing::await(
            db->run([&](db::Executor& ex) { return ex.selectOne<Record>("WHERE id = ?", {id}); }));
    }

    TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("ledger.sqlite"));
    FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
};

}  // namespace qv::testing
