#pragma once

#include "core/domain/instrument_type.h"
#include "core/time/date_time.h"
#include "portfolio/ledger/asset_repository.h"

#include <optional>
#include <string>
#include <vector>

namespace qv {

class AssetSearchModel;

// The asset form's fields that the search does not touch, as typed.
struct AssetFormExtras {
    std::string subType, purchasePrice, couponRate, faceValue, riskCategory, customGroup, isin, cusip, figi, occ;
    std::optional<DateTime> purchaseDate;
    std::optional<DateTime> maturityDate;
};

// What the form's checks found; the dialog turns it into the catalog's text.
enum class AssetFieldError { none, symbolRequired, nameRequired, invalidNumber };

AssetFieldError validateAssetSymbol(const std::string& text);
AssetFieldError validateAssetName(const std::string& text);
// Blank passes; otherwise it must read as a number, and with `nonNegative` not below 0.
AssetFieldError validateAssetNumber(const std::string& text, bool nonNegative);

// The types offered: all thirteen with the classification flag, else the alternative ones only when
// one is the current type.
std::vector<InstrumentType> assetFormTypes(InstrumentType current, bool classification);
// The eleven usual quote currencies, then `current` when it is none of them.
std::vector<std::string> assetFormCurrencies(const std::string& current);

// What the save asks the repository for: the flag decides the classification and alternative fields,
// the bond type the bond fields; the selected hit gives provider, MIC and native symbol.
AssetRequest assetRequestOf(const AssetSearchModel& form, const AssetFormExtras& extras, bool classification);
// The price stored as today's manual quote: only one above zero.
std::optional<Decimal> assetPriceToStore(const std::string& text);

}  // namespace qv
