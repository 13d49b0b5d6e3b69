#pragma once

#include "platform/state/provider.h"

namespace qv {

// True while a whole-database maintenance operation (encrypt, decrypt, restore) runs; the
// maintenance sets and clears it, the maintenance overlay follows it.
extern const StateProvider<bool> databaseMaintenanceInProgressProvider;

}  // namespace qv
