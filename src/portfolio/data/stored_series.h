#pragma once

// The stored account series in one text, besides the valuation rows they are written to: a launch
// reads one text of a few megabytes where the rows are tens of thousands, read one after another.
// The values are those the rows hold (decimals normalised as the rows store them), so that a load
// from either gives the same series.
//
// Lines of tab-separated fields: a head line, the base currency, then per account a line
// "a<TAB>id<TAB>points<TAB>bytes of its point lines" and one line per point (epoch day, account
// currency, the rate to base, the fifteen amounts, the two flows, the value, basis and flow
// statuses), and an end line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_records.h"

namespace qv {

struct StoredSeries {
    std::string baseCurrency;
    // In the stored order; each series' scope and currency set as a load of the rows sets them.
    std::vector<ValuationSeries> accounts;
};

// The text of the non-empty series given; nothing when a name cannot be written in this form (a
// tab or a line break in it) or two series are of one account. Accounts encode side by side.
std::optional<std::string> encodeStoredSeries(const std::vector<const ValuationSeries*>& series,
                                              const std::string& baseCurrency);

// Read strictly, the accounts side by side: nothing when any part is not as the writer writes it,
// so that a damaged or cut text is never taken for the series.
std::optional<StoredSeries> decodeStoredSeries(std::string_view text);

}  // namespace qv
