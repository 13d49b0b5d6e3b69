/*
 * Checks the rows built for creating, updating and archiving an account, column by column. A
 * column can hold a value, hold an explicit null or not be present at all, and the tests tell
 * these three apart. The two fixtures differ in name, type, currency and cost basis method, so a
 * value taken from the wrong side shows up.
 */
#include "portfolio/ledger/account_input.h"

#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::Value;

// Later than the fixture account's creation time, so a kept creation time cannot be mistaken for a
// new one.
const DateTime kNow = DateTime::utc(2024, 5, 1, 12);

// The padded name and lower-case currency are deliberate: a create row must hold "Broker" and
// "USD".
AccountInput input() {
    AccountInput in;
    in.name = "  Broker  ";
    in.type = AccountType::securities;
    in.currency = "usd";
    in.costBasisMethod = CostBasisMethod::fifo;
    return in;
}

// The active and archived flags and the tracking mode differ from what a create writes, so a
// carried value can be told from a default.
AccountRecord account() {
    AccountRecord a;
    a.id = "acc";
    a.name = "Old";
    a.type = "cash";
    a.portfolioId = "p1";
    a.platformId = "pl1";
    a.currency = "CNY";
    a.isDefault = true;
    a.isActive = false;
    a.isArchived = true;
    a.costBasisMethod = "lifo";
    a.trackingMode = "holdings";
    a.metaJson = R"({"x":1,"accounting":{"poolingScope":"account"},"historicalPnl":{"profit":"5"}})";
    a.createdAt = DateTime::utc(2023, 1, 1);
    a.updatedAt = a.createdAt;
    return a;
}

TEST(AccountInputTest, CreateWithRequiredFieldsOnly) {
    auto in = input();
    in.groupName = "   ";
    const auto c = accountCreateRow(in, "new", std::nullopt, kNow);
    EXPECT_EQ(c.name, Value<std::string>("Broker"));
    EXPECT_EQ(c.type, Value<std::string>("securities"));
    EXPECT_EQ(c.currency, Value<std::string>("USD"));
    EXPECT_TRUE(c.groupName.isNull());
    EXPECT_TRUE(c.portfolioId.isNull());
    // A create row leaves isDefault out altogether instead of writing false.
    EXPECT_FALSE(c.isDefault.present());
    EXPECT_EQ(c.isActive, Value<bool>(true));
    EXPECT_EQ(c.isArchived, Value<bool>(false));
    EXPECT_EQ(c.trackingMode, Value<std::string>("transactions"));
    EXPECT_EQ(c.metaJson, Value<std::string>(R"({"accounting":{"costBasisMethod":"fifo"}})"));
    EXPECT_EQ(c.createdAt, Value<DateTime>(kNow));
    EXPECT_TRUE(c.deletedAt.isNull());
    // A live account under the id keeps its creation time.
    EXPECT_EQ(accountCreateRow(in, "acc", account(), kNow).createdAt, Value<DateTime>(account().createdAt));
}

TEST(AccountInputTest, UpdateKeepsOrClearsPortfolioAndPlatform) {
    struct Case {
        std::optional<std::string> given;
        std::optional<std::string> expected;
    };
    // Each text is used for both portfolio and platform. When it is absent, each keeps its own
    // value, which is why the platform check swaps an expected "p1" for "pl1".
    const Case cases[] = {{std::nullopt, "p1"}, {"", std::nullopt}, {"  ", std::nullopt}, {" p2 ", "p2"}};
    for (const Case& k : cases) {
        auto in = input();
        in.portfolioId = k.given;
        in.platformId = k.given;
        const auto c = accountUpdateRow(account(), in, kNow);
        EXPECT_EQ(c.portfolioId, Value<std::string>(k.expected)) << k.given.value_or("<null>");
        EXPECT_EQ(c.platformId, Value<std::string>(k.expected == "p1" ? "pl1" : k.expected));
    }
}

TEST(AccountInputTest, UpdateCarriesFlagsAndMergesMeta) {
    auto in = input();
    in.costBasisMethod = CostBasisMethod::lifo;
    const auto c = accountUpdateRow(account(), in, kNow);
    EXPECT_EQ(c.isDefault, Value<bool>(true));
    EXPECT_EQ(c.isActive, Value<bool>(false));
    EXPECT_EQ(c.isArchived, Value<bool>(true));
    EXPECT_FALSE(c.trackingMode.present());
    EXPECT_FALSE(c.deletedAt.present());
    EXPECT_EQ(c.createdAt, Value<DateTime>(account().createdAt));
    // The historicalPnl entry goes because the form gives neither profit nor loss, while x and
    // poolingScope, which the form does not cover, stay.
    EXPECT_EQ(c.metaJson,
              Value<std::string>(R"({"x":1,"accounting":{"poolingScope":"account","costBasisMethod":"lifo"}})"));
}

TEST(AccountInputTest, ArchiveTouchesOnlyTheFlagAndTime) {
    // The fixture is already archived, so passing false proves that the flag comes from the
    // argument.
    const auto c = accountArchiveRow(account(), false, kNow);
    EXPECT_EQ(c.isArchived, Value<bool>(false));
    EXPECT_EQ(c.name, Value<std::string>("Old"));
    EXPECT_EQ(c.updatedAt, Value<DateTime>(kNow));
    // Not present is the point here: an explicit null would stand for clearing the column.
    EXPECT_FALSE(c.portfolioId.present());
    EXPECT_FALSE(c.platformId.present());
    EXPECT_FALSE(c.metaJson.present());
    EXPECT_FALSE(c.trackingMode.present());
    EXPECT_FALSE(c.deletedAt.present());
}

}  // namespace
}  // namespace qv
