/*
 * Turns decoded Tencent answers into quotes and search hits. Both parsers take the text between
 * the quotes and cut it at tildes; the search first cuts it into entries at carets. A quote's
 * fields are then picked by fixed index, with one layout for funds (jj) and one for listed
 * securities, while a search entry is read by its market. Nothing is kept between calls, and the
 * caller passes in the current time.
 */
#include "core/market_data/provider/tencent/tencent_mapper.h"

#include "core/market_data/provider/provider_text.h"
#include "core/text/strings.h"

#include <algorithm>

namespace qv {
namespace {

// Gives none both for an index past the end and for text that is no number, so a short line loses
// single values and not the whole quote.
std::optional<Decimal> decimalAt(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size()) return std::nullopt;
    return Decimal::parse(fields[index]);
}

// Reads a fixed run of decimal digits, none if another character is among them. The caller
// guarantees that start + length lies within the text; parseTencentTime does so by asking for 14
// characters first.
std::optional<int> digitsAt(std::string_view text, std::size_t start, std::size_t length) {
    int value = 0;
    for (std::size_t i = start; i < start + length; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

namespace tencent_mapper {

// Characters after the 14th are ignored. For 20240102150003 the slices give 2024, 1, 2, 15, 0 and
// 3, with no zone shift.
DateTime parseTencentTime(std::optional<std::string_view> text, const DateTime& now) {
    if (!text || text->size() < 14) return now.toUtc();
    const auto year = digitsAt(*text, 0, 4), month = digitsAt(*text, 4, 2), day = digitsAt(*text, 6, 2),
               hour = digitsAt(*text, 8, 2), minute = digitsAt(*text, 10, 2), second = digitsAt(*text, 12, 2);
    // Text that is long enough but has separators ends here: 2024/01/02 16:08 has a slash among
    // the four characters from index 4 on.
    if (!year || !month || !day || !hour || !minute || !second) return now.toUtc();
    return DateTime::utc(*year, *month, *day, *hour, *minute, *second);
}

DateTime parseDate(std::optional<std::string_view> text, const DateTime& now) {
    if (!text || isBlank(*text)) return now.toUtc();
    auto parsed = parseUtcDateTime(trim(*text));
    return parsed ? *parsed : now.toUtc();
}

std::optional<std::pair<std::string, std::optional<std::string>>> parseUsCode(std::string_view code) {
    std::string t = toLowerCase(trim(code));
    if (t.empty()) return std::nullopt;
    std::optional<std::string> mic;
    // Takes the last dot, so a share class before the suffix survives: brk.b.n becomes BRK.B with
    // XNYS.
    const auto dot = t.rfind('.');
    // A dot in first place marks no suffix, so .oq stays whole and does not shrink to an empty
    // symbol.
    if (dot != std::string::npos && dot > 0) {
        const std::string suffix = t.substr(dot + 1);
        // An ending outside this list, such as the b of brk.b, belongs to the ticker and stays.
        // The endings ps, pk and ob are cut too but leave the exchange code empty.
        if (suffix == "oq" || suffix == "n" || suffix == "am" || suffix == "ps" || suffix == "pk" || suffix == "ob") {
            t.resize(dot);
            if (suffix == "oq") mic = "XNAS";
            if (suffix == "n") mic = "XNYS";
            if (suffix == "am") mic = "XASE";
        }
    }
    if (t.empty()) return std::nullopt;
    return std::make_pair(toUpperCase(t), std::move(mic));
}

}  // namespace tencent_mapper

std::optional<MarketQuote> parseTencentLatestQuote(const std::string& currency, const std::string& symbol,
                                                   std::string_view text, const DateTime& now) {
    using namespace tencent_mapper;
    const auto body = betweenQuotes(text);
    if (!body) return std::nullopt;
    const std::vector<std::string> f = splitOn(*body, '~');
    // Six fields are the least that reach index 5, where a fund has its close.
    if (f.size() < 6) return std::nullopt;

    MarketQuote quote;
    std::optional<Decimal> close;
    if (toLowerCase(symbol).starts_with("jj")) {
        close = decimalAt(f, 5);
        // The view points into f, which lives until the function returns. Index 8 needs nine
        // fields.
        quote.time = parseDate(f.size() >= 9 ? std::optional<std::string_view>(f[8]) : std::nullopt, now);
    } else {
        close = decimalAt(f, 3);
        quote.open = decimalAt(f, 5);
        // High and low sit far behind the other prices, so a line of 34 fields has a high but no
        // low.
        quote.high = decimalAt(f, 33);
        quote.low = decimalAt(f, 34);
        quote.volume = decimalAt(f, 6);
        quote.time = parseTencentTime(f.size() >= 31 ? std::optional<std::string_view>(f[30]) : std::nullopt, now);
    }
    return pricedQuote(std::move(quote), close, currency, "TENCENT");
}

std::vector<SearchResult> parseTencentSearch(std::string_view text) {
    using namespace tencent_mapper;
    std::vector<SearchResult> hits;
    const auto body = betweenQuotes(text);
    if (!body) return hits;
    for (const std::string& entry : splitOn(*body, '^')) {
        const std::vector<std::string> f = splitOn(entry, '~');
        if (f.size() < 3) continue;
        const std::string market = toLowerCase(trim(f[0]));
        const std::string code = trim(f[1]);
        const std::string name = trim(f[2]);
        const std::string kind = f.size() >= 5 ? toUpperCase(trim(f[4])) : std::string();
        if (code.empty()) continue;
        // An entry with three or four fields has an empty kind and is dropped here, as are kinds
        // not listed, such as ZS.
        if (kind != "GP" && kind != "GP-A" && kind != "GP-ETF" && kind != "ETF" && kind != "KJ") continue;
        const std::string listedType = kind == "ETF" || kind == "GP-ETF" ? "etf" : "equity";

        SearchResult hit;
        hit.providerId = "TENCENT";
        hit.exchange = market;
        if (market == "us") {
            auto parsed = parseUsCode(code);
            if (!parsed) continue;
            hit.symbol = parsed->first;
            hit.mic = parsed->second;
            hit.exchangeDisplay = "美股";
            hit.type = listedType;
            hit.currency = "USD";
            // Built from the cleaned symbol, so aapl.oq gives usAAPL.
            hit.nativeSymbol = "us" + hit.symbol;
        } else if (market == "hk") {
            // Padded before the currency and native symbol are derived, since both use the
            // five-digit form: 700 becomes 00700.
            hit.symbol = padZeros(code, 5);
            hit.exchangeDisplay = "港交所";
            hit.type = listedType;
            hit.currency = hongKongCounterCurrency(hit.symbol, name);
            hit.mic = "XHKG";
            hit.nativeSymbol = "hk" + hit.symbol;
        } else if (market == "sh" || market == "sz" || market == "bj") {
            hit.symbol = code;
            hit.exchangeDisplay = market == "sh" ? "上交所" : market == "sz" ? "深交所" : "北交所";
            hit.type = listedType;
            hit.currency = "CNY";
            hit.mic = market == "sh" ? "XSHG" : market == "sz" ? "XSHE" : "BSE";
            hit.nativeSymbol = market + code;
        } else if (market == "jj") {
            hit.symbol = code;
            hit.exchangeDisplay = "场外基金";
            // Fixed for this market, whatever kind the entry names.
            hit.type = "fund";
            hit.currency = "CNY";
            hit.nativeSymbol = "jj" + code;
        } else {
            continue;
        }
        hit.name = name.empty() ? hit.symbol : name;
        addDistinctHit(hits, std::move(hit));
    }
    return hits;
}

}  // namespace qv
