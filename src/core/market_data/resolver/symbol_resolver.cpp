/*
 * Turns an instrument into the symbol a given provider expects, or into nothing when that provider
 * has no form for it. A symbol stored in the request goes first; otherwise the provider id selects
 * a set of rules based on the kind of instrument, its exchange code and its currency. SINA reuses
 * the TENCENT rules except for currency pairs and funds, and both depend on guessing the exchange
 * from the shape of the code when none is given. The functions keep no state, and the suffix table
 * is constant.
 */
#include "core/market_data/resolver/symbol_resolver.h"

#include "core/market_data/models/instrument_id.h"
#include "core/text/ascii.h"
#include "core/text/strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qv {

namespace {

// Read in both directions, so suffixes must stay unique as well as codes. The size has to match
// the rows: a larger one would leave empty pairs, which an empty code or suffix would then match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kYahooSuffixes{{
    {"XSHG", ".SS"}, {"XSHE", ".SZ"}, {"XHKG", ".HK"}, {"XTSE", ".TO"}, {"XTSX", ".V"},   {"XLON", ".L"},
    {"XETR", ".DE"}, {"XFRA", ".F"},  {"XPAR", ".PA"}, {"XHEL", ".HE"}, {"XAMS", ".AS"},  {"XBRU", ".BR"},
    {"XLIS", ".LS"}, {"XSWX", ".SW"}, {"XVTX", ".VX"}, {"XTKS", ".T"},  {"XASX", ".AX"},  {"XKRX", ".KS"},
    {"XKOS", ".KQ"}, {"XCPH", ".CO"}, {"XSGX", ".SI"}, {"XIDX", ".JK"}, {"XKLSE", ".KL"}, {"XSET", ".BK"},
    {"XTAE", ".TA"}, {"XIST", ".IS"}, {"XWAR", ".WA"}, {"XOSL", ".OL"}, {"XSTO", ".ST"},
}};

bool allDigits(std::string_view text) {
    // The check for empty text is needed because all_of is true on an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal
    // instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// Six characters, tested by length and leading characters only; the rest need not be digits.
bool sixStartingWith(std::string_view code, std::initializer_list<std::string_view> prefixes) {
    if (utf16Length(code) != 6) return false;
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return startsWith(code, p); });
}

std::optional<ResolvedInstrument> answer(std::string symbol) {
    return ResolvedInstrument{std::move(symbol)};
}

}  // namespace

std::optional<ResolvedInstrument> SymbolResolver::resolve(std::string_view providerId,
                                                          const QuoteContext& context) const {
    if (context.providerSymbol) {
        std::string stored = trim(*context.providerSymbol);
        // A stored symbol belongs to the preferred provider. With SINA preferred, "gb_aapl" is
        // used for SINA while the others resolve by rule; with no preference it is used for
        // whichever provider is asked. A blank one counts as absent.
        if (!stored.empty() && (!context.preferredProvider || *context.preferredProvider == providerId))
            return answer(std::move(stored));
    }
    if (providerId == "YAHOO") return resolveYahoo(context.instrument);
    if (providerId == "TENCENT") return resolveTencent(context.instrument);
    if (providerId == "SINA") return resolveSina(context.instrument);
    if (providerId == "CURRENCY_API") return resolveCurrencyApi(context.instrument);
    return std::nullopt;
}

std::optional<ResolvedInstrument> SymbolResolver::resolveYahoo(const InstrumentId& instrument) {
    // Pairs need a currency: BTC with USD gives BTC-USD, EUR with USD gives EURUSD=X. Metals and
    // options pass through in upper case, and equities and bonds go on to the exchange rules
    // below.
    switch (instrument.kind) {
    case InstrumentKind::crypto:
        if (!instrument.currency) return std::nullopt;
        return answer(toUpperCase(instrument.symbol) + "-" + toUpperCase(*instrument.currency));
    case InstrumentKind::fx:
        if (!instrument.currency) return std::nullopt;
        return answer(toUpperCase(instrument.symbol) + toUpperCase(*instrument.currency) + "=X");
    case InstrumentKind::metal:
    case InstrumentKind::option:
        return answer(toUpperCase(instrument.symbol));
    case InstrumentKind::equity:
    case InstrumentKind::bond:
        break;
    }
    const std::string code = toUpperCase(trim(instrument.symbol));
    if (code.empty()) return std::nullopt;
    const std::optional<std::string> mic =
        instrument.mic ? std::optional<std::string>(toUpperCase(*instrument.mic)) : std::nullopt;
    // A dot is taken to mean that the code already carries its suffix, so VOD.L on XLON is not
    // extended again.
    const bool hasDot = code.find('.') != std::string::npos;
    if (mic == "XHKG" && !hasDot) {
        // Leading zeros are dropped, then the code is padded to four digits: 00700 becomes 700 and
        // then 0700.HK. For a code of zeros only, find_first_not_of returns npos, and min keeps
        // substr from throwing.
        std::string digits = code.substr(std::min(code.find_first_not_of('0'), code.size()));
        if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
        return answer(digits + ".HK");
    }
    if (!hasDot) {
        // An exchange without a row, such as XNAS, gives no suffix, and the bare code is the
        // answer.
        if (auto suffix = yahooSuffix(mic)) return answer(code + *suffix);
    }
    return answer(code);
}

