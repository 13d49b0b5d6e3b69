/*
 * Adds the charge lines of many activities into fee and tax totals and one sum per label, and
 * writes the result as CSV text. Parsing is left to ActivityChargeLine, so malformed text adds
 * nothing instead of failing. Labels are the only free text in a CSV row, so they alone pass
 * through csvLabel.
 */
#include "portfolio/domain/charges_summary.h"

#include "portfolio/domain/activity_charge_line.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {

// The text goes to the clipboard and from there into spreadsheets: a label that a spreadsheet would
// read as a formula is written with a leading apostrophe.
std::string csvLabel(const std::string& label) {
    std::string text = label;
    if (!text.empty() &&
        (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
        text.insert(text.begin(), '\'');
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    // Quotes inside a quoted field are doubled: a"b is written as "a""b".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace

ChargesSummary ChargesSummary::fromMetadata(const std::vector<std::optional<std::string>>& metadataTexts) {
    ChargesSummary summary;
    std::unordered_map<std::string, std::size_t> index;
    for (const std::optional<std::string>& text : metadataTexts) {
        for (ActivityChargeLine& line : ActivityChargeLine::listFromMetadata(text)) {
            if (line.isTax())
                summary.taxes += line.amount;
            else
                summary.fees += line.amount;
            // The map holds each label's position in byLabel, which is the list's size just before
            // the append. The key is a copy, so the label can be moved out afterwards.
            const auto [it, added] = index.try_emplace(line.label, summary.byLabel.size());
            if (added)
                summary.byLabel.emplace_back(std::move(line.label), line.amount);
            else
                summary.byLabel[it->second].second += line.amount;
            ++summary.lineCount;
        }
    }
    // Sorting has to come last, since it makes the positions in the map stale. Equal sums keep the
    // order in which their labels were first met.
    std::stable_sort(summary.byLabel.begin(), summary.byLabel.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return summary;
}

std::string ChargesSummary::toCsv() const {
    std::string csv = "category,label,amount\n";
    if (fees.sign() > 0) csv += "fee,Total," + fees.toString() + "\n";
    if (taxes.sign() > 0) csv += "tax,Total," + taxes.toString() + "\n";
    for (const auto& [label, sum] : byLabel) csv += "all," + csvLabel(label) + "," + sum.toString() + "\n";
    return csv;
}

}  // namespace qv
