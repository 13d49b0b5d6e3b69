#pragma once

// The realized-gains report: the kernel's lot disposals filtered by account and window, newest
// first, summed in the base currency and grouped. Pure; no conversion happens here, the kernel
// already gave each disposal its base amounts where a rate was known.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "kernel/account_state.h"

namespace qv {

class KernelResult;
struct AccountRecord;
struct AssetRecord;

enum class RealizedGrouping : std::uint8_t { asset, account, month };

struct RealizedGainRow {
    LotDisposal disposal;
    std::string assetSymbol;
    std::string assetName;
    std::string accountName;

    // The moment of the disposal: local midnight of its day.
    DateTime disposedAt() const;
};

struct RealizedGainGroup {
    std::string key;
    Decimal realizedBase;
    Decimal costBasisBase;
    bool complete = true;
};

struct RealizedGainsReport {
    std::vector<RealizedGainRow> rows;  // newest first
    std::vector<RealizedGainGroup> groups;
    Decimal realizedBase;
    Decimal proceedsBase;
    Decimal costBasisBase;
    std::string baseCurrency;
    bool incomplete = false;
    // In the order each currency first occurs in `rows`.
    std::vector<std::pair<std::string, Decimal>> realizedByCurrency;
};

struct RealizedGainsOptions {
    std::optional<DateTime> start;
    std::optional<DateTime> end;
    std::optional<std::string> accountId;
    RealizedGrouping grouping = RealizedGrouping::asset;
};

RealizedGainsReport buildRealizedGains(const std::vector<AccountRecord>& accounts,
                                       const std::vector<AssetRecord>& assets,
                                       const std::vector<LotDisposal>& disposals, std::string baseCurrency,
                                       const RealizedGainsOptions& options = {});
RealizedGainsReport buildRealizedGains(const std::vector<AccountRecord>& accounts,
                                       const std::vector<AssetRecord>& assets, const KernelResult& result,
                                       const RealizedGainsOptions& options = {});

// The header row, then one row per report row in report order.
std::vector<std::vector<std::string>> realizedGainsCsvRows(const RealizedGainsReport& report);

// Fields joined by ",", rows by CR LF, no break after the last; a field is quoted (inner quotes
// doubled) when it holds a comma, quote, CR or LF, or begins or ends with a space.
std::string encodeCsvText(const std::vector<std::vector<std::string>>& rows);
// The export file: a UTF-8 byte-order mark, then the CSV text.
std::string realizedGainsCsvBytes(const RealizedGainsReport& report);

// The distinct calendar years of the rows, newest first.
std::vector<std::int64_t> realizedGainsYears(const RealizedGainsReport& report);

}  // namespace qv
