/*
 * Both orientation layouts of each tab feed one shared std::set, which removes duplicates and
 * yields the sorted order when it is copied out as a vector. A widget without a usable code simply
 * adds nothing.
 */
#include "features/dashboard/domain/dashboard_display_currencies.h"

#include "core/money/currency_rules.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <set>

namespace qv {

namespace {

bool isThreeLetterCode(const std::string& code) {
    if (code.size() != 3) return false;
    for (const char c : code)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

void collectFromLayout(const DashboardLayout& layout, std::set<std::string>& codes) {
    for (const auto& w : layout.widgets) {
        const auto* member = dashboardMember(w.props, "displayCurrency");
        if (!member || member->is_null()) continue;
        const auto text = trim(dashboardJsonTextOf(*member));
        if (text.empty()) continue;
        auto code = normalizeCurrencyCode(text);
        // The check accepts capitals only, so it has to run on the normalised code, not on the
        // stored text.
        if (isThreeLetterCode(code)) codes.insert(std::move(code));
    }
}

}  // namespace

std::vector<std::string> collectDashboardDisplayCurrencies(const DashboardWorkspace& workspace) {
    std::set<std::string> codes;
    for (const auto& tab : workspace.tabs) {
        collectFromLayout(tab.portrait, codes);
        collectFromLayout(tab.landscape, codes);
    }
    return {codes.begin(), codes.end()};
}

}  // namespace qv
