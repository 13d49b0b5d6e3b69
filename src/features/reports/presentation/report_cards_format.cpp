#include "features/reports/presentation/report_cards_format.h"

#include <cmath>
#include <cstdio>

namespace qv {

std::string reportPercentText(std::optional<double> fraction, bool signedValue) {
    if (!fraction || std::isnan(*fraction)) return "\u2014";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", *fraction * 100);
    std::string out = text;
    if (out == "-0.00") out = "0.00";
    if (signedValue && out != "0.00" && *fraction > 0) out.insert(out.begin(), '+');
    return out + "%";
}

}  // namespace qv
