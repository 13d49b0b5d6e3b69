/*
 * Formats return fractions as percent texts and month keys as year and month.
 */
#include "features/reports/domain/performance_texts.h"

#include "core/text/number_text.h"

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// Rounds down where C++ division rounds towards zero: -1 / 12 gives -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string returnPercentText(std::optional<double> fraction, bool signedValue) {
    if (!fraction || !std::isfinite(*fraction)) return "\u2014";
    return (signedValue && *fraction > 0 ? "+" : "") + fixedText(*fraction * 100, 2) + "%";
}

std::string comparisonPercentText(double fraction) {
    return returnPercentText(fraction, true);
}

std::string monthKeyText(std::int64_t key) {
    // Subtracting 1 first keeps December in its year: 24300 gives 24299 / 12 = 2024, remainder 11,
    // so month 12.
    const std::int64_t year = floorDiv(key - 1, 12);
    const std::int64_t month = (key - 1) - year * 12 + 1;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld-%02lld", static_cast<long long>(year), static_cast<long long>(month));
    return buffer;
}

}  // namespace qv
