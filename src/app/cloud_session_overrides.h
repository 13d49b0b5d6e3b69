#pragma once

// The cloud session and sync plugged into what the shell leaves open: its signed-in state and key gate,
// the sync keeper's scheduler, and the mail badge.

#include "platform/state/provider_container.h"

#include <vector>

namespace qv {

struct CloudConfig;

std::vector<ProviderOverride> cloudSessionOverrides(const CloudConfig& config);

}  // namespace qv
