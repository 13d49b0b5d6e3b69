/*
 * Pins down how charge lines held as JSON text are read, merged and totalled, then how a summary
 * is built from such texts and how split factors and ratios convert. The charge tests start from
 * raw metadata strings and compare whole line lists or whole output strings, so key order and
 * number spelling are part of what is checked. The summary built from metadata goes through the
 * same list reader, so a change in what that reader drops shows up there too. The split tests use
 * no JSON and stand apart from the rest.
 */
#include "portfolio/domain/activity_charge_line.h"

#include "portfolio/domain/charges_summary.h"
#include "portfolio/domain/split_ratio.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<ActivityChargeLine>;

// Builds a line straight from its parts, with no clean-up of category or label. The writing and
// totals tests rely on this to pass "TAX" or "other", spellings that reading from JSON would
// lower-case or drop.
ActivityChargeLine line(const char* category, const char* label, const char* amount) {
    return ActivityChargeLine{category, label, Decimal(amount)};
}

// Absent, blank, malformed and non-object text, and an object whose "charges" is missing or not a
// list, all give the same empty result, so a caller cannot tell them apart.
TEST(ActivityChargeLineTest, ShapesThatAreNotAChargeListGiveNoLines) {
    for (const std::optional<std::string>& text :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  "),
          std::optional<std::string>("[1,2]"), std::optional<std::string>(R"({"charges":{"label":"x"}})"),
          std::optional<std::string>("{not json"), std::optional<std::string>(R"({"other":1})")}) {
        EXPECT_TRUE(ActivityChargeLine::listFromMetadata(text).empty()) << text.value_or("<null>");
    }
}

TEST(ActivityChargeLineTest, ReadsLinesLenientlyAndDropsBadOnes) {
    // Three of the ten entries survive. Category and label are trimmed and the category
    // lower-cased, a zero amount is valid, a JSON number is accepted as well as a string, and a
    // missing category reads as "fee" while an unknown one drops the line. Amounts are not
    // trimmed, so " 1" is dropped.
    const std::string text = R"({"charges":[
        {"category":" TAX ","label":"  Stamp duty ","amount":"0"},
        {"category":"fee","label":"Commission","amount":5},
        {"label":"No category","amount":"1.50"},
        {"category":"fee","label":"Negative","amount":"-1"},
        {"category":"fee","label":"Not a number","amount":"abc"},
        {"category":"fee","label":"Padded amount","amount":" 1"},
        {"category":"fee","label":"   ","amount":"1"},
        {"category":"rebate","label":"Other word","amount":"1"},
        "not an object",
        {"category":"fee","label":"No amount"}
    ]})";
    EXPECT_EQ(
        ActivityChargeLine::listFromMetadata(text),
        (Lines{line("tax", "Stamp duty", "0"), line("fee", "Commission", "5"), line("fee", "No category", "1.5")}));
}

TEST(ActivityChargeLineTest, WritesCompactLinesInKeyOrder) {
    // Writing normalises the values: 5.00 becomes "5", "TAX" becomes "tax" and "other" is written
    // as "fee". The comparison is of exact text, so spacing and the order category, label, amount
    // matter.
    const auto merged = ActivityChargeLine::mergeMetadata(
        std::nullopt, Lines{line("fee", "Commission", "5.00"), line("TAX", "Tax", "1.2"), line("other", "X", "1")});
    EXPECT_EQ(merged, R"({"charges":[{"category":"fee","label":"Commission","amount":"5"},)"
                      R"({"category":"tax","label":"Tax","amount":"1.2"},)"
                      R"({"category":"fee","label":"X","amount":"1"}]})");
}

