/*
 * Maps Sina's text answers to quotes and search hits. Both parsers take the text between the outer
 * double quotes and split it by commas, the search answer by semicolons first. Since fields have
 * no names, the symbol's prefix decides which position holds which value in a quote line, and a
 * type code does the same job for a search entry. A quote without a positive close is given up as
 * a whole, while a bad search entry is skipped and the others go on.
 */
#include "core/market_data/provider/sina/sina_mapper.h"

#include "core/market_data/provider/provider_text.h"
#include "core/text/strings.h"

#include <algorithm>
#include <array>

namespace qv {
namespace {

// Both halves of a pair must be in this list, or parseFxPair rejects it and the search drops the
// hit. The array size is fixed, so adding a code means raising the 32 as well.
constexpr std::array<std::string_view, 32> kFxCodes{
    "AED", "AUD", "BRL", "CAD", "CHF", "CNH", "CNY", "DKK", "EUR", "GBP", "HKD", "IDR", "ILS", "INR", "JPY", "KRW",
    "MXN", "MYR", "NOK", "NZD", "PHP", "PLN", "RUB", "SAR", "SEK", "SGD", "THB", "TRY", "TWD", "USD", "VND", "ZAR",
};

// A line that is too short and a field that is no number both end as an absent value, so callers
// can ask for positions the line may not have.
std::optional<Decimal> decimalField(const std::vector<std::string>& fields, std::size_t index) {
    if (index >= fields.size()) return std::nullopt;
    return Decimal::parse(fields[index]);
}

DateTime timeOr(std::optional<DateTime> parsed, const DateTime& now) {
    return parsed ? *parsed : now.toUtc();
}

DateTime parseTime(const std::string& text, const DateTime& now) {
    return timeOr(parseUtcDateTime(trim(text)), now);
}

DateTime parseCnTime(const std::vector<std::string>& fields, const DateTime& now) {
    // The date and time are fields 30 and 31, so 32 fields are needed before either may be read.
    if (fields.size() < 32) return now.toUtc();
    return timeOr(parseUtcDateTime(fields[30] + " " + fields[31]), now);
}

DateTime parseHkTime(const std::vector<std::string>& fields, const DateTime& now) {
    if (fields.size() < 19) return now.toUtc();
    std::string date = fields[17];
    // The date comes with slashes, which the date reader's ISO form does not use: 2024/03/05
    // becomes 2024-03-05 before the time is added.
    std::replace(date.begin(), date.end(), '/', '-');
    return timeOr(parseUtcDateTime(date + " " + fields[18]), now);
}

}  // namespace

namespace sina_mapper {

std::optional<std::pair<std::string, std::string>> parseFxPair(std::string_view code) {
    const std::string upper = toUpperCase(trim(code));
    // The size counts bytes, so two Chinese characters in UTF-8 also make six; the letter test is
    // what turns them away.
    if (upper.size() != 6 || !std::all_of(upper.begin(), upper.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    auto known = [](std::string_view c) { return std::find(kFxCodes.begin(), kFxCodes.end(), c) != kFxCodes.end(); };
    std::string base = upper.substr(0, 3), quote = upper.substr(3);
    if (!known(base) || !known(quote)) return std::nullopt;
    return std::make_pair(std::move(base), std::move(quote));
}

// The three mainland codes match by prefix, so a full symbol such as sh600519 works, whereas hk,
// us and of must match exactly. The tests are case-sensitive, so callers pass lower case; other
// codes come back in upper case.
std::string exchangeName(std::string_view code) {
    if (code.starts_with("sh")) return "上交所";
    if (code.starts_with("sz")) return "深交所";
    if (code.starts_with("bj")) return "北交所";
    if (code == "hk") return "港交所";
    if (code == "us") return "美股";
    if (code == "of") return "场外基金";
    return toUpperCase(code);
}

}  // namespace sina_mapper

std::optional<MarketQuote> parseSinaLatestQuote(const std::string& currency, const std::string& sinaSymbol,
                                                std::string_view text, const DateTime& now) {
    const auto body = betweenQuotes(text);
    if (!body) return std::nullopt;
    const std::vector<std::string> f = splitOn(*body, ',');
    // The branches below read f[0] and f[3] directly, which this minimum allows. An empty body
    // splits into one field and ends here.
    if (f.size() < 4) return std::nullopt;
    const std::string symbol = toLowerCase(sinaSymbol);

    MarketQuote quote;
    std::optional<Decimal> close;
    if (symbol.starts_with("of")) {
        close = decimalField(f, 1);
        quote.time = f.size() >= 6 ? parseTime(f[5], now) : now.toUtc();
    } else if (symbol.starts_with("fx_")) {
        close = decimalField(f, 1);
        // Field 2 stands in when field 1 is no number. A 0 in field 1 is a number, so it blocks
        // the fallback and the quote is then dropped by pricedQuote.
        if (!close) close = decimalField(f, 2);
        quote.time = parseTime(f[0], now);
    } else if (symbol.starts_with("gb_")) {
        close = decimalField(f, 1);
        quote.open = decimalField(f, 5);
        quote.high = decimalField(f, 6);
        quote.low = decimalField(f, 7);
        quote.volume = decimalField(f, 10);
        quote.time = parseTime(f[3], now);
    } else if (symbol.starts_with("hk")) {
        // In this layout the price is field 6, behind the high and low. Volume is left absent.
        close = decimalField(f, 6);
        quote.open = decimalField(f, 2);
        quote.high = decimalField(f, 4);
        quote.low = decimalField(f, 5);
        quote.time = parseHkTime(f, now);
    } else {
        // Symbols with none of the prefixes above land here, including sh, sz and bj. For
        // "N,10.00,9.90,10.20,10.30,9.80" the open is 10.00, the close 10.20, the high 10.30 and
        // the low 9.80; field 2 is not used.
        close = decimalField(f, 3);
        quote.open = decimalField(f, 1);
        quote.high = decimalField(f, 4);
        quote.low = decimalField(f, 5);
        quote.volume = decimalField(f, 8);
        quote.time = parseCnTime(f, now);
    }
    return pricedQuote(std::move(quote), close, currency, "SINA");
}

std::vector<SearchResult> parseSinaSearch(std::string_view text) {
    using namespace sina_mapper;
    std::vector<SearchResult> hits;
    const auto body = betweenQuotes(text);
    if (!body) return hits;
    // The semicolon after the last entry produces one empty entry, which the field count below
    // filters out.
    for (const std::string& entry : splitOn(*body, ';')) {
        std::vector<std::string> f = splitOn(entry, ',');
        if (f.size() < 5) continue;
        for (std::size_t i = 0; i < 5; ++i) f[i] = trim(f[i]);
        // These references point into f, which lives for one round of the loop. Resizing or
        // reassigning f further down would break them.
        const std::string& key = f[0];
        const std::string& type = f[1];
        const std::string& code = f[2];
        const std::string full = toLowerCase(f[3]);
        const std::string& name = f[4];
        if (code.empty()) continue;

        SearchResult hit;
        hit.providerId = "SINA";
        // An unnamed hit shows its code, in upper case for type 41 to match the symbol set for it
        // below.
        hit.name = name.empty() ? (type == "41" ? toUpperCase(code) : code) : name;
        if (type == "11" || type == "203") {
            if (full.starts_with("sh"))
                hit.mic = "XSHG";
            else if (full.starts_with("sz"))
                hit.mic = "XSHE";
            else if (full.starts_with("bj"))
                hit.mic = "BSE";
            else
                continue;
            hit.symbol = code;
            hit.exchange = full;
            hit.exchangeDisplay = exchangeName(full);
            hit.type = type == "11" ? "equity" : "etf";
            // The B shares are quoted in foreign currency: Shanghai codes from 900 in USD,
            // Shenzhen codes from 200 in HKD. The exchange prefix is tested along with the code,
            // because the digits alone do not tell the market.
            if (full.starts_with("sh") && code.starts_with("900"))
                hit.currency = "USD";
            else if (full.starts_with("sz") && code.starts_with("200"))
                hit.currency = "HKD";
            else
                hit.currency = "CNY";
            hit.nativeSymbol = key;
        } else if (type == "31") {
            // Padding comes before the currency lookup, which expects five digits, and before the
            // native symbol: 700 becomes 00700 and hk00700.
            hit.symbol = padZeros(code, 5);
            hit.exchange = "hk";
            hit.exchangeDisplay = "港交所";
            hit.type = "equity";
            hit.currency = hongKongCounterCurrency(hit.symbol, name);
            hit.mic = "XHKG";
            hit.nativeSymbol = "hk" + hit.symbol;
        } else if (type == "41") {
            hit.symbol = toUpperCase(code);
            hit.exchange = "us";
            hit.exchangeDisplay = "美股";
            hit.type = "equity";
            hit.currency = "USD";
            hit.mic = "XNAS";
            // The us prefix is what SinaProvider::toSinaSymbol later swaps for gb_ and what its
            // history request requires.
            hit.nativeSymbol = "us" + hit.symbol;
        } else if (type == "21" || type == "24" || type == "26" || type == "201" || type == "202" || type == "22") {
            if (!full.starts_with("of")) continue;
            hit.symbol = code;
            hit.exchange = "of";
            hit.exchangeDisplay = "场外基金";
            // Type 22 counts as an etf and has no MIC, so it merges with a type 203 hit of the
            // same code in CNY; addDistinctHit keeps the one that has the MIC.
            hit.type = type == "22" ? "etf" : "fund";
            hit.currency = "CNY";
            hit.nativeSymbol = "of" + code;
        } else if (type == "71") {
            auto pair = parseFxPair(code);
            if (!pair) continue;
            hit.symbol = pair->first + "/" + pair->second;
            hit.exchange = "fx";
            hit.exchangeDisplay = "外汇";
            hit.type = "fx";
            hit.currency = pair->second;
            // For usdcny this gives fx_susdcny with the symbol USD/CNY, priced in the second
            // currency, CNY.
            hit.nativeSymbol = "fx_s" + toLowerCase(code);
        } else {
            continue;
        }
        addDistinctHit(hits, std::move(hit));
    }
    return hits;
}

}  // namespace qv
