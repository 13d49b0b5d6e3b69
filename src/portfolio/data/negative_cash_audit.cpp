#include "portfolio/data/negative_cash_audit.h"

#include <QtConcurrent/QtConcurrentRun>

#include "core/domain/account_type.h"
#include "kernel/cash_audit.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/kernel_input_mapper.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"

#include <string_view>
#include <unordered_set>

namespace qv {

std::vector<NegativeCashInterval> auditNegativeCash(const KernelResult& result,
                                                    const std::vector<AccountRecord>& accounts,
                                                    const std::vector<ActivityRecord>& activities) {
    std::set<std::string> creditCards;
    for (const auto& account : accounts)
        if (accountTypeFromStorage(account.type) == AccountType::creditCard) creditCards.insert(account.id);
    // Suspects come only from the accounts whose cash went negative: only their activities are mapped.
    std::unordered_set<std::string_view> negative;
    for (const auto& [id, series] : result.accountSeries()) {
        if (creditCards.count(id)) continue;
        for (const DailyValuation& p : series.points) {
            if (!p.cashBalance.isNegative()) continue;
            negative.insert(id);
            break;
        }
    }
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < activities.size(); ++i)
        if (negative.count(activities[i].accountId)) positions.push_back(i);
    return detectNegativeCash(result.accountSeries(), mapKernelActivities(activities, positions), creditCards);
}

const FutureProvider<std::vector<NegativeCashInterval>> cashAuditProvider{
    "cashAuditProvider", [](Ref& ref) -> QFuture<std::vector<NegativeCashInterval>> {
        auto results = ref.watch(kernelResultProvider.future());
        auto accounts = ref.watch(accountsProvider.future());
        auto activities = ref.watch(activitiesProvider.future());
        QObject* context = ref.context();
        // Builds replaced while the result was pending all continue when it comes; only the current one
        // audits (the others' outcomes are dropped), so that they do not delay it.
        auto current = [life = ref] { return life.mounted(); };
        return continueOn(results, context, [=](const std::shared_ptr<const KernelResult>& result) {
            return continueOn(accounts, context, [=](const std::vector<AccountRecord>& liveAccounts) {
                return continueOn(activities, context, [=](const ActivityRows& liveActivities) {
                    // Walks every activity and series point: on a worker, so that no page stalls.
                    if (!current()) return readyFuture(std::vector<NegativeCashInterval>());
                    return QtConcurrent::run([result, liveAccounts, liveActivities] {
                        return auditNegativeCash(*result, liveAccounts, liveActivities.rows());
                    });
                });
            });
        });
    }};

}  // namespace qv