TEST(ActivityChargeLineTest, MergeKeepsOtherWritersKeys) {
    const Lines one{line("fee", "Fee", "2")};
    struct Case {
        std::optional<std::string> existing;
        std::optional<Lines> lines;
        std::optional<std::string> expected;
    };
    // Absent lines mean "leave alone", an empty list means "remove the charges". So the third case
    // keeps its mail key, and the fourth loses its only key and ends as null. When there are lines
    // to write, text that is not an object gives way to a new object.
    const Case cases[] = {
        // Untouched charges leave even malformed text as it is.
        {"{broken", std::nullopt, "{broken"},
        {std::nullopt, std::nullopt, std::nullopt},
        {R"({"mail":"m1"})", Lines{}, R"({"mail":"m1"})"},
        {R"({"charges":[{"category":"fee","label":"A","amount":"1"}]})", Lines{}, std::nullopt},
        {"{broken", one, R"({"charges":[{"category":"fee","label":"Fee","amount":"2"}]})"},
        {"[1]", one, R"({"charges":[{"category":"fee","label":"Fee","amount":"2"}]})"},
        // An existing key keeps its place, a new one goes last.
        {R"({"charges":[],"z":1})", one, R"({"charges":[{"category":"fee","label":"Fee","amount":"2"}],"z":1})"},
        {R"({"z":1,"a":true})", one, R"({"z":1,"a":true,"charges":[{"category":"fee","label":"Fee","amount":"2"}]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActivityChargeLine::mergeMetadata(c.existing, c.lines), c.expected) << c.existing.value_or("<null>");
    }
}

TEST(ActivityChargeLineTest, TotalsSplitTaxFromEverythingElse) {
    // Fees are 1.1 + 0.9 = 2, because "other" counts with them. Taxes are 2 + 3 = 5, because "Tax"
    // matches despite its capital.
    const Lines lines{line("fee", "A", "1.1"), line("Tax", "B", "2"), line("other", "C", "0.9"), line("tax", "D", "3")};
    EXPECT_EQ(ActivityChargeLine::feeTotal(lines), Decimal(2));
    EXPECT_EQ(ActivityChargeLine::taxTotal(lines), Decimal(5));
    EXPECT_EQ(ActivityChargeLine::feeTotal({}), Decimal(0));
}

TEST(ChargesSummaryTest, AddsLinesOfManyActivitiesByLabel) {
    // The null and "garbage" entries add nothing, which leaves five lines: fees 5 + 0.5 = 5.5 and
    // taxes 1.2 + 7 + 1 = 9.2.
    const auto summary = ChargesSummary::fromMetadata({
        R"({"charges":[{"category":"fee","label":"Commission","amount":"5"},{"category":"tax","label":"Tax","amount":"1.2"}]})",
        std::nullopt,
        "garbage",
        R"({"charges":[{"category":"tax","label":"Stamp","amount":"7"},{"category":"fee","label":"Commission","amount":"0.5"},{"category":"tax","label":"commission","amount":"1"}]})",
    });
    EXPECT_EQ(summary.fees, Decimal("5.5"));
    EXPECT_EQ(summary.taxes, Decimal("9.2"));
    EXPECT_EQ(summary.total(), Decimal("14.7"));
    EXPECT_EQ(summary.lineCount, 5);
    using Entry = std::pair<std::string, Decimal>;
    // Labels are matched by exact spelling, so "Commission" and "commission" stay apart.
    EXPECT_EQ(summary.byLabel, (std::vector<Entry>{{"Stamp", Decimal(7)},
                                                   {"Commission", Decimal("5.5")},
                                                   {"Tax", Decimal("1.2")},
                                                   {"commission", Decimal(1)}}));

    // Zero totals get no row, so the CSV of an empty summary is just its header.
    const auto empty = ChargesSummary::fromMetadata({std::nullopt, "{}"});
    EXPECT_EQ(empty, ChargesSummary{});
    EXPECT_EQ(empty.toCsv(), "category,label,amount\n");
}

TEST(ChargesSummaryTest, CsvQuotesAndDisarmsLabels) {
    ChargesSummary summary;
    summary.taxes = Decimal(3);
    // The HYPERLINK label shows both steps at once: the apostrophe goes in front, then the quotes
    // inside it are doubled and the whole is wrapped in quotes.
    summary.byLabel = {{"Stamp, duty", Decimal(2)}, {"=HYPERLINK(\"x\")", Decimal("0.5")},
                       {"-1+2", Decimal("0.25")},   {"@SUM(A1)", Decimal("0.125")},
                       {"\tTab", Decimal("0.1")},   {"Line\rfeed", Decimal("0.05")}};
    EXPECT_EQ(summary.toCsv(),
              "category,label,amount\n"
              "tax,Total,3\n"
              "all,\"Stamp, duty\",2\n"
              "all,\"'=HYPERLINK(\"\"x\"\")\",0.5\n"
              "all,'-1+2,0.25\n"
              "all,'@SUM(A1),0.125\n"
              "all,'\tTab,0.1\n"
              "all,Line\rfeed,0.05\n");
}

TEST(SplitRatioTest, FactorAndRatioConvert) {
    const auto d = [](const char* t) { return std::optional<Decimal>(Decimal(t)); };
    EXPECT_EQ(splitRatioFromFactor(SplitMode::consolidation, d("4")), d("0.25"));
    EXPECT_EQ(splitRatioFromFactor(SplitMode::consolidation, d("3")), d("0.333333333333"));
    EXPECT_EQ(splitRatioFromFactor(SplitMode::split, d("3")), d("3"));
    EXPECT_EQ(splitRatioFromFactor(SplitMode::split, d("0")), std::nullopt);
    EXPECT_EQ(splitRatioFromFactor(SplitMode::consolidation, d("-2")), std::nullopt);
    EXPECT_EQ(splitRatioFromFactor(SplitMode::split, std::nullopt), std::nullopt);

    // The ratio cut to 12 places inverts to 3.000000000003, and rounding to six places brings back
    // exactly 3.
    EXPECT_EQ(splitFactorFromRatio(d("0.333333333333"), SplitMode::consolidation), d("3"));
    EXPECT_EQ(splitFactorFromRatio(d("0.25"), SplitMode::consolidation), d("4"));
    EXPECT_EQ(splitFactorFromRatio(d("0.3"), SplitMode::consolidation), d("3.333333"));
    // 1 ÷ 0.15 is first cut to 6.666666666666 and then rounded at the sixth place, which gives
    // 6.666667.
    EXPECT_EQ(splitFactorFromRatio(d("0.15"), SplitMode::consolidation), d("6.666667"));
    EXPECT_EQ(splitFactorFromRatio(d("1"), SplitMode::split), std::nullopt);
    EXPECT_EQ(splitFactorFromRatio(d("0"), SplitMode::split), std::nullopt);
    EXPECT_EQ(splitFactorFromRatio(d("2"), SplitMode::split), d("2"));

    // A ratio of exactly 1 falls on the split side, although it has no factor to show.
    EXPECT_EQ(splitModeForRatio(Decimal("0.5")), SplitMode::consolidation);
    EXPECT_EQ(splitModeForRatio(Decimal("1")), SplitMode::split);
}

}  // namespace
}  // namespace qv
