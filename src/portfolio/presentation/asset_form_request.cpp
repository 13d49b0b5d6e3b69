/*
 * Checks the asset form's typed text, lists its type and currency choices, and turns the search
 * model plus the extra fields into an AssetRequest. The functions share no state, and the number
 * check, the request and the price all read text through the same parser, so they agree on what
 * counts as a number. assetRequestOf runs none of the checks: a number that cannot be read just
 * leaves its field empty, so a caller that wants to show an error has to validate first.
 */
#include "portfolio/presentation/asset_form_request.h"

#include "core/domain/occ_symbol.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "portfolio/presentation/asset_search_model.h"

#include <algorithm>

namespace qv {

namespace {

std::optional<Decimal> number(const std::string& text) { return tryParseDecimal(std::string_view(text)); }

}  // namespace

AssetFieldError validateAssetSymbol(const std::string& text) {
    return trim(text).empty() ? AssetFieldError::symbolRequired : AssetFieldError::none;
}

AssetFieldError validateAssetName(const std::string& text) {
    return trim(text).empty() ? AssetFieldError::nameRequired : AssetFieldError::none;
}

AssetFieldError validateAssetNumber(const std::string& text, bool nonNegative) {
    // Blank means not filled in, so it passes before the parser gets to judge it.
    if (trim(text).empty()) return AssetFieldError::none;
    const auto value = number(text);
    // With "-5" the sign matters only when nonNegative is set; "abc" fails either way.
    if (!value || (nonNegative && value->isNegative())) return AssetFieldError::invalidNumber;
    return AssetFieldError::none;
}

std::vector<InstrumentType> assetFormTypes(InstrumentType current, bool classification) {
    std::vector<InstrumentType> out;
    // Keeping the current type means an asset that is already alternative still finds itself in
    // the list: with the flag off, equity gets 8 types and property 9.
    for (InstrumentType t : allInstrumentTypes())
        if (classification || !isAlternativeAsset(t) || t == current) out.push_back(t);
    return out;
}

std::vector<std::string> assetFormCurrencies(const std::string& current) {
    std::vector<std::string> out = {"USD", "HKD", "CNY", "EUR", "GBP", "JPY", "TWD", "KRW", "SGD", "AUD", "CAD"};
    // Appended only when missing, so "USD" leaves eleven entries without a duplicate and "CHF"
    // becomes the twelfth.
    if (!current.empty() && std::find(out.begin(), out.end(), current) == out.end()) out.push_back(current);
    return out;
}

AssetRequest assetRequestOf(const AssetSearchModel& form, const AssetFormExtras& x, bool classification) {
    AssetRequest r;
    r.symbol = form.symbol;
    r.name = form.name;
    r.instrumentType = form.instrumentType;
    r.quoteCurrency = form.currency;
    r.quoteMode = form.autoUpdate ? "market" : "manual";
    // A manual asset names no provider, though a selected hit still supplies its symbol and MIC
    // below.
    if (form.autoUpdate) r.preferredProvider = form.providerId();
    if (form.selected()) {
        r.providerSymbol = form.nativeSymbol();
        r.exchangeMic = form.mic();
    }
    r.isAlternative = form.alternative;
    if (classification && form.alternative) {
        r.purchasePrice = number(x.purchasePrice);
        r.purchaseDate = x.purchaseDate;
        r.subType = x.subType;
    }
    if (classification) {
        r.isin = x.isin;
        r.cusip = x.cusip;
        r.figi = x.figi;
        r.occSymbol = x.occ;
        r.riskCategory = x.riskCategory;
        r.customGroup = x.customGroup;
        // The contract terms come from the OCC text alone. Text that does not parse is still sent
        // as occSymbol, with type, strike and expiry left unset.
        if (const auto occ = parseOccSymbol(x.occ)) {
            r.optionType = occ->optionType;
            r.strike = occ->strike;
            r.expiry = occ->expiry;
        }
    }
    // Depends on the type only, so bond terms are sent with the classification flag off too.
    if (form.instrumentType == InstrumentType::bond) {
        r.couponRate = number(x.couponRate);
        r.faceValue = number(x.faceValue);
        r.maturityDate = x.maturityDate;
    }
    return r;
}

std::optional<Decimal> assetPriceToStore(const std::string& text) {
    const auto value = number(text);
    if (!value || value->sign() <= 0) return std::nullopt;
    return value;
}

}  // namespace qv
