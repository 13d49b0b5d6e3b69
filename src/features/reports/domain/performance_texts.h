#pragma once

// The texts of return figures on the report pages.

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// A return given as a fraction: "—" when absent; else "+" when `signedValue` and above zero, the value × 100
// with exactly two decimals, and "%". So 0.1234 is +12.34%, −0.5 is -50.00% and 0 is 0.00%.
std::string returnPercentText(std::optional<double> fraction, bool signedValue = true);

// A benchmark comparison figure: always present and always signed.
std::string comparisonPercentText(double fraction);

// A month key, year × 12 + month (1 to 12), as "yyyy-MM": 24291 is 2024-03, 24300 is 2024-12.
std::string monthKeyText(std::int64_t key);

}  // namespace qv
