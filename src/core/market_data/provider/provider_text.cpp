/*
 * Turns raw provider answers into typed pieces that quote and search mappers build on. A body is
 * first decoded from GBK or read as exact JSON, then cut up by betweenQuotes and splitOn, and the
 * pieces become decimals, times and currencies. Unusable input mostly comes back as an absent
 * optional, so a caller can skip one field or row; readAnswerJson throws for an answer nested too
 * deep. The functions share no state and need no call order beyond that flow.
 */
#include "core/market_data/provider/provider_text.h"

#include "core/market_data/models/log_text.h"
#include "core/market_data/models/market_data_error.h"
#include "core/text/exact_json.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

#include <nlohmann/json.hpp>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <memory>

namespace qv {
namespace {

// Writes U+FFFD for every sequence the converter cannot map, whatever the reason.
void substituteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
    // ICU enters the callback with the conversion error already in status, and the write call does
    // nothing while status holds a failure. Clearing it first lets the replacement through and the
    // conversion go on.
    static const UChar kReplacement[] = {0xFFFD};
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, status);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

std::string decodeGbk(std::string_view bytes) {
    if (bytes.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("GBK", &status));
    // Without a converter the result keeps the byte count but loses its quotes and commas too, so
    // betweenQuotes later finds nothing and the answer yields no quote.
    if (U_FAILURE(status)) return std::string(bytes.size(), '?');
    ucnv_setToUCallBack(converter.get(), substituteReplacement, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::string(bytes.size(), '?');

    // The spare room lets a single conversion call take the whole input, so there is no loop for a
    // full buffer: 1000 bytes get 2004 units.
    std::u16string wide(2 * bytes.size() + 4, u'\0');  // GBK needs at most one unit per byte
    UChar* target = reinterpret_cast<UChar*>(wide.data());
    const char* source = bytes.data();
    // The true argument marks the end of input. A lead byte left alone at the end is then reported
    // as a cut sequence and replaced instead of being held back for a next call.
    ucnv_toUnicode(converter.get(), &target, target + wide.size(), &source, bytes.data() + bytes.size(), nullptr, true,
                   &status);
    if (U_FAILURE(status)) return std::string(bytes.size(), '?');
    const int32_t length = static_cast<int32_t>(target - reinterpret_cast<UChar*>(wide.data()));

    // The first pass has no buffer and just measures, which ICU reports as an overflow error. That
    // expected error goes to its own status and is not checked.
    int32_t needed = 0;
    UErrorCode sizeStatus = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, reinterpret_cast<const UChar*>(wide.data()), length, &sizeStatus);
    std::string out(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, reinterpret_cast<const UChar*>(wide.data()), length, 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) return std::string(bytes.size(), '?');
    return out;
}

std::string logSafe(std::string_view text) {
    return singleLineForLog(text);
}

std::string quotedForLog(std::string_view text) {
    return "\"" + logSafe(text) + "\"";
}

std::optional<Decimal> jsonDecimal(const nlohmann::json& value) {
    // For this library unsigned numbers count as integers too, so they are split off first:
    // 18446744073709551615 does not fit a signed 64-bit value.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) return Decimal(value.get<std::uint64_t>());
        return Decimal(value.get<std::int64_t>());
    }
    if (value.is_string()) return Decimal::parse(value.get_ref<const std::string&>());
    return std::nullopt;
}

std::string jsonText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_structured()) return {};
    return value.dump();
}

std::optional<nlohmann::json> readAnswerJson(std::string_view body, const std::string& providerId) {
    ExactJsonFailure failure;
    auto parsed = parseExactJson(body, ExactJsonFractions::asText, &failure);
    if (!parsed && failure.tooDeep)
        throw MarketDataException(MarketDataErrorType::providerError, providerId, failure.reason);
    return parsed;
}

std::optional<MarketQuote> pricedQuote(MarketQuote quote, const std::optional<Decimal>& close,
                                       const std::string& currency, const std::string& source) {
    // The sign is read after the presence test. A close of 0 counts as no price, so the whole
    // quote is dropped.
    if (!close || close->sign() <= 0) return std::nullopt;
    quote.close = *close;
    quote.currency = currency;
    quote.source = source;
    return quote;
}

std::optional<std::string_view> betweenQuotes(std::string_view text) {
    const auto first = text.find('"');
    const auto last = text.rfind('"');
    // A lone quote mark is found by both searches, hence the equality test. For x="a,b" the marks
    // are at 2 and 6, giving three characters from 3. The result is a view into the caller's text
    // and must not outlive it.
    if (first == std::string_view::npos || last == first) return std::nullopt;
    return text.substr(first + 1, last - first - 1);
}

std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // A trailing separator leaves start at the end of the text, so one last empty part is
            // added: "a,b," gives three parts, and empty text gives one.
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

void addDistinctHit(std::vector<SearchResult>& hits, SearchResult hit) {
    for (auto& kept : hits) {
        if (kept.symbol != hit.symbol || kept.type != hit.type || kept.currency != hit.currency) continue;
        if (kept.mic && hit.mic && *kept.mic != *hit.mic) continue;
        if (!kept.mic && hit.mic) kept = std::move(hit);
        return;
    }
    hits.push_back(std::move(hit));
}

std::string padZeros(const std::string& text, std::size_t width) {
    // The length test also keeps the unsigned subtraction from wrapping when the text is longer
    // than width; such text is returned whole.
    return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

std::string hongKongCounterCurrency(std::string_view paddedCode, std::string_view name) {
    const std::string upper = toUpperCase(name);
    if (upper.ends_with("-U")) return "USD";
    // The code must be padded to five digits before this test: 857 would match as it stands, while
    // 00857 does not and stays in HKD.
    if (paddedCode.starts_with("8") && upper.ends_with("R")) return "CNH";
    return "HKD";
}

std::optional<DateTime> parseUtcDateTime(std::string_view text) {
    auto parsed = DateTime::tryParse(text);
    if (!parsed) return std::nullopt;
    return parsed->toUtc();
}

std::string calendarDateText(const DateTime& t) {
    const CivilDate d = t.date();
    // Puts a zero before single digits, so month 3 becomes 03 and the texts sort by date within
    // years of equal length.
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + intText(v); };
    return intText(d.year) + "-" + two(d.month) + "-" + two(d.day);
}

}  // namespace qv
