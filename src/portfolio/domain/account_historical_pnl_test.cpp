/*
 * Checks how historical profit and loss are read from metadata, written as JSON and merged into
 * existing metadata. The reading and merging tests run tables of cases and stream the input text
 * into each failure message, so a failing row can be identified. Expected JSON is compared as
 * dumped text, which makes key order and decimal formatting part of what is tested.
 */
#include "portfolio/domain/account_historical_pnl.h"

#include "core/domain/cost_basis_method.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

std::optional<Decimal> dec(const char* text) {
    return Decimal(text);
}

TEST(AccountHistoricalPnlTest, ReadsAmountsFromMetaJson) {
    struct Case {
        std::optional<std::string> meta;
        AccountHistoricalPnl expected;
    };
    // The first five inputs hold no usable object and give the empty value. The others show each
    // amount standing alone: "-5" is dropped while " 2.50 " beside it still reads as 2.5. A "0" is
    // kept as a present zero, unlike in toJson.
    const Case cases[] = {
        {std::nullopt, {}},
        {"  ", {}},
        {"[1]", {}},
        {"{oops", {}},
        {R"({"historicalPnl":"100"})", {}},
        {R"({"historicalPnl":{"profit":"-5","loss":" 2.50 "}})", {std::nullopt, dec("2.5")}},
        {R"({"a":1,"historicalPnl":{"profit":100}})", {dec("100"), std::nullopt}},
        {R"({"historicalPnl":{"profit":"0","loss":"x"}})", {dec("0"), std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountHistoricalPnl::fromMetaJson(c.meta), c.expected) << c.meta.value_or("");
}

TEST(AccountHistoricalPnlTest, JsonLeavesOutZeroAndMissingAmounts) {
    EXPECT_EQ((AccountHistoricalPnl{dec("1.50"), dec("0")}.toJson().dump()), R"({"profit":"1.5"})");
    EXPECT_EQ((AccountHistoricalPnl{std::nullopt, dec("3")}.toJson().dump()), R"({"loss":"3"})");
    EXPECT_EQ(AccountHistoricalPnl{}.toJson().dump(), "{}");
    // Amounts that differ only in trailing zeros are equal, so their hashes must match too.
    EXPECT_EQ((AccountHistoricalPnl{dec("1.0"), std::nullopt}.hash()),
              (AccountHistoricalPnl{dec("1"), std::nullopt}.hash()));
}

TEST(AccountHistoricalPnlTest, MergeAccountingMetaKeepsOtherKeysInPlace) {
    struct Case {
        std::optional<std::string> existing;
        CostBasisMethod method;
        std::optional<Decimal> loss;
        std::optional<Decimal> profit;
        std::string expected;
    };
    // The cases cover removing old amounts, replacing text that is not JSON, and replacing an
    // "accounting" that is not an object. In the last one "y" must stay behind "historicalPnl",
    // which shows that replaced keys keep their position.
    const Case cases[] = {
        {std::nullopt, CostBasisMethod::fifo, std::nullopt, std::nullopt,
         R"({"accounting":{"costBasisMethod":"fifo"}})"},
        {std::nullopt, CostBasisMethod::fifo, std::nullopt, dec("12.30"),
         R"({"accounting":{"costBasisMethod":"fifo"},"historicalPnl":{"profit":"12.3"}})"},
        {R"({"x":1,"accounting":{"poolingScope":"account","costBasisMethod":"fifo"},"historicalPnl":{"profit":"5"}})",
         CostBasisMethod::lifo, std::nullopt, std::nullopt,
         R"({"x":1,"accounting":{"poolingScope":"account","costBasisMethod":"lifo"}})"},
        {R"({"x":1,"accounting":{"poolingScope":"account"},"historicalPnl":{"profit":"5"}})", CostBasisMethod::lifo,
         std::nullopt, std::nullopt, R"({"x":1,"accounting":{"poolingScope":"account","costBasisMethod":"lifo"}})"},
        {"not json", CostBasisMethod::hifo, dec("3"), dec("0"),
         R"({"accounting":{"costBasisMethod":"hifo"},"historicalPnl":{"loss":"3"}})"},
        {R"({"accounting":"flat","historicalPnl":{"old":1},"y":2})", CostBasisMethod::wac, dec("1"), dec("2"),
         R"({"accounting":{"costBasisMethod":"wac"},"historicalPnl":{"profit":"2","loss":"1"},"y":2})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mergeAccountingMeta(c.existing, c.method, c.loss, c.profit), c.expected) << c.existing.value_or("");
}

}  // namespace
}  // namespace qv
