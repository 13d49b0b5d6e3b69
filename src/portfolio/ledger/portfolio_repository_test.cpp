/*
 * Checks which portfolio holds the default flag, what a delete does to the accounts inside, and
 * how the providers follow the tables. Most steps compare the event list or its length before and
 * after a call, because some writes must record events and moving the flag must not. The clock is
 * advanced by hand where creation order or an untouched update time matters. The last test goes
 * through a provider container over the same database.
 */
#include "portfolio/ledger/portfolio_repository.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "platform/database/database_providers.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "support/ledger_repository_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class PortfolioRepositoryTest : public testing::LedgerRepositoryTest {
protected:
    // Reads without a deleted_at filter and in rowid order, so rows that getAll would hide are
    // seen too.
    std::vector<PortfolioRecord> allRows() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<PortfolioRecord>("ORDER BY rowid"); }));
    }
    AccountRecord account(const std::string& id, const std::optional<std::string>& portfolioId) {
        AccountInput in = testing::accountInput(id, AccountType::cash, "CNY");
        in.portfolioId = portfolioId;
        return await(accounts.create(in));
    }

    PortfolioRepository repo{*db, clock};
    AccountRepository accounts{*db, clock};
};

TEST_F(PortfolioRepositoryTest, OverlappingEnsureDefaultCreatesOnePortfolio) {
    std::vector<QFuture<PortfolioRecord>> calls;
    // All four calls are made before the first await. The first to run finds no portfolio and
    // creates one; the other three find it flagged and return it.
    for (int i = 0; i < 4; ++i) calls.push_back(repo.ensureDefault());
    const std::string id = await(calls[0]).id;
    for (auto& call : calls) EXPECT_EQ(await(call).id, id);
    const auto rows = allRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "默认组合");
    EXPECT_TRUE(rows[0].isDefault);
    EXPECT_EQ(rows[0].sortOrder, 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"portfolio/" + id + "/upsert"}));
}

TEST_F(PortfolioRepositoryTest, EnsureDefaultFlagsTheFirstWithoutAnEvent) {
    const auto a = await(repo.create("A"));
    // Both portfolios get sort order 0, so the creation time decides which is first. Without this
    // step A and B would tie.
    clock.advanceSeconds(1);
    await(repo.create("B"));
    clock.advanceSeconds(60);
    const auto before = events();
    const auto chosen = await(repo.ensureDefault());
    EXPECT_EQ(chosen.id, a.id);
    EXPECT_TRUE(chosen.isDefault);
    EXPECT_TRUE(chosen.updatedAt.isAtSameMomentAs(a.updatedAt));
    EXPECT_EQ(events(), before);
}

TEST_F(PortfolioRepositoryTest, CreatingADefaultTakesTheFlagFromTheOthers) {
    const auto old = await(repo.ensureDefault());
    clock.advanceSeconds(5);
    // The blank description is trimmed to the empty text, while the colour that was not given
    // stays null.
    const auto fresh = await(repo.create(" New ", std::string("  "), std::nullopt, true));
    EXPECT_EQ(fresh.name, "New");
    EXPECT_EQ(fresh.description, "");
    EXPECT_EQ(fresh.color, std::nullopt);
    int flagged = 0;
    for (const auto& p : allRows()) {
        flagged += p.isDefault ? 1 : 0;
        // The old default lost its flag, but its update time must not move.
        if (p.id == old.id) {
            EXPECT_TRUE(p.updatedAt.isAtSameMomentAs(old.updatedAt));
        }
    }
    EXPECT_EQ(flagged, 1);
    // One event for each of the two creations, and none for the flag taken from the old default.
    EXPECT_EQ(events().size(), 2u);

    await(repo.updatePortfolio(fresh.id, std::string(" "), std::string("  "), "Renamed"));
    const auto renamed = await(repo.getAll());
    // The renamed portfolio was created five seconds after the other at the same sort order, so it
    // is last in the list.
    EXPECT_EQ(renamed.back().description, std::nullopt);
    EXPECT_EQ(renamed.back().name, "Renamed");
}

TEST_F(PortfolioRepositoryTest, DeleteDetachesAccountsAndNeverTouchesTheDefault) {
    const auto def = await(repo.ensureDefault());
    const auto p = await(repo.create("Trading"));
    account("a1", p.id);
    account("a2", p.id);
    account("gone", p.id);
    await(accounts.remove("gone"));
    const auto before = events().size();

    // Removing the default must leave both the event list and the two live portfolios as they are.
    await(repo.remove(def.id));
    EXPECT_EQ(events().size(), before);
    EXPECT_EQ(await(repo.getAll()).size(), 2u);

    await(repo.remove(p.id));
    const auto all = events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{"account/a1/upsert", "account/a2/upsert", "portfolio/" + p.id + "/delete"}));
    // Counts over all account rows, so the soft-deleted account must be detached as well, although
    // it has no event above.
    const auto leftover = await(db->run([](db::Executor& ex) {
        return ex.selectValue("SELECT count(*) FROM account_records WHERE portfolio_id IS NOT NULL")->toText();
    }));
    EXPECT_EQ(leftover, "0");
    EXPECT_EQ(await(repo.getAll()).size(), 1u);
}

TEST_F(PortfolioRepositoryTest, ProvidersFollowTheTables) {
    ProviderContainer c{{databaseStateProvider.overrideWithValue(db)}};
    auto sub = c.listen(accountsProvider, [](const auto&, const auto&) {});
    EXPECT_TRUE(db::testing::waitUntil([&] { return c.read(defaultPortfolioProvider).valueOrNull() != nullptr; }));
    EXPECT_EQ(c.read(defaultPortfolioProvider).valueOrNull()->name, "默认组合");
    // Having a default does not select it: the selection is still empty.
    EXPECT_EQ(c.read(selectedPortfolioProvider), std::nullopt);
    // Written through the fixture's own repository, not through the container; the stream must
    // still pick it up from the shared database.
    account("a1", std::nullopt);
    EXPECT_TRUE(db::testing::waitUntil([&] {
        const auto* list = c.read(accountsProvider).valueOrNull();
        return list && list->size() == 1;
    }));
}

}  // namespace
}  // namespace qv
