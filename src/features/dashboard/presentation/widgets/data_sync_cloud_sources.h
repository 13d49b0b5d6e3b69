#pragma once

// The cloud sync figures the data sync widget reads. The sign-in and outbox counters are not published
// by the cloud session yet: until they are, these read signed out and zero; swap each for the real
// provider when it exists (the widget only sees these names).

#include "platform/state/provider.h"

#include <optional>
#include <string>

namespace qv {

class ProviderContainer;

extern const Provider<std::optional<std::string>> dataSyncSignedInUserProvider;
extern const Provider<int> dataSyncPendingUploadProvider;
extern const Provider<int> dataSyncDeadCountProvider;
extern const Provider<int> dataSyncConflictCountProvider;

// After a cloud sync run from the widget: refreshes the cloud status and cursor figures.
void invalidateDataSyncCloudStatus(ProviderContainer& container);

}  // namespace qv
