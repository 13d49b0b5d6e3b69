#pragma once

// The shortcuts of the quick actions widget and their stored form in its props: {"functions": [ids]}.

#include "features/dashboard/domain/dashboard_json.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qv {

enum class DashboardQuickFunction {
    addTransaction,
    importActivities,
    lockNow,
    accounts,
    baseCurrency,
    dataSync,
    mailRecords,
    parseMailText,
};

inline constexpr std::size_t kMaxQuickFunctions = 4;

const std::vector<DashboardQuickFunction>& allQuickFunctions();
const std::vector<DashboardQuickFunction>& defaultQuickFunctions();
std::string_view storedId(DashboardQuickFunction function);
std::optional<DashboardQuickFunction> quickFunctionFromId(std::string_view id);

DashboardJson quickFunctionsProps(const std::vector<DashboardQuickFunction>& functions);
// The functions in their stored order: exact ids, no repeats, at most four; the defaults when "functions"
// is not a list (an empty or unusable list gives none).
std::vector<DashboardQuickFunction> resolveQuickFunctions(const DashboardJson& props);

}  // namespace qv
