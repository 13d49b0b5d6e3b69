/*
 * Finds the stretches of time in which an account's cash was below zero, leaving credit cards to
 * be treated apart. The plain function gathers the credit card ids and passes them, with the
 * kernel's account series and the mapped activities, to the detection. The provider waits for the
 * kernel result, the accounts and the activities in turn, then runs that function on a worker
 * thread.
 */
#include "features/portfolio/data/negative_cash_audit.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/domain/account_type.h"
#include "features/accounts/data/account_providers.h"
#include "features/activities/data/activity_providers.h"
#include "features/portfolio/data/kernel_result_provider.h"
#include "features/portfolio/domain/cash_audit.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_input_mapper.h"

namespace qv {

std::vector<NegativeCashInterval> auditNegativeCash(const KernelResult& result,
                                                    const std::vector<AccountRecord>& accounts,
                                                    const std::vector<ActivityRecord>& activities) {
    std::set<std::string> creditCards;
    // The stored type is free text, so it is parsed before the comparison rather than matched as a
    // string.
    for (const auto& account : accounts)
        if (accountTypeFromStorage(account.type) == AccountType::creditCard) creditCards.insert(account.id);
    return detectNegativeCash(result.accountSeries(), mapKernelActivities(activities), creditCards);
}

const FutureProvider<std::vector<NegativeCashInterval>> cashAuditProvider{
    "cashAuditProvider", [](Ref& ref) -> QFuture<std::vector<NegativeCashInterval>> {
        // All three sources are watched here, before the provider returns: the continuations below
        // run later and only use the captured futures.
        auto results = ref.watch(kernelResultProvider.future());
        auto accounts = ref.watch(accountsProvider.future());
        auto activities = ref.watch(activitiesProvider.future());
        QObject* context = ref.context();
        return continueOn(results, context, [=](const std::shared_ptr<const KernelResult>& result) {
            return continueOn(accounts, context, [=](const std::vector<AccountRecord>& liveAccounts) {
                return continueOn(activities, context, [=](const ActivityRows& liveActivities) {
                    // Walks every activity and series point: on a worker, so that no page stalls.
                    return QtConcurrent::run([result, liveAccounts, liveActivities] {
                        // The worker holds its own copies of the rows, and the shared pointer
                        // keeps the kernel result alive until the audit ends.
                        return auditNegativeCash(*result, liveAccounts, liveActivities.rows());
                    });
                });
            });
        });
    }};

}  // namespace qv
