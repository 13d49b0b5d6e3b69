#pragma once

// The report pages' own percent text: fixed notation with a point, whatever the locale.

#include <optional>
#include <string>

namespace qv {

// "—" when absent; else "+" (only when `signedValue` and above 0), the value × 100 with exactly two
// decimals, and "%": 0.1234 → "+12.34%", −0.5 → "-50.00%", 0 → "0.00%"; unsigned 0.2 → "20.00%".
// A value that rounds to zero is written without a minus sign.
std::string reportPercentText(std::optional<double> fraction, bool signedValue = true);

}  // namespace qv
