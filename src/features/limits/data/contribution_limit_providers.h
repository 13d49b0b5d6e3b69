#pragma once

#include "core/database/tables/contribution_limit_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

class ContributionLimitRepository;

// Follows the live database: a swapped database gives a new repository.
extern const Provider<std::shared_ptr<ContributionLimitRepository>> contributionLimitRepositoryProvider;
extern const StreamProvider<std::vector<ContributionLimitRecord>> contributionLimitsProvider;

}  // namespace qv
