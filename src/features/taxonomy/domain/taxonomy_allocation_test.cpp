/*
 * Checks buildTaxonomyAllocation by running it over a table of portfolios and comparing the result
 * as text. `holding` makes the input, one assignment map serves every case, and `describe`
 * flattens the returned taxonomies into lines. Comparing whole strings pins values, weights and
 * the order of slices at once.
 */
#include "features/taxonomy/domain/taxonomy_allocation.h"

#include "kernel/aggregate.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// std::nullopt leaves marketValue untouched, which is how the cases express an unpriced holding.
HoldingResult holding(const std::string& assetId, std::optional<const char*> value) {
    HoldingResult h;
    h.assetId = assetId;
    if (value) h.marketValue = Decimal(*value);
    return h;
}

// "taxonomy[+ when assigned]: key=value@weight ..." per taxonomy, one line each.
std::string describe(const std::vector<TaxonomyAllocation>& result) {
    std::string out;
    for (const auto& a : result) {
        // The plus sign tells a taxonomy whose assignments miss every holding ("risk+") from one
        // without assignments ("none").
        out += a.taxonomyId + (a.hasAssignments ? "+" : "") + ":";
        for (const auto& [key, slice] : a.slices)
            out += " " + key + "=" + slice.value.toString() + "@" + slice.weight.toString();
        out += "\n";
    }
    return out;
}

TEST(TaxonomyAllocationTest, SlicesByCategoryWithCashUnclassified) {
    const TaxonomyAssignmentMap assignments{
        {"aapl", {{"sector", "tech"}, {"region", "na"}}},
        {"xom", {{"sector", "energy"}}},
        {"unheld", {{"risk", "low"}}},
        {"ghost", {{"sector", "deleted-category"}}},
    };
    struct Case {
        std::string name;
        std::vector<HoldingResult> holdings;
        const char* cash;
        std::vector<std::string> taxonomies;
        std::string expected;
    };
    // Weights divide by the net total: cash plus every priced holding, negative ones included.
    // Holdings of 100, 0 and -50 with 50 in cash total 100, so tech weighs 1 and unclassified 0.5;
    // weights may add up to more than 1. Likewise 200 held against -100 in cash gives a weight of
    // 2. A total of zero or less yields no taxonomy at all, hence the empty expected strings.
    const std::vector<Case> cases{
        {"two categories and cash",
         {holding("aapl", "600"), holding("xom", "300")},
         "100",
         {"sector", "region", "risk", "none"},
         "sector+: tech=600@0.6 energy=300@0.3 unclassified=100@0.1\n"
         "region+: na=600@0.6 unclassified=400@0.4\n"
         "risk+: unclassified=1000@1\n"
         "none: unclassified=1000@1\n"},
        {"weights cut after 8 places unless they end",
         {holding("aapl", "1"), holding("xom", "1")},
         "1",
         {"sector"},
         "sector+: tech=1@0.33333333 energy=1@0.33333333 unclassified=1@0.33333333\n"},
        {"a weight that ends keeps all its digits",
         {holding("aapl", "1")},
         "1023",
         {"sector"},
         "sector+: tech=1@0.0009765625 unclassified=1023@0.9990234375\n"},
        {"unpriced, zero and negative holdings form no slice but count",
         {holding("other", std::nullopt), holding("aapl", "100"), holding("xom", "0"), holding("xom", "-50")},
         "50",
         {"sector"},
         "sector+: tech=100@1 unclassified=50@0.5\n"},
        {"negative cash forms no slice",
         {holding("other", "200")},
         "-100",
         {"sector"},
         "sector+: unclassified=200@2\n"},
        {"one asset in two accounts is one slice; first met comes first",
         {holding("other", "10"), holding("aapl", "20"), holding("aapl", "30")},
         "40",
         {"sector"},
         "sector+: unclassified=50@0.5 tech=50@0.5\n"},
        {"a category that is not live still forms its slice",
         {holding("ghost", "5")},
         "0",
         {"sector"},
         "sector+: deleted-category=5@1\n"},
        {"nothing of value", {holding("aapl", "100")}, "-100", {"sector"}, ""},
        {"nothing at all", {}, "0", {"sector"}, ""},
        {"below zero", {holding("aapl", "-5")}, "1", {"sector"}, ""},
    };
    // The case name is printed on a mismatch, since all cases share this one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(describe(buildTaxonomyAllocation(assignments, Decimal(c.cash), c.holdings, c.taxonomies)), c.expected)
            << c.name;
}

}  // namespace
}  // namespace qv
