/*
 * Checks which symbol each provider is handed for an instrument, and when it gets none. One helper
 * builds a quote context from the instrument's fields, another reduces the resolver's answer to an
 * optional string, and the tests compare the two. The table test leaves the stored provider symbol
 * unset, so its answers come from the instrument alone. The other test sets a stored symbol, with
 * and without a preferred provider, and checks when it replaces the derived form.
 */
#include "core/market_data/resolver/symbol_resolver.h"

#include "core/market_data/models/instrument_id.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using Kind = InstrumentKind;
using Opt = std::optional<std::string>;

// Omitted fields stay absent rather than empty, which lets a row leave the exchange unknown:
// 600519 alone stays 600519 for Yahoo, while with XSHG it becomes 600519.SS.
QuoteContext context(Kind kind, std::string symbol, Opt mic = std::nullopt, Opt currency = std::nullopt,
                     Opt type = std::nullopt) {
    QuoteContext ctx;
    // The values go in by position and the last three arguments share one type, so swapping two of
    // them would still compile.
    ctx.instrument = InstrumentId{kind, std::move(symbol), std::move(mic), std::move(currency), std::move(type)};
    return ctx;
}

// A fresh resolver for each call is enough because it keeps no state between calls. Unwrapping to
// a plain optional string lets an expectation name a literal or nullopt.
Opt resolve(const char* provider, const QuoteContext& ctx) {
    auto resolved = SymbolResolver{}.resolve(provider, ctx);
    return resolved ? Opt(resolved->symbol) : std::nullopt;
}

// One row per instrument: the answer of each provider (nullopt = cannot serve).
TEST(SymbolResolver, DerivedForms) {
    struct Case {
        QuoteContext ctx;
        Opt yahoo, tencent, sina, currencyApi;
    };
    // Serves both as an absent argument to context() and as an expected answer of no symbol.
    const std::nullopt_t none = std::nullopt;
    // Hong Kong codes are fitted to a width: 700 and 00700 both give 0700.HK for Yahoo and hk00700
    // for the other two. Without an exchange, the shape of the code decides: 5 gets nothing from
    // Tencent, 00005 is taken as Hong Kong, and 600519, 300750 and 430047 go to sh, sz and bj.
    // 6ABCDE still maps to sh, but 12345X maps to nothing. The fund type matches by exact case,
    // and on a metal only Sina honours it.
    const Case cases[] = {
        {context(Kind::equity, "700", "xhkg"), "0700.HK", "hk00700", "hk00700", none},
        {context(Kind::equity, "00700", "XHKG"), "0700.HK", "hk00700", "hk00700", none},
        {context(Kind::equity, "9988", "XHKG"), "9988.HK", "hk09988", "hk09988", none},
        {context(Kind::equity, "0", "XHKG"), "0000.HK", "hk00000", "hk00000", none},
        {context(Kind::equity, "5"), "5", none, none, none},
        {context(Kind::equity, "00005"), "00005", "hk00005", "hk00005", none},
        {context(Kind::equity, "600519"), "600519", "sh600519", "sh600519", none},
        {context(Kind::equity, "600519", "XSHG"), "600519.SS", "sh600519", "sh600519", none},
        {context(Kind::equity, "000001", "XSHE"), "000001.SZ", "sz000001", "sz000001", none},
        {context(Kind::equity, "300750"), "300750", "sz300750", "sz300750", none},
        {context(Kind::equity, "510300"), "510300", "sh510300", "sh510300", none},
        {context(Kind::equity, "159915"), "159915", "sz159915", "sz159915", none},
        {context(Kind::equity, "430047"), "430047", "bj430047", "bj430047", none},
        {context(Kind::equity, "920001"), "920001", "bj920001", "bj920001", none},
        {context(Kind::equity, "830799", "BSE"), "830799", "bj830799", "bj830799", none},
        {context(Kind::equity, "1", "XBEI"), "1", "bj000001", "bj000001", none},
        {context(Kind::equity, "6ABCDE"), "6ABCDE", "sh6ABCDE", "sh6ABCDE", none},
        {context(Kind::equity, "AAPL"), "AAPL", "usAAPL", "usAAPL", none},
        {context(Kind::equity, " aapl ", "XNAS"), "AAPL", "usAAPL", "usAAPL", none},
        {context(Kind::equity, "BRK.B", "XNYS"), "BRK.B", "usBRK.B", "usBRK.B", none},
        {context(Kind::equity, "VOD", "XLON"), "VOD.L", none, none, none},
        {context(Kind::equity, "SAP", "xetr"), "SAP.DE", none, none, none},
        {context(Kind::equity, "NESN", "XVTX"), "NESN.VX", none, none, none},
        {context(Kind::equity, "RY.X", "XTSE"), "RY.X", none, none, none},
        {context(Kind::equity, "X", "XSTO"), "X.ST", none, none, none},
        {context(Kind::equity, "ABC", "XEUR"), "ABC", none, none, none},
        {context(Kind::equity, "12345X"), "12345X", none, none, none},
        {context(Kind::equity, "   "), none, none, none, none},
        {context(Kind::bond, "019547", "XSHG"), "019547.SS", "sh019547", "sh019547", none},
        {context(Kind::fx, "EUR", none, "USD"), "EURUSD=X", "whEURUSD", "fx_seurusd", "eur/usd"},
        {context(Kind::fx, "eur", none, "usd"), "EURUSD=X", "whEURUSD", "fx_seurusd", "eur/usd"},
        {context(Kind::fx, "EUR"), none, none, none, none},
        {context(Kind::crypto, "btc", none, "USD"), "BTC-USD", none, none, none},
        {context(Kind::crypto, "BTC"), none, none, none, none},
        {context(Kind::metal, "xau "), "XAU ", none, none, none},
        {context(Kind::option, "aapl240621c00190000"), "AAPL240621C00190000", none, none, none},
        {context(Kind::equity, "1", none, none, "fund"), "1", "jj000001", "of000001", none},
        {context(Kind::equity, "1", none, none, "Fund"), "1", none, none, none},
        {context(Kind::metal, "1", none, none, "fund"), "1", none, "of000001", none},
        {context(Kind::equity, "1234567", "XSHG"), "1234567.SS", "sh1234567", "sh1234567", none},
    };
    for (const auto& c : cases) {
        // All rows share the same four expectations, so the label is what tells which instrument
        // failed.
        const std::string label = c.ctx.instrument.toString();
        EXPECT_EQ(resolve("YAHOO", c.ctx), c.yahoo) << label;
        EXPECT_EQ(resolve("TENCENT", c.ctx), c.tencent) << label;
        EXPECT_EQ(resolve("SINA", c.ctx), c.sina) << label;
        EXPECT_EQ(resolve("CURRENCY_API", c.ctx), c.currencyApi) << label;
    }
}

