#include "features/activities/data/duplicate_activity_service.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

ActivityRecord buy(const std::string& id, const DateTime& date, int createdMinute) {
    ActivityRecord a;
    a.id = id;
    a.accountId = "acc";
    a.assetId = "AAPL";
    a.type = "buy";
    a.activityDate = date;
    a.quantity = Decimal(10);
    a.unitPrice = Decimal("1.5");
    a.amount = Decimal(15);
    a.fee = Decimal(1);
    a.tax = Decimal(0);
    a.currency = "USD";
    a.isExternal = false;
    a.createdAt = DateTime::utc(2024, 1, 1, 0, createdMinute);
    a.updatedAt = a.createdAt;
    return a;
}

std::vector<std::string> ids(const DuplicateActivityGroup& g) {
    std::vector<std::string> out;
    for (const auto& a : g.activities) out.push_back(a.id);
    return out;
}

class DuplicateActivityServiceTest : public ::testing::Test {
protected:
    testing::ScopedTimeZone zone{"Asia/Shanghai"};
    const DateTime morning = DateTime::local(2024, 3, 15, 9);
};

TEST_F(DuplicateActivityServiceTest, SameLocalDayAndEqualValuesFormAGroupOldestFirst) {
    auto late = buy("late", DateTime::local(2024, 3, 15, 17), 5);
    late.unitPrice = Decimal("1.50");
    late.currency = "usd";
    late.notes = "typed by hand";
    late.status = "pending";
    late.idempotencyKey = "k";
    // 23:30 UTC on the 14th is the morning of the 15th in Shanghai.
    auto utcStored = buy("utc", DateTime::utc(2024, 3, 14, 23, 30), 3);
    const auto groups = findDuplicateActivityGroups({late, buy("early", morning, 1), utcStored});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"early", "utc", "late"}));
}

TEST_F(DuplicateActivityServiceTest, AnyEconomicDifferenceSeparates) {
    const auto base = buy("a", morning, 1);
    std::vector<std::function<void(ActivityRecord&)>> changes = {
        [](ActivityRecord& a) { a.activityDate = a.activityDate.addCalendarDays(1); },
        [](ActivityRecord& a) { a.isExternal.reset(); },
        [](ActivityRecord& a) { a.fee.reset(); },
        [](ActivityRecord& a) { a.tax.reset(); },
        [](ActivityRecord& a) { a.subtype = "drip"; },
        [](ActivityRecord& a) { a.assetId.reset(); },
        [](ActivityRecord& a) { a.accountId = "other"; },
        [](ActivityRecord& a) { a.type = "sell"; },
        [](ActivityRecord& a) { a.quantity = Decimal(11); },
        [](ActivityRecord& a) { a.currency = " USD"; },
        // A value that moves between fields must not collide.
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto other = buy("b", morning, 2);
        changes[i](other);
        EXPECT_TRUE(findDuplicateActivityGroups({base, other}).empty()) << "change " << i;
    }
    // A "|" inside a field must not let values shift between fields.
    auto left = buy("l", morning, 1);
    left.accountId = "a|buy";
    left.type = "x";
    auto right = buy("r", morning, 2);
    right.accountId = "a";
    right.type = "buy|x";
    EXPECT_TRUE(findDuplicateActivityGroups({left, right}).empty());
}

TEST_F(DuplicateActivityServiceTest, GroupsOrderedBySize) {
    auto pairA = buy("p1", morning, 9);
    pairA.accountId = "pair";
    auto pairB = pairA;
    pairB.id = "p2";
    pairB.createdAt = DateTime::utc(2024, 1, 1, 0, 8);
    auto single = buy("s", morning, 1);
    single.amount = Decimal(99);
    const auto groups = findDuplicateActivityGroups(
        {pairA, buy("t3", morning, 3), single, pairB, buy("t1", morning, 1), buy("t2", morning, 2)});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"p2", "p1"}));
    EXPECT_TRUE(findDuplicateActivityGroups({}).empty());
}

}  // namespace
}  // namespace qv
