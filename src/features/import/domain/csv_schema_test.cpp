/*
 * Checks the recognition of CSV texts from the bottom up: token normalisation first, then the type
 * and exchange lookups built on it or beside it, then the mapping of whole header rows. The cases
 * pair accepted spellings with near misses, which marks where matching stops being lenient.
 * Extending an alias table or the positional layout can change the results expected here.
 */
#include "features/import/domain/csv_schema.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using F = ActivityField;

TEST(CsvSchemaTest, NormalisesTokens) {
    EXPECT_EQ(normalizeCsvToken("Trade Date"), "trade_date");
    EXPECT_EQ(normalizeCsvToken("Fee (USD)"), "fee_usd");
    // The leading "- " is one run and becomes one "_", as does the double space; the "_" at both
    // ends are then removed.
    EXPECT_EQ(normalizeCsvToken("- Unit  Price -"), "unit_price");
    EXPECT_EQ(normalizeCsvToken("\xEF\xBB\xBF" "Date"), "date");
    EXPECT_EQ(normalizeCsvToken("[Qty]\xE3\x80\x80"), "qty");  // ideographic space trimmed
    // Underscores already in the text are not part of a white space run, so this exercises the
    // later squeeze.
    EXPECT_EQ(normalizeCsvToken("__a__b__"), "a_b");
    EXPECT_EQ(normalizeCsvToken("\xFF bad"), "\xEF\xBF\xBD_bad");  // a stray byte reads as U+FFFD
}

TEST(CsvSchemaTest, RecognisesTypeAndExchangeTexts) {
    // The first three normalise to "transfer_in"; "TransferIn" has no separator, becomes
    // "transferin" and needs its own alias.
    for (const char* text : {"Transfer In", "transfer-in", "TRANSFER_IN", "TransferIn", "转入"})
        EXPECT_EQ(parseActivityType(text), ActivityType::transferIn) << text;
    EXPECT_EQ(parseActivityType("Bought"), ActivityType::buy);
    // "unknown" is a type that can be named in a file, distinct from the empty result for a text
    // nobody recognises.
    EXPECT_EQ(parseActivityType("unknown"), ActivityType::unknown);
    EXPECT_EQ(parseActivityType("gift"), std::nullopt);
    EXPECT_EQ(parseInstrumentType("Private Equity"), InstrumentType::privateEquity);
    // Capitals do not separate words, so this becomes "privateequity", which is not in the table.
    EXPECT_EQ(parseInstrumentType("PrivateEquity"), std::nullopt);
    EXPECT_EQ(parseInstrumentType("股票"), InstrumentType::equity);

    EXPECT_EQ(normalizeExchangeMic(" sh "), "XSHG");
    // Not an alias; it is accepted by the four-letter rule, which "abc" below fails.
    EXPECT_EQ(normalizeExchangeMic("XHKG"), "XHKG");
    EXPECT_EQ(normalizeExchangeMic("SzSe"), "XSHE");
    EXPECT_EQ(normalizeExchangeMic("北交所"), "BSE");
    EXPECT_EQ(normalizeExchangeMic("abc"), std::nullopt);
    EXPECT_EQ(normalizeExchangeMic(""), std::nullopt);

    struct Case {
        const char* currency;
        const char* symbol;
        std::optional<std::string> mic;
    };
    // The misses each break one condition: 700001 has an unassigned first digit, 700 is too short,
    // "-" is neither letter nor dot, and EUR has no rule.
    for (const auto& c : std::vector<Case>{{"cny", "600519", "XSHG"},
                                           {"CNY", "000001", "XSHE"},
                                           {"CNY", "830799", "BSE"},
                                           {"CNY", "700001", std::nullopt},
                                           {"HKD", "00700", "XHKG"},
                                           {"HKD", "700", std::nullopt},
                                           {"USD", "brk.b", "XNAS"},
                                           {"USD", "BF-B", std::nullopt},
                                           {"EUR", "SAP", std::nullopt}})
        EXPECT_EQ(inferExchangeMic(c.currency, c.symbol), c.mic) << c.currency << " " << c.symbol;
}

TEST(CsvSchemaTest, MapsColumnsFromHeaders) {
    const auto m = autoMapColumns({"Date", "Type", "Symbol", "Qty", "Price", "Ccy"}, {}, true);
    EXPECT_EQ(m.columns(), (std::map<F, int>{{F::date, 0}, {F::type, 1}, {F::symbol, 2}, {F::quantity, 3},
                                             {F::unitPrice, 4}, {F::currency, 5}}));
    const auto zh = autoMapColumns({"日期", "类型", "代码", "数量", "单价", "币种"}, {}, true);
    EXPECT_EQ(zh.columns(), m.columns());

    // Both headers normalise to "amount"; the leftmost column wins.
    EXPECT_EQ(autoMapColumns({"x", "amount", "Amount"}, {}, true)[F::amount], 1);
    const auto shared = autoMapColumns({"time", "type", "currency"}, {}, true);
    EXPECT_EQ(shared[F::date], 0);
    EXPECT_EQ(shared[F::time], 0);
    EXPECT_EQ(autoMapColumns({"date", "status"}, {F::status}, true)[F::status], std::nullopt);

    const auto positional = autoMapColumns({"a", "b", "c", "d", "e"}, {}, false);
    EXPECT_EQ(positional[F::date], 0);
    EXPECT_EQ(positional[F::type], 1);
    EXPECT_EQ(positional[F::symbol], 2);
    // The position comes from the layout, although five headers were passed.
    EXPECT_EQ(positional[F::status], 16);
    EXPECT_EQ(positional[F::subtype], std::nullopt);
}

}  // namespace
}  // namespace qv