// BTC without a currency has no derived symbol, so these answers can only come from the stored
// one. It is trimmed but keeps its case, and with no preferred provider it even reaches OTHER.
TEST(SymbolResolver, StoredProviderSymbolComesFirst) {
    QuoteContext ctx = context(Kind::crypto, "BTC");
    ctx.providerSymbol = "  gb_aapl ";
    for (const char* provider : {"YAHOO", "TENCENT", "SINA", "CURRENCY_API", "OTHER"})
        EXPECT_EQ(resolve(provider, ctx), "gb_aapl") << provider;

    // With a preferred provider, the stored symbol goes to that provider only and the others
    // derive theirs. It is the reverse pair of the instrument, so fx_susdeur cannot be mistaken
    // for the derived fx_seurusd.
    QuoteContext preferred = context(Kind::fx, "EUR", std::nullopt, "USD");
    preferred.providerSymbol = "fx_susdeur";
    preferred.preferredProvider = "SINA";
    EXPECT_EQ(resolve("SINA", preferred), "fx_susdeur");
    EXPECT_EQ(resolve("YAHOO", preferred), "EURUSD=X");
    EXPECT_EQ(resolve("TENCENT", preferred), "whEURUSD");
    EXPECT_EQ(resolve("CURRENCY_API", preferred), "eur/usd");
    preferred.preferredProvider = "sina";  // ids compare exactly
    EXPECT_EQ(resolve("SINA", preferred), "fx_seurusd");

    QuoteContext blank = context(Kind::equity, "AAPL");
    // A stored symbol of nothing but whitespace counts as absent: Tencent derives usAAPL, and
    // OTHER has no form to derive.
    blank.providerSymbol = " \t ";
    EXPECT_EQ(resolve("TENCENT", blank), "usAAPL");
    EXPECT_EQ(resolve("OTHER", blank), std::nullopt);
}

}  // namespace
}  // namespace qv
