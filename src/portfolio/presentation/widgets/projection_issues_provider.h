#pragma once

#include <vector>

#include "kernel/kernel_models.h"
#include "platform/state/provider.h"

namespace qv {

// The activities the current kernel result could not apply; follows every new result.
extern const FutureProvider<std::vector<ActivityIssue>> projectionIssuesProvider;

}  // namespace qv
