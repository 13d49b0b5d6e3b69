#pragma once

#include "core/database/tables/widget_target_records.h"
#include "platform/state/provider.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class WidgetTargetRepository;

// Follows the live database: a swapped database gives a new repository.
extern const Provider<std::shared_ptr<WidgetTargetRepository>> widgetTargetRepositoryProvider;
extern const StreamProvider<std::vector<WidgetTargetRecord>> widgetTargetsProvider;
extern const StreamProviderFamily<std::vector<WidgetTargetRecord>, std::string> widgetTargetsByLogicalIdProvider;

}  // namespace qv
