#pragma once

#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "platform/state/provider.h"

#include <vector>

namespace qv {

class KernelResult;
struct NegativeCashInterval;

// The runs of negative cash in the result's account series, newest start first, with the live activities
// as suspects. Credit-card accounts are left out: their balance is a debt, negative by nature. This is
// what the cash audit (and the data-health report) is fed from the current kernel result, the live
// accounts and the live activities.
std::vector<NegativeCashInterval> auditNegativeCash(const KernelResult& result,
                                                    const std::vector<AccountRecord>& accounts,
                                                    const std::vector<ActivityRecord>& activities);

// The audit of the current kernel result with the live accounts and activities; fails when the result does.
extern const FutureProvider<std::vector<NegativeCashInterval>> cashAuditProvider;

}  // namespace qv
