#pragma once

// The engine's provider until the sync composition provides its own; then this file goes.

#include "platform/state/provider.h"

#include <memory>

namespace qv {

class SyncEngine;

extern const Provider<std::shared_ptr<SyncEngine>> syncEngineProvider;

}  // namespace qv
