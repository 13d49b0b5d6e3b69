#include "features/portfolio/data/negative_cash_audit.h"

#include "core/domain/account_type.h"
#include "features/portfolio/domain/cash_audit.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_input_mapper.h"

namespace qv {

std::vector<NegativeCashInterval> auditNegativeCash(const KernelResult& result,
                                                    const std::vector<AccountRecord>& accounts,
                                                    const std::vector<ActivityRecord>& activities) {
    std::set<std::string> creditCards;
    for (const auto& account : accounts)
        if (accountTypeFromStorage(account.type) == AccountType::creditCard) creditCards.insert(account.id);
    return detectNegativeCash(result.accountSeries(), mapKernelActivities(activities), creditCards);
}

}  // namespace qv
