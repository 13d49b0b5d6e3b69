/*
 * Maps the shortcuts of the quick actions widget to stored ids and back, and reads and writes the
 * props that hold them. Both directions rest on one table of ids, as parsing an id searches the
 * full list of functions for the one whose stored id matches. Reading is tolerant and enforces the
 * limit and uniqueness, while writing stores the given list unchanged.
 */
#include "features/dashboard/domain/quick_functions.h"

#include <algorithm>

namespace qv {

namespace {

using F = DashboardQuickFunction;

}  // namespace

const std::vector<DashboardQuickFunction>& allQuickFunctions() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. quickFunctionFromId searches this list, so a new function must be added here too or
    // its id will not be read back.
    static const std::vector<F> all{F::addTransaction, F::importActivities, F::lockNow,     F::accounts,
                                    F::baseCurrency,   F::dataSync,         F::mailRecords, F::parseMailText};
    return all;
}

const std::vector<DashboardQuickFunction>& defaultQuickFunctions() {
    static const std::vector<F> defaults{F::accounts, F::baseCurrency, F::addTransaction, F::mailRecords};
    return defaults;
}

std::string_view storedId(DashboardQuickFunction function) {
    switch (function) {
        case F::addTransaction: return "add_transaction";
        case F::importActivities: return "import_activities";
        case F::lockNow: return "lock_now";
        case F::accounts: return "accounts";
        case F::baseCurrency: return "base_currency";
        case F::dataSync: return "data_sync";
        case F::mailRecords: return "mail_records";
        // Leaves the switch for the return below it, which gives every path a value.
        case F::parseMailText: break;
    }
    return "parse_mail_text";
}

std::optional<DashboardQuickFunction> quickFunctionFromId(std::string_view id) {
    for (const auto f : allQuickFunctions())
        if (storedId(f) == id) return f;
    return std::nullopt;
}

DashboardJson quickFunctionsProps(const std::vector<DashboardQuickFunction>& functions) {
    DashboardJson list = DashboardJson::array();
    for (const auto f : functions) list.push_back(std::string(storedId(f)));
    DashboardJson props = DashboardJson::object();
    props["functions"] = std::move(list);
    return props;
}

std::vector<DashboardQuickFunction> resolveQuickFunctions(const DashboardJson& props) {
    const auto* value = dashboardMember(props, "functions");
    if (!value || !value->is_array()) return defaultQuickFunctions();
    std::vector<F> out;
    for (const auto& element : *value) {
        // The limit counts accepted functions, not list elements: unknown ids, nulls and repeats
        // use up no place.
        if (out.size() >= kMaxQuickFunctions) break;
        if (element.is_null()) continue;
        const auto f = quickFunctionFromId(dashboardJsonTextOf(element));
        if (f && std::find(out.begin(), out.end(), *f) == out.end()) out.push_back(*f);
    }
    return out;
}

}  // namespace qv
