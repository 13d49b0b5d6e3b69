/*
 * Runs saves, deletes and activity switches through the repository, then checks the rows read back
 * and the change-log events they leave. The clock moves only when a test advances it, so times can
 * be compared exactly. Events add up over a test, so later steps compare against a count taken
 * just before them. A second repository on the same database supplies the accounts, which shows a
 * platform's delete from their side.
 */
#include "portfolio/ledger/platform_repository.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "portfolio/ledger/account_repository.h"
#include "support/ledger_repository_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

class PlatformRepositoryTest : public testing::LedgerRepositoryTest {
protected:
    PlatformInput platform(const std::string& name) {
        PlatformInput in;
        in.kind = "bank";
        in.name = name;
        return in;
    }

    PlatformRepository repo{*db, clock};
    AccountRepository accounts{*db, clock};
};

TEST_F(PlatformRepositoryTest, SaveKeepsStoredOptionalTextsAgainstBlanks) {
    auto in = platform(" Bank ");
    in.website = "https://bank.example";
    in.provider = "  ";
    const auto first = await(repo.save(in));
    EXPECT_EQ(first.name, "Bank");
    EXPECT_EQ(first.website, "https://bank.example");
    EXPECT_EQ(first.provider, std::nullopt);

    // The same id turns this save into an overwrite: the blank website keeps the stored one, while
    // " p " is trimmed and fills the provider that the first save left null.
    auto again = platform("Bank 2");
    again.id = first.id;
    again.website = " ";
    again.provider = " p ";
    // Moves the clock so that a rewritten createdAt would show up as a difference.
    clock.advanceSeconds(10);
    const auto second = await(repo.save(again));
    EXPECT_EQ(second.website, "https://bank.example");
    EXPECT_EQ(second.provider, "p");
    EXPECT_TRUE(second.createdAt.isAtSameMomentAs(first.createdAt));
    EXPECT_TRUE(second.updatedAt.isAtSameMomentAs(clock.nowUtc()));
    EXPECT_EQ(events(), (Strings{"platform/" + first.id + "/upsert", "platform/" + first.id + "/upsert"}));

    try {
        await(repo.save(platform("   ")));
        ADD_FAILURE() << "a blank name was saved";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "平台名称不能为空");
    }
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(PlatformRepositoryTest, DeleteDetachesAccountsAndSetActiveRevives) {
    auto in = platform("Broker");
    in.id = "pl";
    await(repo.save(in));
    for (const char* id : {"a1", "a2", "gone"}) {
        AccountInput a = testing::accountInput(id, AccountType::securities, "USD");
        a.platformId = "pl";
        await(accounts.create(a));
    }
    // This account is soft-deleted before its platform goes: it must get no event below, yet the
    // count over account_records has no deleted_at filter and so covers its row too.
    await(accounts.remove("gone"));
    const auto before = events().size();
    await(repo.remove("pl"));
    EXPECT_EQ(eventsSince(before), (Strings{"account/a1/upsert", "account/a2/upsert", "platform/pl/delete"}));
    EXPECT_EQ(await(db->run([](db::Executor& ex) {
                  return ex.selectValue("SELECT count(*) FROM account_records WHERE platform_id IS NOT NULL")->toText();
              })),
              "0");
    EXPECT_TRUE(await(repo.getById("pl"))->deletedAt);

    // Revival does not depend on the flag's value: setting active to false clears deletedAt as
    // well.
    await(repo.setActive("pl", false));
    const auto revived = *await(repo.getById("pl"));
    EXPECT_EQ(revived.deletedAt, std::nullopt);
    EXPECT_FALSE(revived.isActive);

    const auto count = events().size();
    await(repo.setActive("missing", true));
    await(repo.remove("missing"));
    EXPECT_EQ(events().size(), count);
}

}  // namespace
}  // namespace qv
