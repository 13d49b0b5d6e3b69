#include "portfolio/data/negative_cash_audit.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/domain/account_type.h"
#include "kernel/cash_audit.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"

namespace qv {

std::vector<NegativeCashInterval> auditNegativeCash(const KernelResult& result,
                                                    const std::vector<AccountRecord>& accounts,
                                                    const std::vector<ActivityRecord>& activities) {
    std::set<std::string> creditCards;
    for (const auto& account : accounts)
        if (accountTypeFromStorage(account.type) == AccountType::creditCard) creditCards.insert(account.id);
    return detectNegativeCash(result.accountSeries(), mapKernelActivities(activities), creditCards);
}

const FutureProvider<std::vector<NegativeCashInterval>> cashAuditProvider{
    "cashAuditProvider", [](Ref& ref) -> QFuture<std::vector<NegativeCashInterval>> {
        auto results = ref.watch(kernelResultProvider.future());
        auto accounts = ref.watch(accountsProvider.future());
        auto activities = ref.watch(activitiesProvider.future());
        QObject* context = ref.context();
        return continueOn(results, context, [=](const std::shared_ptr<const KernelResult>& result) {
            return continueOn(accounts, context, [=](const std::vector<AccountRecord>& liveAccounts) {
                return continueOn(activities, context, [=](const ActivityRows& liveActivities) {
                    // Walks every activity and series point: on a worker, so that no page stalls.
                    return QtConcurrent::run([result, liveAccounts, liveActivities] {
                        return auditNegativeCash(*result, liveAccounts, liveActivities.rows());
                    });
                });
            });
        });
    }};

}  // namespace qv
