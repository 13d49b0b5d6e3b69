#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct InstrumentId;
struct QuoteContext;

// The symbol in one provider's own form, as every provider operation receives it.
struct ResolvedInstrument {
    std::string symbol;

    friend bool operator==(const ResolvedInstrument&, const ResolvedInstrument&) = default;
};

// Turns the provider-neutral identity of an instrument into one provider's symbol. Pure and stateless:
// no answer means that provider cannot serve the instrument.
class SymbolResolver {
public:
    std::optional<ResolvedInstrument> resolve(std::string_view providerId, const QuoteContext& context) const;

private:
    static std::optional<ResolvedInstrument> resolveYahoo(const InstrumentId& instrument);
    static std::optional<ResolvedInstrument> resolveTencent(const InstrumentId& instrument);
    static std::optional<ResolvedInstrument> resolveSina(const InstrumentId& instrument);
    static std::optional<ResolvedInstrument> resolveCurrencyApi(const InstrumentId& instrument);
    static std::optional<std::string> yahooSuffix(const std::optional<std::string>& mic);
    static std::string padDigits(std::string_view text, std::size_t width);
    static std::string inferExchange(const InstrumentId& instrument);
};

// The exchange of a Yahoo symbol suffix (".HK" → XHKG), the inverse of the suffixes the resolver
// appends; none for a suffix it does not append.
std::optional<std::string> micForYahooSuffix(std::string_view suffix);

}  // namespace qv
