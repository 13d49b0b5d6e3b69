#pragma once

#include "core/database/tables/activity_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <vector>

namespace qv {

class ActivityRepository;

extern const Provider<std::shared_ptr<ActivityRepository>> activityRepositoryProvider;
// Live activities, newest first.
extern const StreamProvider<std::vector<ActivityRecord>> activitiesProvider;

}  // namespace qv