std::optional<std::string> SymbolResolver::yahooSuffix(const std::optional<std::string>& mic) {
    if (!mic) return std::nullopt;
    const std::string key = toUpperCase(*mic);
    for (const auto& [code, suffix] : kYahooSuffixes)
        if (code == key) return std::string(suffix);
    return std::nullopt;
}

std::optional<ResolvedInstrument> SymbolResolver::resolveTencent(const InstrumentId& instrument) {
    if (instrument.kind == InstrumentKind::fx) {
        if (!instrument.currency) return std::nullopt;
        return answer("wh" + toUpperCase(instrument.symbol) + toUpperCase(*instrument.currency));
    }
    if (instrument.kind != InstrumentKind::equity && instrument.kind != InstrumentKind::bond) return std::nullopt;
    // Funds are settled before the exchange is inferred; otherwise the fund code 000001 would be
    // taken for an XSHE listing and become sz000001 instead of jj000001.
    if (instrument.isFund()) return answer("jj" + padDigits(instrument.symbol, 6));
    const std::string code = toUpperCase(trim(instrument.symbol));
    const std::string mic = inferExchange(instrument);
    if (mic == "XSHG") return answer("sh" + padDigits(code, 6));
    if (mic == "XSHE") return answer("sz" + padDigits(code, 6));
    // Hong Kong codes take five digits here against four for YAHOO: 700 becomes hk00700.
    if (mic == "XHKG") return answer("hk" + padDigits(code, 5));
    if (mic == "BSE" || mic == "XBEI") return answer("bj" + padDigits(code, 6));
    if (mic == "XNAS" || mic == "XNYS" || mic == "XASE") return answer("us" + code);
    return std::nullopt;
}

// A given exchange code wins even if no rule knows it; an empty one counts as missing. The guesses
// from the code's shape do not overlap, so their order does not matter: 600000 gives XSHG, 159001
// XSHE, 920001 BSE.
std::string SymbolResolver::inferExchange(const InstrumentId& instrument) {
    if (instrument.mic) {
        std::string mic = toUpperCase(*instrument.mic);
        if (!mic.empty()) return mic;
    }
    const std::string code = trim(instrument.symbol);
    if (code.size() == 5 && allDigits(code)) return "XHKG";
    if (sixStartingWith(code, {"6"})) return "XSHG";
    if (sixStartingWith(code, {"0", "3"})) return "XSHE";
    if (sixStartingWith(code, {"5"})) return "XSHG";
    if (sixStartingWith(code, {"15", "16"})) return "XSHE";
    if (sixStartingWith(code, {"4", "8", "92"})) return "BSE";
    const bool lettersAndDots = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
    });
    // The three US exchanges share the "us" prefix, so assuming XNAS for an XNYS listing still
    // gives the same symbol.
    if (lettersAndDots) return "XNAS";
    // An empty result matches no exchange in resolveTencent, which then answers with nothing.
    return {};
}

std::optional<ResolvedInstrument> SymbolResolver::resolveSina(const InstrumentId& instrument) {
    if (instrument.kind == InstrumentKind::fx) {
        if (!instrument.currency) return std::nullopt;
        return answer("fx_s" + toLowerCase(instrument.symbol) + toLowerCase(*instrument.currency));
    }
    if (instrument.isFund()) return answer("of" + padDigits(instrument.symbol, 6));
    return resolveTencent(instrument);
}

std::optional<ResolvedInstrument> SymbolResolver::resolveCurrencyApi(const InstrumentId& instrument) {
    if (instrument.kind != InstrumentKind::fx || !instrument.currency) return std::nullopt;
    return answer(toLowerCase(instrument.symbol) + "/" + toLowerCase(*instrument.currency));
}

// Pads with leading zeros only when the text is purely digits: 700 at width 5 gives 00700, while
// 12345X stays as it is. Longer text is not cut.
std::string SymbolResolver::padDigits(std::string_view text, std::size_t width) {
    std::string trimmed = trim(text);
    if (allDigits(trimmed) && trimmed.size() < width) trimmed.insert(0, width - trimmed.size(), '0');
    return trimmed;
}

// Matches exactly, dot and case included: ".HK" gives XHKG, ".hk" or "HK" nothing.
std::optional<std::string> micForYahooSuffix(std::string_view suffix) {
    for (const auto& [mic, known] : kYahooSuffixes)
        if (known == suffix) return std::string(mic);
    return std::nullopt;
}

}  // namespace qv
