/*
 * Turns a fraction into percent text; the plus sign is decided on the rounded digits.
 */
#include "features/reports/presentation/report_cards_format.h"

#include "core/text/number_text.h"

#include <cmath>
#include <cstdio>

namespace qv {

std::string reportPercentText(std::optional<double> fraction, bool signedValue) {
    if (!fraction || std::isnan(*fraction)) return "\u2014";
    std::string out = fixedText(*fraction * 100, 2);
    // An input of -0.00001 comes out as "-0.00" and loses its minus.
    if (out == "-0.00") out = "0.00";
    if (signedValue && out != "0.00" && *fraction > 0) out.insert(out.begin(), '+');
    return out + "%";
}

}  // namespace qv
