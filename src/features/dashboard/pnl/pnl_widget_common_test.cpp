/*
 * Checks the helpers shared by the profit-and-loss widgets against small tables of inputs and
 * expected outputs. Decimal conversion and division, the lenient props readers and the choice of
 * accounts each have a test that builds its own inputs. The tables lean on edge cases, such as a
 * number where text is expected or a filter that repeats an id.
 */
#include "features/dashboard/pnl/pnl_widget_common.h"

#include "kernel/portfolio_kernel.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(PnlWidgetCommonTest, DecimalRules) {
    // A third has sixteen digits here because the decimal comes from the shortest text that reads
    // back as the same double, not from its full binary expansion.
    const struct {
        double value;
        const char* expected;
    } doubles[] = {
        {0.1, "0.1"},   {-0.05, "-0.05"},     {1e-7, "0.0000001"}, {1.0 / 3, "0.3333333333333333"},
        {0.0625, "0.0625"}, {12345678.9, "12345678.9"}, {0, "0"},
    };
    for (const auto& c : doubles) EXPECT_EQ(pnlDecimalFromDouble(c.value), Decimal(c.expected)) << c.expected;
    EXPECT_FALSE(pnlDecimalFromDouble(std::nan("")));
    EXPECT_FALSE(pnlDecimalFromDouble(std::numeric_limits<double>::infinity()));

    // 1/1024 has ten decimals and keeps them although places is 8, while -2/3 is cut to
    // -0.66666666 where rounding would give -0.66666667.
    const struct {
        const char* a;
        const char* b;
        int places;
        const char* expected;
    } quotients[] = {
        {"1", "3", 8, "0.33333333"},
        {"-2", "3", 8, "-0.66666666"},
        {"1", "1024", 8, "0.0009765625"},  // terminates: kept exactly
        {"10", "4", 8, "2.5"},
        {"2", "3", 18, "0.666666666666666666"},
    };
    for (const auto& c : quotients)
        EXPECT_EQ(pnlQuotient(Decimal(c.a), Decimal(c.b), c.places), Decimal(c.expected)) << c.a << "/" << c.b;
}

TEST(PnlWidgetCommonTest, PropsReaders) {
    const struct {
        const char* props;
        std::optional<std::string> currency;
    } cases[] = {
        {R"({"displayCurrency":" usd "})", "USD"}, {R"({"displayCurrency":""})", std::nullopt},
        {R"({"displayCurrency":null})", std::nullopt}, {R"({})", std::nullopt},
        {R"({"displayCurrency":5})", "5"}, {R"("USD")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayCurrencyFromProps(*parseDashboardJson(c.props)), c.currency) << c.props;
    const auto flags = *parseDashboardJson(R"({"f":false,"t":true,"s":"false","n":null,"z":0})");
    // The text "false", null, 0 and a missing key are neither boolean, so a default-on flag stays
    // on and a default-off flag stays off.
    for (const char* key : {"t", "s", "n", "z", "missing"}) {
        EXPECT_TRUE(propsFlagUnlessFalse(flags, key)) << key;
        EXPECT_EQ(propsFlagOnlyTrue(flags, key), std::string(key) == "t") << key;
    }
    EXPECT_FALSE(propsFlagUnlessFalse(flags, "f"));
}

TEST(PnlWidgetCommonTest, AccountSelection) {
    CanonicalFacts facts;
    const auto add = [&](const char* id, KernelAccountKind kind, bool archived, bool issue) {
        KernelAccount a;
        a.id = id;
        a.kind = kind;
        a.isArchived = archived;
        if (issue) a.accountingIssue = "unsupported";
        facts.accounts.put(id, a);
    };
    add("a", KernelAccountKind::securities, false, false);
    add("old", KernelAccountKind::securities, true, false);
    add("bad", KernelAccountKind::cash, false, true);
    add("cc", KernelAccountKind::creditCard, false, false);
    add("b", KernelAccountKind::cash, false, false);
    using Ids = std::vector<std::string>;
    // In the third case old is archived, the second b is a repeat, zz is unknown and cc is a card,
    // which leaves b, a in the filter's order. An empty filter selects nothing, unlike an absent
    // one.
    const struct {
        std::optional<Ids> filter;
        bool leaveOutCards;
        Ids eligible;
        Ids selected;
    } cases[] = {
        {std::nullopt, false, {"a", "cc", "b"}, {"a", "cc", "b"}},
        {std::nullopt, true, {"a", "b"}, {"a", "b"}},
        {Ids{"b", "old", "a", "b", "zz", "cc"}, true, {"a", "b"}, {"b", "a"}},
        {Ids{}, false, {"a", "cc", "b"}, {}},
    };
    for (const auto& c : cases) {
        const auto selection = selectPnlAccounts(facts, c.filter, c.leaveOutCards);
        EXPECT_EQ(selection.eligible, c.eligible);
        EXPECT_EQ(selection.selected, c.selected);
    }
}

}  // namespace
}  // namespace qv
